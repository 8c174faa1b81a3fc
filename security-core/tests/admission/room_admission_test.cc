// Room admission end to end on one forged Den: an owner with two devices, an administrator, a
// moderator, members admitted under automatic, member and moderator approval, two revoked
// members, a room rebound after the last revocation, and device approvals under the active
// policy (one device has none and is left out). The decision is compared as text; each
// failure is one change to that Den.
#include "admission/room_admission.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "objects/canonical_json.h"
#include "tests/admission/room_forgeries.h"
#include "tests/forge/den_forge.h"

namespace moxary::security {
namespace {

using forge::AdmissionEvidence;
using forge::DenAccount;
using forge::DenForge;
using GA = GovernanceAction;
using AS = AdmissionStrength;

// The room always inherits the Den's identity admission, and a generation change needs a
// moderator, so the tests vary just two settings. Leaving `device` out means the devices of an
// approved user are inherited.
PolicyControls controls(AS identity, AS device = AS::InheritApprovedUser) {
  PolicyControls c;
  c.identity_admission = identity;
  c.identity_generation_change = AS::ModeratorApproval;
  c.room_identity_admission = AS::InheritDen;
  c.device_admission = device;
  return c;
}

// An empty `approver` grants without evidence, which fits a Den under automatic admission. Under
// member or moderator approval the approver's record has to exist first, because the grant carries
// its hash.
void admit(DenForge& den, const std::string& granter, const std::string& subject,
           const std::string& approver) {
  AdmissionEvidence evidence;
  if (!approver.empty()) {
    evidence.approval_hashes.push_back(den.admission_approval(den.account(approver), den.account(subject)));
  }
  den.grant(den.account(granter).device(), den.account(subject), evidence);
}

// Everything up to the last membership revocation; `finish` binds the room and approves.
DenForge den_before_binding() {
  // Accounts start with nine devices: two each for owner and bob, one each for the other five.
  // Revoking carol and dave leaves seven, and leaving bob-d2 without an approval in finish()
  // leaves the six the standard decision lists.
  DenForge den;
  den.add_account("owner", 2);
  for (const char* name : {"admin", "moderator", "alice", "carol", "dave"}) den.add_account(name, 1);
  den.add_account("bob", 2);
  den.genesis(den.account("owner"));
  // The policy set last before a grant is the one that grant is written for, so policies and
  // grants alternate here. Moving a grant across a policy line changes the evidence it needs.
  den.den_policy(den.account("owner"), controls(AS::Automatic));
  admit(den, "owner", "admin", "");
  // The role comes before admin's own grant of the moderator, since a grant needs a signer whose
  // role allows it. The owner's second device signs, so the honest path also covers governance by
  // a device other than the first.
  den.govern(den.account("owner").device(1), GA::RoleGrant, den.account("admin"), "administrator", std::nullopt);
  admit(den, "admin", "moderator", "");
  den.govern(den.account("admin").device(), GA::RoleGrant, den.account("moderator"), "moderator", std::nullopt);
  den.den_policy(den.account("owner"), controls(AS::MemberApproval));
  admit(den, "moderator", "alice", "admin");
  den.den_policy(den.account("owner"), controls(AS::ModeratorApproval));
  admit(den, "owner", "bob", "moderator");
  // The owner both grants and approves carol: one account may fill both parts, and the standard
  // Den has to pass with it.
  admit(den, "owner", "carol", "owner");
  admit(den, "admin", "dave", "moderator");
  // An early binding, made before both revocations. finish() normally replaces it; on its own it
  // would be older than the membership it has to cover.
  den.bind_room(den.account("admin").device());
  den.govern(den.account("moderator").device(), GA::MembershipRevocation, den.account("carol"), std::nullopt,
             std::nullopt);
  // The active policy: device admission needs a member's approval.
  den.den_policy(den.account("owner"), controls(AS::ModeratorApproval, AS::MemberApproval));
  // Dave's revocation is the last governance event, so its hash is the head that the decision
  // reports and that the final binding has to follow.
  den.govern(den.account("owner").device(), GA::MembershipRevocation, den.account("dave"), std::nullopt,
             std::nullopt);
  return den;
}

// Rebinds the room at key version 2 and approves every current device but bob's second, whose
// approval index is proven absent.
// An empty binder keeps the binding as it stands.
void finish(DenForge& den, const std::string& binder = "owner") {
  // Set even when nobody rebinds, because the input expects this key version. A case that passes
  // an empty binder therefore has to bind at version 2 itself.
  den.key_version = 2;
  if (!binder.empty()) den.bind_room(den.account(binder).device());
  for (const char* name : {"admin", "alice", "bob", "moderator", "owner"}) {
    // The moderator approves the devices of the other four members and alice approves the
    // moderator's, so no account approves its own device.
    const std::string approver = std::string(name) == "moderator" ? "alice" : "moderator";
    for (const auto& device : den.account(name).devices) {
      if (device.id == "bob-d2") {
        // A proven absence just makes the device ineligible. Without any proof for the key the
        // whole call is refused, as the case "device approval index missing" shows for alice-d1.
        den.prove_absent.push_back(den.approval_index_key("device", device.id, "device_admission"));
        continue;
      }
      den.room_approval(den.account(approver), "device", device.id);
    }
  }
}

// Built once, on first use, and shared by the tests that change just the input. Tests that change
// the Den itself start from den_before_binding(), so nothing leaks between cases.
const DenForge& standard_den() {
  static const DenForge den = [] {
    DenForge d = den_before_binding();
    finish(d);
    return d;
  }();
  return den;
}

// The forge's input with bob's unapproved second device left out, as a client would send it.
RoomAdmissionInput standard_input(const DenForge& den) {
  RoomAdmissionInput in = den.input();
  // The forge lists bob-d2 because it is a current device of a current member. Left in, it would
  // turn every expected "ok" into a refusal for an ineligible recipient.
  std::erase_if(in.recipients, [](const AdmissionRecipient& r) { return r.device_id == "bob-d2"; });
  return in;
}

// Folds success and refusal into one string so that a table needs a single `want` column. A
// refusal without a message falls back to its code, as with "signature_verification_failed".
std::string outcome(const Result<RoomAdmissionDecision>& r) {
  if (r) return "ok";
  return r.error().message().empty() ? std::string(r.error().code()) : r.error().message();
}

// Returns the text with its quotes, escaped by the canonical JSON writer, so the expected decision
// can be joined from plain pieces.
std::string json_string(const std::string& s) {
  std::string out;
  append_canonical_string(out, s);
  return out;
}

TEST(RoomAdmission, StandardDenAdmitsExactlyTheApprovedDevicesOfCurrentMembers) {
  DenForge den = standard_den();
  RoomAdmissionInput in = standard_input(den);
  auto decision = verify_room_admission(in);
  ASSERT_TRUE(decision) << outcome(decision);

  // Written out by hand from the forge, in member-index order (the input's order).
  std::string want = "{\"policyHash\":" + json_string(den.active_policy_hash()) +
                     ",\"governanceStateHash\":" + json_string(den.head_hash) +
                     ",\"checkpointHash\":" + json_string(in.expected_checkpoint_hash) + ",\"authorizedRecipients\":[";
  // Gathered beside the JSON so that the loop which builds the expectation is itself checked
  // against a fixed list below.
  std::vector<std::string> devices;
  for (const char* name : {"admin", "alice", "bob", "moderator", "owner"}) {
    for (const auto& d : den.account(name).devices) {
      if (d.id == "bob-d2") continue;
      devices.push_back(d.id);
      // Before the first recipient the text ends in '[', after each one in '}', so the last
      // character tells whether a comma is due.
      if (want.back() == '}') want += ',';
      want += "{\"accountId\":" + json_string(name) + ",\"identityGeneration\":1,\"deviceId\":" + json_string(d.id) +
              ",\"encryptionPublicKey\":" + json_string(d.encryption_public_key) +
              ",\"signingPublicKey\":" + json_string(d.credential.payload.signing_public_key) +
              ",\"credentialHash\":" + json_string(d.credential_hash) + "}";
    }
  }
  want += "]}";
  EXPECT_EQ(write_decision_json(*decision), want);
  // Literal ids, independent of the forge: if the forge dropped a device, the expected JSON and
  // the decision could lose it together and still agree.
  EXPECT_EQ(devices, (std::vector<std::string>{"admin-d1", "alice-d1", "bob-d1", "moderator-d1", "owner-d1",
                                               "owner-d2"}));
}

// Recipients are, by index, admin-d1, alice-d1, bob-d1, moderator-d1, owner-d1 and owner-d2. The
// cases rely on these positions: pop_back() drops owner-d2, and index 2 duplicates bob-d1. The set
// must match exactly, but its order is free, as the last case shows.
TEST(RoomAdmission, RecipientsMustBeExactlyTheAuthorizedSet) {
  struct Case {
    std::string name;
    std::function<void(RoomAdmissionInput&)> mutate;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"admitted device left out", [](auto& in) { in.recipients.pop_back(); },
       "room recipient omission or stale member/device index"},
      {"device without its room approval added",
       [](auto& in) {
         in.recipients.push_back(in.recipients.front());
         in.recipients.back().device_id = "bob-d2";
       },
       "room recipient is not currently admission-eligible"},
      {"revoked member's device added",
       [](auto& in) {
         // The copy keeps admin-d1's keys. The expected refusal is about eligibility, not key
         // substitution, so membership is what stops it.
         in.recipients.push_back(in.recipients.front());
         in.recipients.back().account_id = "dave";
         in.recipients.back().device_id = "dave-d1";
       },
       "room recipient is not currently admission-eligible"},
      {"another encryption key",
       [](auto& in) { in.recipients[1].encryption_public_key = in.recipients[0].encryption_public_key; },
       "room recipient key substitution"},
      {"another signing key",
       [](auto& in) { in.recipients[1].signing_public_key = in.recipients[0].signing_public_key; },
       "room recipient key substitution"},
      {"same device twice", [](auto& in) { in.recipients.push_back(in.recipients[2]); }, "duplicate room recipient"},
      {"reordered list", [](auto& in) { std::swap(in.recipients[0], in.recipients[3]); }, "ok"},
  };
  const DenForge& den = standard_den();
  const RoomAdmissionInput base = standard_input(den);
  for (const auto& c : cases) {
    // A fresh copy per case, so one mutation can't reach the next.
    RoomAdmissionInput in = base;
    c.mutate(in);
    EXPECT_EQ(outcome(verify_room_admission(in)), c.want) << c.name;
  }
}

// `in.policy` is the caller's claim about the active policy, and the claim cases alter one field
// of it while the proofs stay honest. The three malformed checkpoint lists (too large, repeated,
// another manifest) share one message, so that text alone doesn't tell which rule was broken. A
// tree size one above the current one is the smallest that must fail.
TEST(RoomAdmission, InputEvidenceAndClaimsAreCheckedInOrder) {
  struct Case {
    std::string name;
    std::function<void(RoomAdmissionInput&)> mutate;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"evidence older than ten minutes", [](auto& in) { in.generated_at = "2026-03-01T11:49:59Z"; },
       "stale room evidence"},
      {"old key version", [](auto& in) { in.expected_key_version = 1; },
       "room security binding scope or epoch mismatch"},
      {"another room", [](auto& in) { in.room_id = "room-2"; }, "room security binding proof missing"},
      {"claim names a retired state", [](auto& in) { in.policy.state = "retired"; }, "active policy binding mismatch"},
      {"claim hash of another policy", [](auto& in) { in.policy.policy_hash = in.expected_checkpoint_hash; },
       "active policy binding mismatch"},
      {"claim log index moved", [](auto& in) { in.policy.log_index -= 1; }, "active policy log index substitution"},
      {"approval checkpoint beyond the current tree",
       [](auto& in) { in.verified_approval_checkpoints.back().tree_size = in.checkpoint.checkpoint.payload.tree_size + 1; },
       "duplicate verified approval checkpoint"},
      {"approval checkpoint listed twice",
       [](auto& in) { in.verified_approval_checkpoints.push_back(in.verified_approval_checkpoints.front()); },
       "duplicate verified approval checkpoint"},
      {"approval checkpoint of another manifest",
       [](auto& in) { in.verified_approval_checkpoints.front().manifest_generation += 1; },
       "duplicate verified approval checkpoint"},
      {"approval checkpoints withheld", [](auto& in) { in.verified_approval_checkpoints.clear(); },
       "approval checkpoint was not independently verified"},
  };
  const DenForge& den = standard_den();
  const RoomAdmissionInput base = standard_input(den);
  for (const auto& c : cases) {
    RoomAdmissionInput in = base;
    c.mutate(in);
    EXPECT_EQ(outcome(verify_room_admission(in)), c.want) << c.name;
  }
}

// The cases change the Den rather than the finished input. `omit_proofs` withholds a proof for a
// state key, while `state_overrides` serves other content under it, so a missing proof and a wrong
// value are told apart by their refusals.
TEST(RoomAdmission, StateProofsAndHistoryOfTheDenAreChecked) {
  struct Case {
    std::string name;
    std::function<void(DenForge&)> before_binding;  // runs before the room is rebound
    std::function<void(DenForge&)> after;           // runs before the input is sealed
    std::string binder;                             // who rebinds the room ("" nobody)
    std::string want;
  };
  auto none = [](DenForge&) {};
  const std::vector<Case> cases = {
      {"as forged", none, none, "owner", "ok"},
      {"governance head proof missing", none,
       [](DenForge& d) { d.omit_proofs.push_back("governance-head:den-1"); }, "owner",
       "governance head proof missing"},
      {"governance head is not an event", none,
       [](DenForge& d) { d.state_overrides["governance-head:den-1"] = R"({"payload":1})"; }, "owner",
       "invalid governance head"},
      {"no proof that the room has no policy of its own", none,
       [](DenForge& d) { d.omit_proofs.push_back("policy:room:room-1"); }, "owner",
       "inherited Den policy requires room-policy non-membership"},
      {"active policy proof missing", none, [](DenForge& d) { d.omit_proofs.push_back("policy:den:den-1"); }, "owner",
       "active policy proof missing"},
      {"bound before the last revocation",
       [](DenForge& d) {
         // Binding at version 2 here matches the version the input will expect. The refusal then
         // comes from bob's later revocation and not from an epoch mismatch.
         d.key_version = 2;
         d.bind_room(d.account("owner").device());
         d.govern(d.account("owner").device(), GA::MembershipRevocation, d.account("bob"), std::nullopt,
                  std::nullopt);
       },
       none, "", "room binding predates the current membership revocation"},
      {"rebound by a moderator", none, none, "moderator", "room binding signer role denied"},
      {"rebound by an administrator", none, none, "admin", "ok"},
      {"member index still lists a revoked member", none,
       [](DenForge& d) {
         // The five current members plus dave, whose revocation is in the log. The refusal speaks
         // of an omission although the index has one account too many.
         d.state_overrides["member-index:den-1"] =
             R"({"accounts":["admin","alice","bob","dave","moderator","owner"],"denId":"den-1"})";
       },
       "owner", "scoped governance member omission"},
      {"device index names another credential", none,
       [](DenForge& d) {
         // The device id is right and the hash belongs to a real credential, but to bob's. An
         // index entry must name the credential of that very account's device.
         d.state_overrides["device-index:alice"] =
             R"({"accountId":"alice","devices":[{"credentialHash":")" + d.account("bob").device().credential_hash +
             R"(","deviceId":"alice-d1"}]})";
       },
       "owner", "room device index credential mismatch"},
      {"device approval index missing", none,
       [](DenForge& d) {
         // Alice's approval was made in finish(); withholding the proof for its index key must
         // refuse the call, not quietly leave her device out.
         d.omit_proofs.push_back(d.approval_index_key("device", "alice-d1", "device_admission"));
       },
       "owner", "current approval index proof missing"},
  };
  for (const auto& c : cases) {
    DenForge den = den_before_binding();
    c.before_binding(den);
    finish(den, c.binder);
    // Runs after the binding and the approvals, so its omissions and overrides apply to the
    // finished Den; standard_input() then turns that Den into the input.
    c.after(den);
    EXPECT_EQ(outcome(verify_room_admission(standard_input(den))), c.want) << c.name;
  }
}

TEST(RoomAdmission, RoomPolicyMustBeAValidChildOfTheDenPolicy) {
  struct Case {
    std::string name;
    PolicyControls room;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"same controls as the Den", controls(AS::ModeratorApproval, AS::MemberApproval), "ok"},
      {"weaker device admission", controls(AS::ModeratorApproval, AS::Automatic),
       "room policy is not a valid current child"},
  };
  for (const auto& c : cases) {
    DenForge den = den_before_binding();
    // The Den policy lets rooms only inherit its controls.
    auto inherit = controls(AS::ModeratorApproval, AS::MemberApproval);
    // Built by hand because the override mode has to be in the payload before it is signed.
    auto den_policy = den.policy_payload("den", den.den_id, inherit, den.account("owner"));
    den_policy.override_mode = RoomOverrideMode::Inherit;
    auto signed_den = forge::sign_record(den_policy, den.account("owner").device().id, den.account("owner").device().key);
    den.log("security_policy_version", signed_den);
    // den.log() was called directly, so the forge's own view is brought in line here: hash, signed
    // record and the state served for the Den policy must all come from the one logged record.
    den.den_policy_hash = DenForge::hash_of(den_policy);
    den.den_policy_signed = signed_den;
    den.state_overrides["policy:den:den-1"] = forge::record_text(signed_den);
    // The room policy becomes the active one and the Den policy its parent. With the Den at member
    // approval for devices, a room at automatic admission is weaker and must be refused.
    den.room_policy(den.account("owner"), c.room);
    finish(den);
    EXPECT_EQ(outcome(verify_room_admission(standard_input(den))), c.want) << c.name;
  }
}

// The remaining refusals of the room admission order, each reached by one change.
TEST(RoomAdmission, EveryStepRefusesForItsOwnReason) {
  using room_forgeries::small_den;
  using room_forgeries::sealed;
  // `build` returns a complete input instead of changing a shared one, because several cases need
  // their own log order or their own way of sealing.
  struct Case {
    std::string name;
    std::function<RoomAdmissionInput()> build;
    std::string want;
  };
  // Changes the claimed policy after sealing and leaves its hash, the log and the proven state
  // alone. The payload no longer matches the claimed hash, yet the scope refusals are expected, so
  // scope is judged before that mismatch is reported.
  auto changed_claim = [](std::function<void(SecurityPolicyEnvelope&)> change) {
    // Captured by value: the returned builder runs long after changed_claim() has returned.
    return [change] {
      DenForge den = small_den();
      RoomAdmissionInput in = sealed(den);
      change(in.policy.policy.payload);
      return in;
    };
  };
  // `change` runs once the room policy exists and before sealing. The Den policy is then a parent,
  // so withholding the same proof that gives "active policy proof missing" elsewhere gives the
  // parent's refusal here.
  auto with_room_policy = [](std::function<void(DenForge&)> change) {
    return [change] {
      DenForge den = small_den();
      den.room_policy(den.account("owner"), room_forgeries::controls(AS::Automatic));
      change(den);
      return sealed(den);
    };
  };
  const std::vector<Case> cases = {
      {"a member recovered but not admitted again",
       [] {
         DenForge den = small_den();
         // Alice's grant in the log still names her first generation, and no new grant follows the
         // recovery.
         den.recover_identity(den.account("alice"));
         return sealed(den);
       },
       "room member identity generation requires governed re-admission"},
      {"claim of another room's policy",
       changed_claim([](auto& p) {
         p.scope_kind = "room";
         p.scope_id = "room-2";
       }),
       "room policy scope mismatch"},
      {"claim of another Den's policy", changed_claim([](auto& p) { p.scope_id = "den-2"; }), "Den policy scope mismatch"},
      {"claim of an account-scoped policy", changed_claim([](auto& p) { p.scope_kind = "account"; }),
       "unsupported policy scope"},
      {"claim of an earlier Den policy",
       [] {
         DenForge den = small_den();
         // A real policy, signed and logged, kept before the next one replaces it as the active
         // policy.
         const auto earlier = den.den_policy_signed;
         den.den_policy(den.account("owner"), room_forgeries::controls(AS::MemberApproval));
         RoomAdmissionInput in = sealed(den);
         in.policy.policy = earlier;
         // The hash follows the swapped policy so that the claim agrees with itself; what remains
         // wrong is that the proven state holds the later policy.
         in.policy.policy_hash = DenForge::hash_of(earlier.payload);
         return in;
       },
       "active policy substitution"},
      {"room policy whose Den parent is not proven",
       with_room_policy([](DenForge& d) { d.omit_proofs.push_back("policy:den:den-1"); }), "Den parent policy proof missing"},
      {"room policy whose Den parent is no policy",
       with_room_policy([](DenForge& d) { d.state_overrides["policy:den:den-1"] = R"({"payload":1})"; }),
       "invalid Den parent policy"},
      {"binding logged before the governance state it names",
       [] {
         // The binding is written by hand because it has to sit earlier in the log than the
         // governance event whose hash it carries.
         DenForge den = small_den();
         RoomSecurityBinding binding;
         binding.room_id = den.room_id;
         binding.den_id = den.den_id;
         binding.key_version = den.key_version;
         binding.governance_state_hash = den.head_hash;
         binding.bound_at = den.stamp();
         binding.nonce = "early-binding";
         const auto& signer = den.account("owner").device();
         const std::string text = forge::record_text(forge::sign_record(binding, signer.id, signer.key));
         // The position is one before the head event's index: with the head at 9, the binding goes
         // in at 8. It therefore names a state that did not exist yet at its place in the log.
         den.insert_log_text(den.log_index_of(den.head_text) - 1, "room_security_binding", text);
         // The proven room state is the same text as the log entry, so the binding is consistent
         // apart from its position.
         den.state_overrides["room:" + den.room_id] = text;
         // Not sealed(), which would bind the room again and put a proper binding in place of this
         // one.
         return den.input();
       },
       "room binding governance is not causal"},
      {"binding state that is no binding",
       [] {
         DenForge den = small_den();
         // Well-formed JSON without the shape of a binding. It must win over the binding that
         // sealed() makes next, or the case would pass as honest.
         den.state_overrides["room:room-1"] = R"({"payload":1})";
         return sealed(den);
       },
       "invalid room security binding"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(verify_room_admission(c.build())), c.want) << c.name;
}

// Each forged bypass is refused for its reason; the honest Dens beside them still pass, with
// exactly the Den's current devices.
TEST(RoomAdmission, ForgedBypassesAreRefusedAndHonestDensPass) {
  for (const auto& f : room_forgeries::forgeries()) {
    // `f.code` is not compared here; this test looks at the refusal's detail, and the code is for
    // the export's tests.
    auto got = verify_room_admission(f.input);
    EXPECT_EQ(outcome(got), f.want) << f.name;
    if (got) {
      // An assertion that stops the test, because the loop below indexes the decision by the
      // input's size.
      ASSERT_EQ(got->authorized_recipients.size(), f.input.recipients.size()) << f.name;
      for (std::size_t i = 0; i < f.input.recipients.size(); ++i) {
        // Compared position by position, so the decision must keep the input's order as well as
        // its devices.
        EXPECT_EQ(got->authorized_recipients[i].account_id, f.input.recipients[i].account_id) << f.name;
        EXPECT_EQ(got->authorized_recipients[i].device_id, f.input.recipients[i].device_id) << f.name;
      }
    }
  }
}

}  // namespace
}  // namespace moxary::security
