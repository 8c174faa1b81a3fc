// Approvals and admission policy: member-level admission evidence (strict), room-level
// approvals (lenient about statements that do not apply), checkpoint causality, and the
// policy's logged history. Each case is one change to one valid forged Den.
#include "admission/approvals.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admission/den_governance.h"
#include "admission/identity_replay.h"
#include "admission/logged_evidence.h"
#include "admission/verified_state_map.h"
#include "tests/forge/den_forge.h"

namespace moxary::security {
namespace {

using forge::AdmissionEvidence;
using forge::DenAccount;
using forge::DenForge;
using GA = GovernanceAction;
using AS = AdmissionStrength;

PolicyControls controls(AS identity, AS change = AS::ModeratorApproval, AS room = AS::InheritDen,
                        AS device = AS::InheritApprovedUser) {
  PolicyControls c;
  c.identity_admission = identity;
  c.identity_generation_change = change;
  c.room_identity_admission = room;
  c.device_admission = device;
  return c;
}

// Owner founds the Den, sets a Den policy, and admits an administrator, a moderator and two
// members, each with one approval by an earlier member when the policy asks for one.
struct Den {
  DenForge forge;
  DenAccount& owner = forge.add_account("owner", 1);
  DenAccount& admin = forge.add_account("admin", 1);
  DenAccount& moderator = forge.add_account("moderator", 1);
  DenAccount& alice = forge.add_account("alice", 1);
  DenAccount& bob = forge.add_account("bob", 1);

  void build(AS identity, std::function<void(Den&)> before_alice = nullptr) {
    forge.genesis(owner);
    forge.den_policy(owner, controls(identity));
    admit(owner, admin, owner);
    forge.govern(owner.device(), GA::RoleGrant, admin, "administrator", std::nullopt);
    admit(admin, moderator, owner);
    forge.govern(admin.device(), GA::RoleGrant, moderator, "moderator", std::nullopt);
    if (before_alice) before_alice(*this);
    admit(moderator, alice, moderator);
    // Under moderator approval a plain member's approval would not count.
    admit(owner, bob, identity == AS::ModeratorApproval ? moderator : alice);
  }

  // A grant by `granter`'s device with one approval by `approver` (when the policy needs any).
  void admit(const DenAccount& granter, const DenAccount& subject, const DenAccount& approver) {
    AdmissionEvidence evidence;
    if (forge.den_policy_signed.payload.controls.identity_admission >= AS::MemberApproval) {
      evidence.approval_hashes.push_back(forge.admission_approval(approver, subject));
    }
    forge.grant(granter.device(), subject, evidence);
  }
};

struct Checked {
  RoomAdmissionInput input;
  LoggedEvidence evidence;
  std::optional<IdentityState> accounts;
  ApprovalCheckpoints checkpoints;

  explicit Checked(const DenForge& den) : input(den.input()) {
    evidence = LoggedEvidence::index(input.log_entries);
    auto replayed = replay_account_history(input.log_entries, *parse_rfc3339(input.now));
    if (replayed) accounts = std::move(*replayed);
    for (const auto& cp : input.verified_approval_checkpoints) checkpoints[cp.checkpoint_hash] = cp;
  }

  std::string member(const CurrentMemberState& m) const {
    auto r = verify_member_governance_and_admission(evidence, "den-1", m, checkpoints, accounts->credentials);
    return r ? "ok" : (r.error().message().empty() ? std::string(r.error().code()) : r.error().message());
  }
};

TEST(MemberAdmission, EveryMemberOfAValidDenWasAdmittedLawfully) {
  for (AS strength : {AS::Automatic, AS::MemberApproval, AS::ModeratorApproval}) {
    Den den;
    den.build(strength);
    Checked c(den.forge);
    ASSERT_TRUE(c.accounts);
    for (const auto& [id, m] : den.forge.members()) EXPECT_EQ(c.member(m), "ok") << id;
  }
}

// Bob, revoked, is granted again under identity generation 2 (the grant's generation differs
// from his first grant's, which makes it an identity generation change).
void readmit(Den& d, const std::string& action) {
  d.forge.govern(d.owner.device(), GA::MembershipRevocation, d.bob, std::nullopt, std::nullopt);
  d.forge.den_policy(d.owner, controls(AS::Automatic, AS::Automatic));
  d.forge.tamper_next_event = [](DenGovernanceEvent& e) { e.subject_identity_generation = 2; };
  d.forge.grant(d.owner.device(), d.bob, AdmissionEvidence{action, {}});
  d.forge.member("bob").identity_generation = 2;
}

TEST(MemberAdmission, DefectsOfTheMemberStateOrItsEvidenceRefuseTheMember) {
  struct Case {
    std::string name;
    AS strength;
    std::function<void(Den&)> script;  // after the standard Den is built
    std::string account;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no approval under member approval", AS::MemberApproval,
       [](Den& d) { d.forge.member("bob").admission_approval_hashes.clear(); }, "bob",
       "required membership approval evidence missing"},
      {"no approval under automatic admission", AS::Automatic, [](Den&) {}, "bob", "ok"},
      {"plain member approves under moderator approval", AS::ModeratorApproval,
       [](Den& d) {
         auto& carol = d.forge.add_account("carol", 1);
         d.admit(d.owner, carol, d.alice);
       },
       "carol", "membership approver role is invalid"},
      {"approval listed twice", AS::MemberApproval,
       [](Den& d) {
         auto& h = d.forge.member("bob").admission_approval_hashes;
         h.push_back(h.front());
       },
       "bob", "membership approval replay"},
      {"seventeen approvals", AS::MemberApproval,
       [](Den& d) {
         auto& h = d.forge.member("bob").admission_approval_hashes;
         while (h.size() < 17) h.push_back(h.front());
       },
       "bob", "membership approval evidence"},
      {"founder carries admission evidence", AS::MemberApproval,
       [](Den& d) { d.forge.member("owner").admission_action = "den_identity_admission"; }, "owner",
       "Den genesis has unexpected admission evidence"},
      {"current event is another member's", AS::MemberApproval,
       [](Den& d) { d.forge.member("bob").governance_event_hash = d.forge.member("alice").governance_event_hash; },
       "bob", "current membership governance binding mismatch"},
      {"role differs from the current event's", AS::MemberApproval,
       [](Den& d) { d.forge.member("bob").role = "moderator"; }, "bob",
       "current membership governance binding mismatch"},
      {"admission event missing", AS::MemberApproval,
       [](Den& d) { d.forge.member("bob").admission_event_hash.reset(); }, "bob",
       "membership admission event evidence missing"},
      {"admission event is a role grant", AS::MemberApproval,
       [](Den& d) { d.forge.member("admin").admission_event_hash = d.forge.member("admin").governance_event_hash; },
       "admin", "membership admission event substitution"},
      {"admission event unlogged", AS::MemberApproval,
       [](Den& d) { d.forge.member("bob").admission_event_hash = "AAAA"; }, "bob",
       "referenced current-state evidence is not logged"},
      {"admission policy missing", AS::MemberApproval,
       [](Den& d) { d.forge.member("bob").admission_policy_hash.reset(); }, "bob",
       "membership admission policy evidence missing"},
      {"admission governance missing", AS::MemberApproval,
       [](Den& d) { d.forge.member("bob").admission_governance_hash.reset(); }, "bob",
       "membership admission governance evidence missing"},
      {"admission governance is not the grant's prior state", AS::MemberApproval,
       [](Den& d) { d.forge.member("bob").admission_governance_hash = d.forge.head_hash; }, "bob",
       "membership admission governance replay"},
      {"admission action is a generation change", AS::MemberApproval,
       [](Den& d) { d.forge.member("bob").admission_action = "identity_generation_change"; }, "bob",
       "membership admission action does not match identity generation history"},
      {"re-admission under a new identity generation", AS::Automatic,
       [](Den& d) { readmit(d, "identity_generation_change"); }, "bob", "ok"},
      {"re-admission claimed as a first admission", AS::Automatic,
       [](Den& d) { readmit(d, "den_identity_admission"); }, "bob",
       "membership admission action does not match identity generation history"},
      {"admission policy logged after the grant", AS::Automatic,
       [](Den& d) {
         d.forge.den_policy(d.owner, controls(AS::Automatic, AS::Automatic));
         d.forge.member("bob").admission_policy_hash = d.forge.den_policy_hash;
       },
       "bob", "membership admission policy substitution"},
      {"admission policy signed by an administrator", AS::Automatic,
       [](Den& d) {
         d.forge.den_policy(d.admin, controls(AS::Automatic, AS::Automatic));
         d.forge.add_account("carol", 1);
         d.forge.grant(d.owner.device(), d.forge.account("carol"));
       },
       "carol", "membership admission policy signer is not current owner"},
  };
  for (const auto& c : cases) {
    Den den;
    den.build(c.strength);
    c.script(den);
    Checked checked(den.forge);
    ASSERT_TRUE(checked.accounts) << c.name;
    EXPECT_EQ(checked.member(den.forge.member(c.account)), c.want) << c.name;
  }
}

// One member-level approval of bob's admission, built by hand so a case can change it; bob is
// granted right after it, at a time the case may also move.
TEST(MemberAdmission, ApprovalsAreBoundToTheGrantAndToAVerifiedEarlierCheckpoint) {
  struct Case {
    std::string name;
    std::function<void(Den&, ApprovalStatement&)> approval;
    std::function<void(Checked&)> after = nullptr;
    std::string want;
  };
  const std::string grant_time = "2026-03-01T11:00:00Z";
  const std::vector<Case> cases = {
      {"as forged", [](Den&, ApprovalStatement&) {}, nullptr, "ok"},
      {"issued exactly at the grant", [&](Den&, ApprovalStatement& s) { s.issued_at = grant_time; }, nullptr, "ok"},
      {"issued after the grant", [](Den&, ApprovalStatement& s) { s.issued_at = "2026-03-01T11:00:01Z"; },
       nullptr, "membership approval stale or substituted"},
      {"expires exactly at the grant", [&](Den&, ApprovalStatement& s) { s.expires_at = grant_time; }, nullptr,
       "membership approval stale or substituted"},
      {"another subject", [](Den&, ApprovalStatement& s) { s.subject_id = "alice"; }, nullptr,
       "membership approval stale or substituted"},
      {"another policy", [](Den& d, ApprovalStatement& s) { s.policy_hash = d.forge.head_hash; }, nullptr,
       "membership approval stale or substituted"},
      {"room scope", [](Den&, ApprovalStatement& s) { s.scope_kind = "room"; }, nullptr,
       "membership approval stale or substituted"},
      {"signed with another account's device",
       [](Den& d, ApprovalStatement& s) { s.signer_device_id = d.owner.device().id; }, nullptr,
       "membership approval signer credential mismatch"},
      {"checkpoint not verified by the client", [](Den&, ApprovalStatement&) {},
       [](Checked& c) { c.checkpoints.clear(); }, "approval checkpoint was not independently verified"},
      {"checkpoint tree reaches the approval itself", [](Den&, ApprovalStatement&) {},
       [](Checked& c) { for (auto& [h, cp] : c.checkpoints) cp.tree_size += 1; },
       "approval checkpoint is not causally bound to its authority evidence"},
      {"checkpoint tree one short of the approval", [](Den&, ApprovalStatement&) {}, nullptr, "ok"},
      {"checkpoint before the policy was logged", [](Den&, ApprovalStatement&) {},
       [](Checked& c) { for (auto& [h, cp] : c.checkpoints) cp.tree_size = 3; },
       "approval checkpoint is not causally bound to its authority evidence"},
      {"checkpoint dated after the approval", [](Den&, ApprovalStatement&) {},
       [](Checked& c) { for (auto& [h, cp] : c.checkpoints) cp.timestamp = "2026-03-01T11:30:00Z"; },
       "approval checkpoint is not causally bound to its authority evidence"},
  };
  for (const auto& c : cases) {
    Den den;
    den.build(AS::MemberApproval);
    den.forge.add_account("carol", 1);
    const DenAccount& carol = den.forge.account("carol");
    auto cp = den.forge.approval_checkpoint();
    ApprovalStatement s = den.forge.approval_payload(den.alice.device(), den.alice, "identity", "carol",
                                                     "den_identity_admission", "den", "den-1",
                                                     den.forge.den_policy_hash, den.forge.head_hash, cp);
    c.approval(den, s);
    const std::string hash = den.forge.log_approval(den.alice.device(), s);
    den.forge.tamper_next_event = [&](DenGovernanceEvent& e) { e.occurred_at = grant_time; };
    den.forge.grant(den.owner.device(), carol, AdmissionEvidence{"den_identity_admission", {hash}});
    Checked checked(den.forge);
    // Only this approval's checkpoint stays, so a case's change applies to it alone.
    ApprovalCheckpoints only;
    only[cp.checkpoint_hash] = checked.checkpoints.at(cp.checkpoint_hash);
    checked.checkpoints = only;
    if (c.after) c.after(checked);
    EXPECT_EQ(checked.member(den.forge.member("carol")), c.want) << c.name;
  }
}

// Room-level approvals of one subject under the active (Den) policy.
TEST(RoomApprovals, ApplicableApprovalsCountAndDefectiveOnesRefuse) {
  struct Case {
    std::string name;
    AS strength;
    std::function<void(Den&)> script;  // after the Den is built and bound
    std::string want;                  // "true", "false" or the failure
  };
  const std::string index = "admission-index:den:den-1:device:bob-d1:device_admission";
  const std::vector<Case> cases = {
      {"automatic reads nothing", AS::Automatic, [](Den&) {}, "true"},
      {"index missing from the proofs", AS::MemberApproval, [](Den&) {}, "current approval index proof missing"},
      {"index proven absent", AS::MemberApproval,
       [&](Den& d) { d.forge.prove_absent.push_back(index); }, "false"},
      {"one approval by a member", AS::MemberApproval,
       [](Den& d) { d.forge.room_approval(d.alice, "device", "bob-d1"); }, "true"},
      {"plain member under moderator approval is skipped", AS::ModeratorApproval,
       [](Den& d) { d.forge.room_approval(d.alice, "device", "bob-d1"); }, "false"},
      {"moderator under moderator approval", AS::ModeratorApproval,
       [](Den& d) { d.forge.room_approval(d.moderator, "device", "bob-d1"); }, "true"},
      {"approval of another device is skipped", AS::MemberApproval,
       [&](Den& d) {
         const std::string h = d.forge.room_approval(d.alice, "device", "alice-d1");
         d.forge.index_approval("device", "bob-d1", "device_admission", "approval:" + h, h);
       },
       "false"},
      {"expired approval is skipped", AS::MemberApproval,
       [](Den& d) {
         d.forge.room_approval(d.alice, "device", "bob-d1");
         d.forge.now = "2027-01-01T00:00:00Z";
       },
       "false"},
      {"one approver twice", AS::MemberApproval,
       [](Den& d) {
         d.forge.room_approval(d.alice, "device", "bob-d1");
         d.forge.room_approval(d.alice, "device", "bob-d1");
       },
       "approval signer replay"},
      {"one key twice", AS::MemberApproval,
       [](Den& d) {
         const std::string h = d.forge.room_approval(d.alice, "device", "bob-d1");
         d.forge.index_approval("device", "bob-d1", "device_admission", "approval:" + h, h);
       },
       "duplicate current approval index entry"},
      {"seventeen keys", AS::MemberApproval,
       [](Den& d) {
         for (int i = 0; i < 17; ++i) d.forge.room_approval(d.alice, "device", "bob-d1");
       },
       "current approval index"},
      {"listed key without proof", AS::MemberApproval,
       [](Den& d) {
         const std::string h = d.forge.room_approval(d.alice, "device", "bob-d1");
         d.forge.omit_proofs.push_back("approval:" + h);
       },
       "indexed current approval proof missing"},
      {"listed key holds no approval", AS::MemberApproval,
       [](Den& d) {
         const std::string h = d.forge.room_approval(d.alice, "device", "bob-d1");
         d.forge.state_overrides["approval:" + h] = R"({"payload":{}})";
       },
       "invalid current approval"},
      {"index of another subject", AS::MemberApproval,
       [&](Den& d) {
         d.forge.state_overrides[index] =
             R"({"scopeKind":"den","scopeId":"den-1","subjectKind":"device","subjectId":"alice-d1","action":"device_admission","approvalKeys":[]})";
       },
       "current approval index scope mismatch"},
      {"index with extra members and no keys", AS::MemberApproval,
       [&](Den& d) {
         d.forge.state_overrides[index] =
             R"({"scopeKind":"den","scopeId":"den-1","subjectKind":"device","subjectId":"bob-d1","action":"device_admission","approvalKeys":[],"note":1})";
       },
       "false"},
      {"index whose keys are not texts", AS::MemberApproval,
       [&](Den& d) {
         d.forge.state_overrides[index] =
             R"({"scopeKind":"den","scopeId":"den-1","subjectKind":"device","subjectId":"bob-d1","action":"device_admission","approvalKeys":[7]})";
       },
       "invalid current approval key"},
      {"index without keys", AS::MemberApproval,
       [&](Den& d) {
         d.forge.state_overrides[index] =
             R"({"scopeKind":"den","scopeId":"den-1","subjectKind":"device","subjectId":"bob-d1","action":"device_admission"})";
       },
       "current approval index entries missing"},
  };
  for (const auto& c : cases) {
    Den den;
    den.build(AS::Automatic);
    den.forge.bind_room(den.owner.device());
    c.script(den);
    Checked checked(den.forge);
    ASSERT_TRUE(checked.accounts) << c.name;
    auto state = verify_state_proofs(checked.input.state_proofs,
                                     checked.input.checkpoint.checkpoint.payload.security_state_root);
    ASSERT_TRUE(state) << c.name;
    const Instant now = *parse_rfc3339(checked.input.now);
    const std::string policy_hash = den.forge.active_policy_hash();
    ApprovalContext context{*state, checked.evidence, "den-1", "den", "den-1", policy_hash,
                            den.forge.head_hash, checked.checkpoints, checked.accounts->credentials, now};
    auto got = current_approval_is_satisfied(context, "device", "bob-d1", "device_admission", c.strength, "bob");
    EXPECT_EQ(got ? (*got ? "true" : "false") : got.error().message(), c.want) << c.name;
    if (c.want == "true" && strength_requires_approval(c.strength)) {
      // A device is (account, device id): the same approvals never admit another account's
      // device of that id.
      got = current_approval_is_satisfied(context, "device", "bob-d1", "device_admission", c.strength, "alice");
      EXPECT_EQ(got ? (*got ? "true" : "false") : got.error().message(), "false") << c.name;
    }
  }
}

// An approval whose signer's credential carries no logged authorization is refused, not skipped
// (the replay demands one of every credential, so only a map built without it shows this).
TEST(RoomApprovals, SignerCredentialWithoutAuthorizationRefuses) {
  Den den;
  den.build(AS::Automatic);
  den.forge.bind_room(den.owner.device());
  den.forge.room_approval(den.alice, "device", "bob-d1");
  Checked checked(den.forge);
  ASSERT_TRUE(checked.accounts);
  CredentialMap credentials = checked.accounts->credentials;
  credentials.find(den.alice.device().credential_hash)->authorization.reset();
  auto state = verify_state_proofs(checked.input.state_proofs,
                                   checked.input.checkpoint.checkpoint.payload.security_state_root);
  ASSERT_TRUE(state);
  const Instant now = *parse_rfc3339(checked.input.now);
  const std::string policy_hash = den.forge.active_policy_hash();
  ApprovalContext context{*state, checked.evidence, "den-1", "den", "den-1", policy_hash,
                          den.forge.head_hash, checked.checkpoints, credentials, now};
  auto got = current_approval_is_satisfied(context, "device", "bob-d1", "device_admission", AS::MemberApproval, "bob");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "approval signer authorization missing");
}

TEST(PolicyHistory, PolicyMustBeLoggedAsGivenAndSignedByAnOwnerAtItsLogPosition) {
  struct Case {
    std::string name;
    std::function<SignedObject<SecurityPolicyEnvelope>(Den&)> script;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"owner's policy", [](Den& d) { return d.forge.den_policy(d.owner, controls(AS::Automatic)); }, "ok"},
      {"another signature than the logged one",
       [](Den& d) {
         auto p = d.forge.den_policy(d.owner, controls(AS::Automatic));
         p.signature = forge::sign_record(p.payload, p.signer_id, forge::SigningKey("other")).signature;
         return p;
       },
       "policy log substitution"},
      {"administrator's policy", [](Den& d) { return d.forge.den_policy(d.admin, controls(AS::Automatic)); },
       "policy signer was not owner at activation"},
      {"owner whose role was revoked after activation",
       [](Den& d) {
         d.forge.govern(d.owner.device(), GA::RoleGrant, d.bob, "owner", std::nullopt);
         auto p = d.forge.den_policy(d.bob, controls(AS::Automatic));
         d.forge.govern(d.owner.device(), GA::RoleRevocation, d.bob, "owner", std::nullopt);
         return p;
       },
       "ok"},
      {"policy never logged",
       [](Den& d) {
         auto payload = d.forge.policy_payload("den", "den-1", controls(AS::Automatic), d.owner);
         return forge::sign_record(payload, d.owner.device().id, d.owner.device().key);
       },
       "referenced current-state evidence is not logged"},
  };
  for (const auto& c : cases) {
    Den den;
    den.build(AS::Automatic);
    auto policy = c.script(den);
    Checked checked(den.forge);
    auto got = verify_policy_from_scoped_history(policy, checked.evidence, checked.accounts->credentials, "den-1");
    EXPECT_EQ(got ? "ok" : got.error().message(), c.want) << c.name;
    if (got) EXPECT_EQ(*got, den.forge.log_index_of(forge::record_text(policy))) << c.name;
  }
}

}  // namespace
}  // namespace moxary::security
