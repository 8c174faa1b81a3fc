// Direct admission end to end on a forged two-account world: the exact decision for the valid
// input, and one change of the world per refusal.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "admission/direct_admission.h"
#include "admission/state_keys.h"
#include "exports/admission_exports.h"
#include "tests/admission/direct_forgeries.h"
#include "tests/forge/direct_admission_forge.h"

namespace moxary::security {
namespace {

using forge::DirectAdmissionForge;
using forge::SigningKey;

// Re-runs the stages after build_current_state(), keeping what a test put there.
void reprove(DirectAdmissionForge& f) {
  // A test that writes a raw value into state_values must call prove() itself, because this clear
  // would discard the value.
  f.state_values.clear();
  f.prove();
}

// Alice moves to identity generation 2 after the conversation was established: the recovery
// (signed with the new key, as the recovering device signs it) and the new genesis are logged
// and the state reports the new genesis.
void recover_alice(DirectAdmissionForge& f) {
  const SigningKey new_key("identity:alice:2");
  IdentityRecovery recovery;
  recovery.account_id = "alice";
  recovery.previous_generation = 1;
  recovery.new_generation = 2;
  recovery.new_signing_public_key = new_key.public_key();
  recovery.recovered_at = "2026-02-15T00:00:00.000Z";
  recovery.nonce = "recovery-alice";
  // A copy is changed, so the forge's own account keeps the old genesis. That is why the new one
  // has to be put into state_values by hand below.
  AccountIdentityGenesis genesis = f.accounts[0].genesis;
  genesis.generation = 2;
  genesis.signing_public_key = new_key.public_key();
  genesis.created_at = recovery.recovered_at;
  const auto signed_genesis = forge::sign_record(genesis, "alice", new_key);
  // The recovery is listed before the genesis it leads to, and both carry the signature of the new
  // key.
  f.later_entries.push_back(
      {"identity_recovery", forge::record_text(forge::sign_record(recovery, "alice", new_key))});
  f.later_entries.push_back({"account_identity_genesis", forge::record_text(signed_genesis)});
  f.seal();
  // The order matters: seal first, then clear, then write the override, then prove. Clearing later
  // would lose the new genesis.
  f.state_values.clear();
  f.state_values[identity_state_key("alice")] = forge::record_text(signed_genesis);
  f.prove();
}

// Returns a reference into the input, so callers edit the recipient in place. It is valid only
// until the recipient list is resized. An unknown id throws, so a misspelt one cannot leave the
// input unchanged unnoticed.
DirectAdmissionRecipient& recipient(DirectAdmissionForge& f, const std::string& device_id) {
  for (auto& r : f.input.recipients) {
    if (r.device_id == device_id) return r;
  }
  throw std::logic_error("no such recipient");
}

// Rebuilds the binding in its member order. With as_null false the key disappears, and with
// as_null true it stays in its place with the value null. The binding must be present.
JsonValue binding_without(const DirectAdmissionForge& f, std::string_view key, bool as_null) {
  JsonValue v = JsonValue::object();
  for (const auto& m : f.binding->as_object()) {
    if (m.key != key) v.add(m.key, m.value);
    else if (as_null) v.add(m.key, JsonValue::null());
  }
  return v;
}

// One refusal: the change is applied to a copy of the valid world, the code is compared natively
// and at the export, and the detail only natively.
struct Case {
  const char* name;
  std::function<void(DirectAdmissionForge&)> change;
  std::string code;
  std::string detail;
};

// Each of these texts covers several causes, so a case using one shows that the input is refused
// for that group of checks, not which single check fired.
const char* const kInactive = "current credential is inactive or substituted";
const char* const kOmission = "direct recipient omission or stale device index";
const char* const kMismatch = "direct participant binding mismatch";

// Where a change is made decides what must be re-run. Edits to f.input touch the finished input
// and need nothing more. Edits to records need seal(), and derive() before it when an
// establishment or credential changes. Edits to built state come after sign_records() and
// build_current_state() and end in reprove(). Raw values go into state_values after a clear and
// before prove().
std::vector<Case> refusal_cases() {
  return {
      {"same participant twice", [](auto& f) { f.input.expected_account_ids = {"alice", "alice"}; },
       "invalid_object", "duplicate direct participant"},
      {"recipient of a third account", [](auto& f) { f.input.recipients[0].account_id = "carol"; },
       "invalid_object", "duplicate direct recipient"},
      {"device listed twice", [](auto& f) { f.input.recipients.push_back(f.input.recipients[0]); },
       "invalid_object", "duplicate direct recipient"},
      {"no recipients", [](auto& f) { f.input.recipients.clear(); }, "invalid_object", kOmission},
      {"a current device left out", [](auto& f) { f.input.recipients.pop_back(); }, "invalid_object", kOmission},
      {"recipient missing from the index",
       [](auto& f) {
         f.sign_records();
         f.build_current_state();
         // Only the index loses the device. The input still lists it as a recipient, so the two
         // disagree.
         f.device_indexes[device_index_state_key("bob")].devices.pop_back();
         reprove(f);
       },
       "invalid_object", kOmission},
      {"index names another credential",
       [](auto& f) {
         f.sign_records();
         f.build_current_state();
         // Both of bob's entries now name the same credential hash while their positions stay as
         // they were, so this is not the ordering refusal of the next case.
         f.device_indexes[device_index_state_key("bob")].devices[0].credential_hash =
             f.device_indexes[device_index_state_key("bob")].devices[1].credential_hash;
         reprove(f);
       },
       "invalid_object", kOmission},
      {"index out of order",
       [](auto& f) {
         f.sign_records();
         f.build_current_state();
         auto& devices = f.device_indexes[device_index_state_key("bob")].devices;
         // Both entries remain genuine and only their order changes, which is enough for refusal.
         std::swap(devices[0], devices[1]);
         reprove(f);
       },
       "invalid_object", "device index binding mismatch"},
      {"index proven absent",
       [](auto& f) {
         f.state_values.clear();
         // An empty optional stands for a key proven to have no value, which differs from a key
         // with no proof at all.
         f.state_values[device_index_state_key("bob")] = std::nullopt;
         f.prove();
       },
       "invalid_object", "device index proof missing"},
      {"encryption key substituted",
       [](auto& f) { recipient(f, "bob-phone").encryption_public_key = SigningKey("mallory").public_key(); },
       "invalid_object", "direct recipient key substitution"},
      {"signing key substituted",
       [](auto& f) { recipient(f, "alice-laptop").signing_public_key = SigningKey("mallory").public_key(); },
       "invalid_object", "direct recipient key substitution"},
      {"no binding proof",
       [](auto& f) {
         // Without a binding there is no proof for its key. The next case proves the key absent
         // instead, and both must give the same refusal.
         f.binding.reset();
         reprove(f);
       },
       "invalid_object", "direct security binding proof missing"},
      {"binding proven absent",
       [](auto& f) {
         f.binding.reset();
         f.state_values.clear();
         f.state_values[direct_state_key(f.conversation_id)] = std::nullopt;
         f.prove();
       },
       "invalid_object", "direct security binding proof missing"},
      {"binding not JSON",
       [](auto& f) {
         f.state_values.clear();
         // A raw value bypasses the record writer, so text that cannot be parsed still gets a
         // valid proof and the refusal comes from parsing.
         f.state_values[direct_state_key(f.conversation_id)] = "{\"establishment\":";
         f.prove();
       },
       "invalid_object", "invalid direct security binding"},
      {"establishment missing",
       [](auto& f) {
         // Here the member is gone, while the acceptance case below keeps its member with a null
         // value. Both count as missing.
         f.binding = binding_without(f, "establishment", false);
         reprove(f);
       },
       "invalid_object", "direct establishment missing"},
      {"acceptance null",
       [](auto& f) {
         f.binding = binding_without(f, "acceptance", true);
         reprove(f);
       },
       "invalid_object", "direct acceptance missing"},
      {"establishment with an undeclared key",
       [](auto& f) {
         JsonValue v = JsonValue::object();
         for (const auto& m : f.binding->as_object()) {
           JsonValue value = m.value;
           // The extra key goes one level down, into the first member of the establishment. At the
           // top level of the binding an extra member is ignored, as EdgesThatPass shows.
           if (m.key == "establishment") value.as_object()[0].value.add("extra", JsonValue::integer(1));
           v.add(m.key, std::move(value));
         }
         f.binding = std::move(v);
         reprove(f);
       },
       "invalid_object", "invalid direct establishment"},
      {"acceptance lists the participants in the other order",
       [](auto& f) {
         // Sealing signs the reversed list, so only the order is wrong. The two halves must list
         // the participants alike, although the caller may give the expected accounts in either
         // order.
         f.acceptance.participant_account_ids = {"bob", "alice"};
         f.seal();
       },
       "invalid_object", kMismatch},
      {"acceptance of another establishment",
       [](auto& f) {
         // The nonce merely serves as a value that is not the hash of this establishment.
         f.acceptance.establishment_hash = f.acceptance.nonce;
         f.seal();
       },
       "invalid_object", kMismatch},
      {"acceptance of another conversation",
       [](auto& f) {
         f.acceptance.conversation_id = "conv-2";
         f.seal();
       },
       "invalid_object", kMismatch},
      {"establishment names a third account",
       [](auto& f) {
         // Both halves name carol and so agree with each other. The mismatch is with the accounts
         // the input expects, which are still alice and bob.
         f.establishment.participant_account_ids = {"alice", "carol"};
         f.acceptance.participant_account_ids = {"alice", "carol"};
         f.derive();
         f.seal();
       },
       "invalid_object", kMismatch},
      {"establishment not logged",
       [](auto& f) {
         f.sign_records();
         // The entries are there to erase only after sign_records(). The binding still carries the
         // signed establishment, which the log no longer contains.
         std::erase_if(f.logged, [](const auto& e) { return e.entry_type == "direct_conversation_establishment"; });
         f.build_current_state();
         reprove(f);
       },
       "invalid_object", "current state object lacks append-log inclusion"},
      {"both halves signed by one account",
       [](auto& f) {
         // The pair is account index and device index, so {0, 1} is alice's laptop. A second
         // device of the same account does not count as the other participant.
         f.acceptance_signer = {0, 1};
         f.seal();
       },
       "invalid_object", "direct binding signer substitution"},
      {"acceptance signed by a device with no credential then",
       [](auto& f) {
         // The signer is judged at the acceptance's own date, which here falls before its
         // credential.
         f.acceptance.accepted_at = "2026-01-01T00:00:00.000Z";
         f.seal();
       },
       "invalid_object", "active signer credential missing"},
      {"acceptance signature by another key",
       [](auto& f) {
         f.seal();
         f.sign_records();
         // The signature is swapped after signing and before the state is built, so that the
         // binding carries the altered record. Logging that record as well keeps the inclusion
         // check from refusing first. The expected detail is an exactly empty message.
         f.signed_acceptance.signature = f.signed_establishment.signature;
         f.build_current_state();
         f.logged.push_back({"direct_conversation_acceptance", forge::record_text(f.signed_acceptance)});
         reprove(f);
       },
       "signature_verification_failed", ""},
      {"participant recovered after the establishment", recover_alice, "invalid_object",
       "direct binding participant generation stale"},
      {"recipient's credential of the superseded generation",
       [](auto& f) {
         // Both halves name generation 2 for alice, so the stale generation check of the previous
         // case passes. Her device credentials still belong to the old generation, and that is
         // what gets refused.
         f.establishment.participant_identity_generations = {2, 1};
         f.acceptance.participant_identity_generations = {2, 1};
         f.derive();
         recover_alice(f);
       },
       "invalid_object", kInactive},
      {"current state carries a revocation",
       [](auto& f) {
         f.sign_records();
         f.build_current_state();
         DeviceRevocation revocation;
         revocation.account_id = "bob";
         revocation.device_id = "bob-laptop";
         // The hash is read from the state itself, so the revocation names the very credential
         // that the state carries.
         revocation.credential_hash = f.device_states[device_state_key("bob", "bob-laptop")].credential_hash;
         // The date lies beyond those used elsewhere in these tests, yet the state is refused for
         // carrying a revocation at all.
         revocation.revoked_at = "2027-01-01T00:00:00.000Z";
         revocation.reason = "lost";
         revocation.nonce = "revocation";
         f.device_states[device_state_key("bob", "bob-laptop")].revocation =
             forge::sign_record(revocation, "bob-phone", f.accounts[1].devices[0].key);
         reprove(f);
       },
       "invalid_object", kInactive},
      {"credential expiring at now",
       [](auto& f) {
         // Expiry is exclusive: a credential whose expires_at equals now is already inactive.
         // Together with the passing case for issued_at, the valid span is issued_at <= now <
         // expires_at.
         f.accounts[1].devices[1].credential.expires_at = f.now;
         f.derive();
         f.seal();
       },
       "invalid_object", kInactive},
      {"state credential differs from its hash",
       [](auto& f) {
         f.sign_records();
         f.build_current_state();
         auto& state = f.device_states[device_state_key("alice", "alice-phone")];
         // The credential of alice's phone is untouched. Only the hash beside it is replaced, by
         // that of her laptop.
         state.credential_hash = f.device_states[device_state_key("alice", "alice-laptop")].credential_hash;
         reprove(f);
       },
       "invalid_object", kInactive},
      {"device proof missing",
       [](auto& f) {
         f.sign_records();
         f.build_current_state();
         // Erasing the state leaves no proof for the device, whereas "device proven absent" proves
         // an empty value. Both must be refused alike.
         f.device_states.erase(device_state_key("alice", "alice-laptop"));
         reprove(f);
       },
       "invalid_object", "current device proof missing"},
      {"identity proven absent",
       [](auto& f) {
         f.state_values.clear();
         f.state_values[identity_state_key("bob")] = std::nullopt;
         f.prove();
       },
       "invalid_object", "current identity proof missing"},
      {"logged credential without authorization",
       [](auto& f) {
         f.sign_records();
         // Removes only the authorization of bob's laptop (account 1, device 1), matched by its
         // full text. The credential stays logged, so it is left without its authorization.
         std::erase_if(f.logged, [&](const auto& e) {
           return e.canonical_entry == forge::record_text(f.signed_authorizations[1][1]);
         });
         f.build_current_state();
         reprove(f);
       },
       "invalid_object", "credential authorization missing"},
      {"device proven absent",
       [](auto& f) {
         f.state_values.clear();
         f.state_values[device_state_key("bob", "bob-laptop")] = std::nullopt;
         f.prove();
       },
       "invalid_object", "current device proof missing"},
      {"device state with a null chain",
       [](auto& f) {
         f.sign_records();
         f.build_current_state();
         const std::string key = device_state_key("alice", "alice-phone");
         // The chain is a list in the typed state and cannot be null there, so the state is turned
         // into JSON, edited and stored as text.
         JsonValue value = write_record(f.device_states[key]);
         for (auto& m : value.as_object()) {
           if (m.key == "authorizationChain") m.value = JsonValue::null();
         }
         f.state_values.clear();
         f.state_values[key] = DirectAdmissionForge::text_of(value);
         f.prove();
       },
       "invalid_object", "invalid current device state"},
      {"identity never proven",
       [](auto& f) {
         // Removes the proof from the finished input without proving again, so the key is simply
         // not covered. The refusal matches that of a proven absence.
         std::erase_if(f.input.state_proofs, [](const auto& p) { return p.key == identity_state_key("bob"); });
       },
       "invalid_object", "current identity proof missing"},
      {"binding value not an object",
       [](auto& f) {
         f.state_values.clear();
         // This is valid JSON, so it gets past the parse that stops the truncated text above and
         // is refused for the missing establishment instead.
         f.state_values[direct_state_key(f.conversation_id)] = "null";
         f.prove();
       },
       "invalid_object", "direct establishment missing"},
  };
}

TEST(DirectAdmission, ValidInputGivesTheExactDecision) {
  const auto f = DirectAdmissionForge::valid();
  const ExportResult got = verify_direct_admission_json(f.input_text());
  ASSERT_TRUE(got.ok()) << got.code();
  // The comparison is on the whole text, so member order and spacing count as well as values.
  EXPECT_EQ(got.data, f.expected_decision());
}

TEST(DirectAdmission, EachChangeIsRefusedForItsReason) {
  const auto valid = DirectAdmissionForge::valid();
  for (const auto& c : refusal_cases()) {
    SCOPED_TRACE(c.name);
    auto f = valid;
    c.change(f);
    const auto got = verify_direct_admission(f.input);
    // A failed ASSERT leaves the whole test, so the remaining cases do not run. The trace above
    // names the case that stopped it.
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().code(), c.code);
    // The message is matched exactly, so rewording a refusal means updating the table.
    EXPECT_EQ(got.error().message(), c.detail);
    // The same world is then run as text, where the refusal must keep its code after a round trip
    // through JSON.
    const ExportResult exported = verify_direct_admission_json(f.input_text());
    EXPECT_EQ(exported.kind, ExportResult::Kind::Error);
    EXPECT_EQ(exported.code(), c.code);
  }
}

TEST(DirectAdmission, EdgesThatPass) {
  const std::vector<std::pair<const char*, std::function<void(DirectAdmissionForge&)>>> cases = {
      {"credential issued exactly at now",
       [](auto& f) {
         // The lower bound is inclusive: a credential issued at this very instant is already
         // active.
         f.accounts[1].devices[1].credential.issued_at = f.now;
         f.derive();
         f.seal();
       }},
      {"extra members of the binding are ignored",
       [](auto& f) {
         f.binding->add("note", JsonValue::string("kept by the service"));
         reprove(f);
       }},
      {"recipients in any order", [](auto& f) { std::swap(f.input.recipients[0], f.input.recipients[3]); }},
      // The participants are a set: the caller's order of the two accounts does not matter.
      {"expected accounts in the other order", [](auto& f) { f.input.expected_account_ids = {"bob", "alice"}; }},
  };
  const auto valid = DirectAdmissionForge::valid();
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    auto f = valid;
    change(f);
    const auto got = verify_direct_admission(f.input);
    ASSERT_TRUE(got.ok()) << got.error().message();
    // Stops before the loop if the sizes differ, which keeps the indexing below in range.
    ASSERT_EQ(got->authorized_recipients.size(), f.input.recipients.size());
    for (std::size_t i = 0; i < f.input.recipients.size(); ++i) {
      // The decision keeps the order of the input. With recipients 0 and 3 swapped, entry 0 of the
      // result must be the device that stood at position 3.
      EXPECT_EQ(got->authorized_recipients[i].device_id, f.input.recipients[i].device_id);
    }
  }
}

// Each forged bypass is refused for its reason; the honest conversations beside them still pass,
// every recipient admitted.
TEST(DirectAdmission, ForgedBypassesAreRefusedAndHonestConversationsPass) {
  for (const auto& f : direct_forgeries::forgeries()) {
    SCOPED_TRACE(f.name);
    const auto got = verify_direct_admission(f.forge.input);
    // The want field is either "ok" or the exact refusal message, so this branch also decides
    // which kind of result is read.
    if (f.want == "ok") {
      ASSERT_TRUE(got.ok()) << got.error().message();
      ASSERT_EQ(got->authorized_recipients.size(), f.forge.input.recipients.size());
      for (std::size_t i = 0; i < f.forge.input.recipients.size(); ++i) {
        EXPECT_EQ(got->authorized_recipients[i].device_id, f.forge.input.recipients[i].device_id);
      }
    } else {
      ASSERT_FALSE(got.ok());
      // Only the message is compared here. The error code for these forgeries is checked by the
      // export tests.
      EXPECT_EQ(got.error().message(), f.want);
    }
  }
}

}  // namespace
}  // namespace moxary::security
