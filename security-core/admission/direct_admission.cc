#include "admission/direct_admission.h"

#include <map>
#include <utility>

#include "admission/admission_window.h"
#include "admission/current_state.h"
#include "admission/device_credentials.h"
#include "admission/evidence_bundle.h"
#include "admission/state_keys.h"
#include "objects/canonical_json.h"
#include "objects/json_reader.h"

namespace moxary::security {
namespace {

SecurityError invalid(const char* detail) { return SecurityError::invalid_object(detail); }

constexpr const char* kBindingMismatch = "direct participant binding mismatch";

Result<Instant> parse_time(const std::string& text) {
  auto instant = parse_rfc3339(text);
  if (!instant) return invalid("invalid security timestamp");
  return *instant;
}

// A member of the binding object: nothing when absent or null. A member named twice makes the
// binding ambiguous, so it does not read.
Result<const JsonValue*> binding_member(const JsonValue& binding, std::string_view key) {
  const JsonValue* found = nullptr;
  for (const auto& member : binding.as_object()) {
    if (member.key != key) continue;
    if (found != nullptr) return invalid("invalid direct security binding");
    found = &member.value;
  }
  return found != nullptr && !found->is_null() ? found : nullptr;
}

template <class T>
Result<SignedObject<T>> binding_half(const JsonValue& binding, std::string_view key, const char* missing,
                                     const char* malformed) {
  auto member = binding_member(binding, key);
  if (!member) return member.error();
  if (*member == nullptr) return invalid(missing);
  SignedObject<T> out;
  if (!read_field(**member, out)) return invalid(malformed);
  return out;
}

Result<const CredentialRecord*> signer_at(const CredentialMap& credentials, const std::string& signer_id,
                                          const std::string& time, std::uint64_t logged_at) {
  auto t = parse_time(time);
  if (!t) return t.error();
  return credential_for_signature(credentials, signer_id, *t, logged_at);
}

// The direct records are logged under the service's own entry types, which the verifier does
// not name: any entry carrying exactly the record's canonical text (and its hash) will do.
// Answers where it was first logged, the position its signer is judged at.
Result<std::uint64_t> require_logged_direct_record(const std::vector<AdmissionLogEntry>& entries,
                                                   const JsonValue& written) {
  auto text = canonical_string(written);
  if (!text) return text.error();
  const std::string hash = object_hash_of_canonical(*text);
  std::uint64_t first = 0;
  for (const auto& entry : entries) {
    if (entry.canonical_entry == *text && entry.object_hash == hash && (first == 0 || entry.log_index < first)) {
      first = entry.log_index;
    }
  }
  if (first == 0) return invalid("current state object lacks append-log inclusion");
  return first;
}

}  // namespace

Result<void> verify_direct_binding(const VerifiedStateMap& state, const std::vector<AdmissionLogEntry>& entries,
                                   const CredentialMap& credentials, std::string_view conversation_id,
                                   const std::set<std::string>& participants) {
  const auto lookup = state.find(direct_state_key(conversation_id));
  if (lookup.presence != VerifiedStateMap::Presence::Value) {
    return invalid("direct security binding proof missing");
  }
  auto binding = read_json(*lookup.value, JsonReadMode::Record);
  if (!binding) return invalid("invalid direct security binding");
  if (!binding->is_object()) return invalid("direct establishment missing");
  auto establishment = binding_half<DirectConversationEstablishment>(
      *binding, "establishment", "direct establishment missing", "invalid direct establishment");
  if (!establishment) return establishment.error();
  auto acceptance = binding_half<DirectConversationAcceptance>(*binding, "acceptance", "direct acceptance missing",
                                                               "invalid direct acceptance");
  if (!acceptance) return acceptance.error();

  const auto& est = establishment->payload;
  const auto& acc = acceptance->payload;
  auto establishment_hash = record_object_hash(est);
  if (!establishment_hash) return establishment_hash.error();
  const std::set<std::string> named(est.participant_account_ids.begin(), est.participant_account_ids.end());
  if (est.conversation_id != conversation_id || acc.conversation_id != conversation_id || named != participants ||
      acc.participant_account_ids != est.participant_account_ids ||
      acc.participant_identity_generations != est.participant_identity_generations ||
      acc.establishment_hash != *establishment_hash) {
    return invalid(kBindingMismatch);
  }

  auto established_index = require_logged_direct_record(entries, write_record(*establishment));
  if (!established_index) return established_index.error();
  auto accepted_index = require_logged_direct_record(entries, write_record(*acceptance));
  if (!accepted_index) return accepted_index.error();

  auto establisher = signer_at(credentials, establishment->signer_id, est.established_at, *established_index);
  if (!establisher) return establisher.error();
  auto accepter = signer_at(credentials, acceptance->signer_id, acc.accepted_at, *accepted_index);
  if (!accepter) return accepter.error();
  const std::string& establisher_account = (*establisher)->credential.payload.account_id;
  const std::string& accepter_account = (*accepter)->credential.payload.account_id;
  if (establisher_account == accepter_account || !participants.contains(establisher_account) ||
      !participants.contains(accepter_account)) {
    return invalid("direct binding signer substitution");
  }

  const std::size_t positions =
      std::min(est.participant_account_ids.size(), est.participant_identity_generations.size());
  for (std::size_t i = 0; i < positions; ++i) {
    auto identity = current_identity(state, entries, est.participant_account_ids[i]);
    if (!identity) return identity.error();
    if (identity->payload.generation != est.participant_identity_generations[i]) {
      return invalid("direct binding participant generation stale");
    }
  }

  if (auto ok = verify_signed_object(*establishment, (*establisher)->credential.payload.signing_public_key); !ok) {
    return ok;
  }
  return verify_signed_object(*acceptance, (*accepter)->credential.payload.signing_public_key);
}

Result<DirectAdmissionDecision> verify_direct_admission(const DirectAdmissionInput& input) {
  auto now = check_direct_admission_window(input);
  if (!now) return now.error();
  auto bundle = verify_common_bundle(input.log_entries, input.state_proofs, input.checkpoint.checkpoint,
                                     input.pinned_checkpoint, input.consistency_proof,
                                     input.expected_checkpoint_hash);
  if (!bundle) return bundle.error();
  // The whole account replay, renewals and revocations included, as for rooms: a device that
  // was revoked or renewed away cannot have onboarded another one or bound the conversation.
  auto identities = replay_account_history(input.log_entries, *now);
  if (!identities) return identities.error();

  const auto& expected = input.expected_account_ids;
  if (expected[0] == expected[1]) return invalid("duplicate direct participant");
  const std::set<std::string> participants(expected.begin(), expected.end());
  if (auto ok = verify_direct_binding(bundle->state, input.log_entries, identities->credentials,
                                      input.conversation_id, participants);
      !ok) {
    return ok.error();
  }

  DirectAdmissionDecision decision;
  decision.checkpoint_hash = bundle->checkpoint_hash;
  std::set<std::pair<std::string_view, std::string_view>> seen;
  std::map<std::string, std::map<std::string, std::string>> admitted;  // account → device → hash
  CurrentDeviceOwners owners;
  for (const auto& recipient : input.recipients) {
    if (!participants.contains(recipient.account_id) ||
        !seen.emplace(recipient.account_id, recipient.device_id).second) {
      return invalid("duplicate direct recipient");
    }
    if (auto ok = owners.claim(recipient.account_id, recipient.device_id); !ok) return ok.error();
    auto device = current_device(bundle->state, input.log_entries, recipient.account_id, recipient.device_id, *now);
    if (!device) return device.error();
    if (auto ok = require_not_revoked_in_log(identities->credentials, *device); !ok) return ok.error();
    const auto& credential = device->credential.payload;
    if (recipient.encryption_public_key != credential.encryption_public_key ||
        recipient.signing_public_key != credential.signing_public_key) {
      return invalid("direct recipient key substitution");
    }
    decision.authorized_recipients.push_back({recipient.account_id, credential.identity_generation,
                                              recipient.device_id, credential.encryption_public_key,
                                              credential.signing_public_key, device->credential_hash});
    // current_device has checked that this is the hash of the credential's payload.
    admitted[recipient.account_id][recipient.device_id] = device->credential_hash;
  }

  for (const auto& account_id : expected) {
    auto index = current_device_index(bundle->state, account_id);
    if (!index) return index.error();
    std::map<std::string, std::string> listed;
    for (const auto& entry : index->devices) {
      if (auto ok = owners.claim(account_id, entry.device_id); !ok) return ok.error();
      listed.emplace(entry.device_id, entry.credential_hash);
    }
    auto it = admitted.find(account_id);
    if (it == admitted.end() || it->second != listed) {
      return invalid("direct recipient omission or stale device index");
    }
  }
  return decision;
}

}  // namespace moxary::security
