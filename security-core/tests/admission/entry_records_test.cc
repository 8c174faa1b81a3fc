// Reading each log entry once within an admission call: the records the scoped-entry checks
// read are handed to the replays by position, and each account's current identity is read once
// per state map. Stale or misplaced reuse would change an answer, so every case is answered
// with the reuse (verification memo off: every entry's text is read by the checks) and without
// it (memo warm: the checks skip the texts they know, the replays read them), and both must
// give the expected answer, the whole decision compared as text.
#include "admission/entry_records.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admission/current_state.h"
#include "admission/logged_evidence.h"
#include "admission/room_admission.h"
#include "admission/scoped_entries.h"
#include "admission/verified_state_map.h"
#include "objects/verification_memo.h"
#include "tests/admission/room_forgeries.h"
#include "tests/forge/den_forge.h"

namespace moxary::security {
namespace {

using forge::DenForge;
using room_forgeries::sealed;
using room_forgeries::small_den;

std::string answer(const Result<RoomAdmissionDecision>& r) {
  if (!r) return r.error().message().empty() ? std::string(r.error().code()) : r.error().message();
  std::string text = "ok " + r->policy_hash + " " + r->governance_state_hash + " " + r->checkpoint_hash;
  for (const auto& d : r->authorized_recipients) {
    text += " " + d.account_id + "/" + std::to_string(d.identity_generation) + "/" + d.device_id + "/" +
            d.credential_hash + "/" + d.signing_public_key + "/" + d.encryption_public_key;
  }
  return text;
}

const AdmissionLogEntry& first_of_type(const RoomAdmissionInput& in, std::string_view type) {
  return *std::find_if(in.log_entries.begin(), in.log_entries.end(),
                       [&](const AdmissionLogEntry& e) { return e.entry_type == type; });
}

class EntryRecordsTest : public ::testing::Test {
 protected:
  void TearDown() override { set_verification_memo_enabled(true); }
};

TEST_F(EntryRecordsTest, RoomAdmissionAnswersAlikeWithAndWithoutTheKeptRecords) {
  std::vector<room_forgeries::Forgery> cases = room_forgeries::forgeries();
  auto add = [&](std::string name, const std::function<RoomAdmissionInput()>& build, std::string want) {
    cases.push_back({std::move(name), build(), std::move(want)});
  };
  add("a credential's text logged at a second position", [] {
    DenForge den = small_den();
    const AdmissionLogEntry credential = first_of_type(den.input(), "device_credential");
    den.log_text(credential.entry_type, credential.canonical_entry);
    return sealed(den);
  }, "duplicate device credential");
  add("an authorization's text logged at a second position", [] {
    DenForge den = small_den();
    const AdmissionLogEntry authorization = first_of_type(den.input(), "device_authorization");
    den.log_text(authorization.entry_type, authorization.canonical_entry);
    return sealed(den);
  }, "duplicate device authorization");
  add("a governance entry that is no event", [] {
    DenForge den = small_den();
    den.log_text("den_governance_event", R"({"payload":1})");
    return sealed(den);
  }, "malformed typed transparency entry");
  add("an entry refused by the scoped checks after others were read", [] {
    DenForge den = small_den();
    RoomAdmissionInput in = sealed(den);
    in.log_entries[5].object_hash = in.log_entries[4].object_hash;
    return in;
  }, "transparency entry hash mismatch");
  add("a member's identity recovered within the log, not admitted again", [] {
    DenForge den = small_den();
    den.recover_identity(den.account("alice"));
    return sealed(den);
  }, "room member identity generation requires governed re-admission");
  add("the same entries listed backwards", [] {
    DenForge den = small_den();
    den.recover_identity(den.account("alice"));
    RoomAdmissionInput in = sealed(den);
    std::reverse(in.log_entries.begin(), in.log_entries.end());
    return in;
  }, "room member identity generation requires governed re-admission");

  for (const auto& c : cases) {
    set_verification_memo_enabled(false);
    const std::string with_records = answer(verify_room_admission(c.input));
    set_verification_memo_enabled(true);
    (void)verify_room_admission(c.input);  // fills the memo with the entries that passed
    const std::string from_texts = answer(verify_room_admission(c.input));
    EXPECT_EQ(with_records, from_texts) << c.name;
    EXPECT_EQ(with_records.substr(0, c.want == "ok" ? 3 : std::string::npos), c.want == "ok" ? "ok " : c.want)
        << c.name;
  }
}

// The records themselves: kept by position for entries that passed, handed out once, and only
// as the type their entry was logged under.
TEST_F(EntryRecordsTest, KeepsByPositionOnlyWhatPassedAndHandsItOutOnce) {
  set_verification_memo_enabled(false);
  DenForge den = small_den();
  const AdmissionLogEntry credential = first_of_type(den.input(), "device_credential");
  den.log_text(credential.entry_type, credential.canonical_entry);  // the same text, last in the log
  const RoomAdmissionInput honest = sealed(den);
  std::vector<std::size_t> copies;
  for (std::size_t i = 0; i < honest.log_entries.size(); ++i) {
    if (honest.log_entries[i].canonical_entry == credential.canonical_entry) copies.push_back(i);
  }
  ASSERT_EQ(copies.size(), 2u);
  const std::size_t first = copies[0];
  const std::size_t last = copies[1];

  struct Case {
    const char* name;
    std::size_t refused;  // position whose inclusion proof is broken (its text passes), or none
    std::size_t at;
    bool kept;
  };
  const std::size_t none = static_cast<std::size_t>(-1);
  const std::vector<Case> cases = {
      {"first copy of a text", none, first, true},
      {"second copy of the same text", none, last, true},
      {"an entry before the refused one", last, first, true},
      {"the refused entry", last, last, false},
      {"an entry after the refused one", first, last, false},
  };
  for (const auto& c : cases) {
    RoomAdmissionInput in = honest;
    if (c.refused != none) in.log_entries[c.refused].proof.leaf_index ^= 1;
    EntryRecords records(in.log_entries);
    const bool passed = verify_scoped_entries(in.log_entries, in.checkpoint.checkpoint, &records).ok();
    EXPECT_EQ(passed, c.refused == none) << c.name;
    const AdmissionLogEntry& entry = in.log_entries[c.at];
    EXPECT_FALSE(records.take<DeviceAuthorization>(entry)) << c.name << ": taken as another type";
    auto got = records.take<DeviceCredential>(entry);
    ASSERT_EQ(got.has_value(), c.kept) << c.name;
    if (got) {
      EXPECT_EQ(forge::record_text(*got), entry.canonical_entry) << c.name;
      EXPECT_FALSE(records.take<DeviceCredential>(entry)) << c.name << ": handed out twice";
    }
    const AdmissionLogEntry copy = entry;  // not of the list
    EXPECT_FALSE(records.take<DeviceCredential>(copy)) << c.name;
  }
}

// One call's index remembers the identities it read by state map: two maps of one log, before
// and after an identity recovery, each answer their own generation however they are asked.
TEST_F(EntryRecordsTest, CurrentIdentityIsRememberedPerStateMap) {
  DenForge den = small_den();
  const RoomAdmissionInput before = sealed(den, false);
  den.recover_identity(den.account("alice"));
  const RoomAdmissionInput after = sealed(den, false);
  auto before_map = verify_state_proofs(before.state_proofs, before.checkpoint.checkpoint.payload.security_state_root);
  auto after_map = verify_state_proofs(after.state_proofs, after.checkpoint.checkpoint.payload.security_state_root);
  ASSERT_TRUE(before_map.ok() && after_map.ok());
  const LoggedEvidence evidence = LoggedEvidence::index(after.log_entries);
  const Instant now = *parse_rfc3339(after.now);
  const std::string device = den.account("alice").device().id;

  struct Case {
    const char* name;
    const VerifiedStateMap* state;
    std::string want;  // the identity's generation, or the device's answer
    bool ask_device;
  };
  const std::vector<Case> cases = {
      {"identity before the recovery", &*before_map, "1", false},
      {"identity after the recovery", &*after_map, "2", false},
      {"identity before, asked again", &*before_map, "1", false},
      {"device of generation 1 before the recovery", &*before_map, "ok", true},
      {"the same device after the recovery", &*after_map, "current credential is inactive or substituted", true},
  };
  for (const auto& c : cases) {
    if (c.ask_device) {
      auto got = current_device(*c.state, evidence, "alice", device, now);
      EXPECT_EQ(got ? std::string("ok") : got.error().message(), c.want) << c.name;
    } else {
      auto got = current_identity(*c.state, evidence, "alice");
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
      EXPECT_EQ(std::to_string(got->payload.generation), c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace moxary::security
