// Room admission verifies every signature it checks exactly once per call: the replay, the
// governance chain and the current-state checks reach the same identities and credentials by
// several roads, and each P-256 verification costs more than the rest of the work on an object.
#include <string>

#include <gtest/gtest.h>

#include "admission/room_admission.h"
#include "objects/p256.h"
#include "objects/verification_memo.h"
#include "tests/forge/den_forge.h"

namespace moxary::security {
namespace {

using forge::DenForge;

std::string outcome(const Result<RoomAdmissionDecision>& r) {
  if (r) return "ok";
  return r.error().message().empty() ? std::string(r.error().code()) : r.error().message();
}

// An owner and members of several devices, one former member, automatic admission and one
// binding: every log entry is evidence the call must check, each under its own signature.
RoomAdmissionInput den_where_every_entry_is_checked() {
  DenForge den;
  auto& owner = den.add_account("owner", 3);
  for (const char* name : {"alice", "bob", "carol"}) den.add_account(name, 3);
  den.add_account("former", 2);
  den.genesis(owner);
  PolicyControls c;
  c.identity_admission = AdmissionStrength::Automatic;
  c.identity_generation_change = AdmissionStrength::ModeratorApproval;
  c.room_identity_admission = AdmissionStrength::InheritDen;
  c.device_admission = AdmissionStrength::InheritApprovedUser;
  den.den_policy(owner, c);
  for (const char* name : {"alice", "bob", "carol", "former"}) den.grant(owner.device(), den.account(name));
  den.govern(owner.device(), GovernanceAction::MembershipRevocation, den.account("former"), std::nullopt,
             std::nullopt);
  den.bind_room(owner.device());
  return den.input();
}

TEST(RoomAdmissionSignatures, EveryLoggedSignatureIsVerifiedExactlyOncePerCall) {
  const RoomAdmissionInput in = den_where_every_entry_is_checked();
  RoomAdmissionStats stats;
  auto decision = verify_room_admission(in, stats);
  ASSERT_TRUE(decision) << outcome(decision);
  // 12 member devices and the identities of 4 members are each asked for again by the
  // current-state checks; none of that may verify a second time.
  EXPECT_EQ(decision->authorized_recipients.size(), 12u);
  EXPECT_EQ(stats.signature_verifications, in.log_entries.size());

  // The memory belongs to the call: a second call verifies everything again.
  RoomAdmissionStats again;
  ASSERT_TRUE(verify_room_admission(in, again));
  EXPECT_EQ(again.signature_verifications, in.log_entries.size());
}

TEST(RoomAdmissionSignatures, ARefusalStillReportsWhatTheCallVerified) {
  RoomAdmissionInput in = den_where_every_entry_is_checked();
  // Refused at the very end, after every member and device was checked.
  in.recipients.pop_back();
  RoomAdmissionStats stats;
  auto decision = verify_room_admission(in, stats);
  ASSERT_FALSE(decision);
  EXPECT_EQ(outcome(decision), "room recipient omission or stale member/device index");
  EXPECT_EQ(stats.signature_verifications, in.log_entries.size());
}

// The call hands the signatures of the entries it will verify to the verifier up front, so that
// their s values are inverted together; entries the memo already knows are not handed over.
TEST(RoomAdmissionSignatures, SignaturesToVerifyAreInvertedTogether) {
  const RoomAdmissionInput in = den_where_every_entry_is_checked();
  ASSERT_LE(in.log_entries.size(), P256SignatureBatch::kRun);
  set_verification_memo_enabled(true);  // forgets every fact
  RoomAdmissionStats first;
  ASSERT_TRUE(verify_room_admission(in, first));
  EXPECT_EQ(first.batched_inversions, 1u);
  RoomAdmissionStats again;
  ASSERT_TRUE(verify_room_admission(in, again));
  EXPECT_EQ(again.batched_inversions, 0u);
  // Off: every verification is the library's own.
  set_verification_memo_enabled(false);
  RoomAdmissionStats off;
  ASSERT_TRUE(verify_room_admission(in, off));
  EXPECT_EQ(off.batched_inversions, 0u);
  set_verification_memo_enabled(true);
}

}  // namespace
}  // namespace moxary::security
