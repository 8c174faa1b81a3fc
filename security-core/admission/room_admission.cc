/*
 * Decides which devices may receive a room's keys, and accepts a request only if its recipient
 * list matches that set exactly. Control runs from the time window and evidence bundle through the
 * governance replay, room binding and active policy to a walk over current members and their
 * devices. The replay's credentials, the verified state map and the evidence index are shared by
 * the later steps, so the order of calls matters. An error at any step ends the admission, whereas
 * an approval that is merely unsatisfied leaves the device out of the set.
 */
#include "admission/room_admission.h"

#include <map>
#include <set>
#include <utility>

#include "admission/admission_window.h"
#include "admission/approvals.h"
#include "admission/current_state.h"
#include "admission/den_governance.h"
#include "admission/den_membership.h"
#include "admission/device_credentials.h"
#include "admission/evidence_bundle.h"
#include "admission/state_keys.h"
#include "cedar/policy_evaluation.h"

namespace moxary::security {
namespace {

SecurityError invalid(std::string_view detail) {
  return SecurityError::invalid_object(std::string(detail));
}

// (accountId, deviceId)
using DeviceKey = std::pair<std::string, std::string>;

// Scope, state, claim and history of the claimed active policy, and a room policy's Den parent.
Result<std::string> verify_active_policy(const RoomAdmissionInput& input, const VerifiedStateMap& state,
                                         const LoggedEvidence& evidence,
                                         const CredentialMap& credentials) {
  const SignedObject<SecurityPolicyEnvelope>& claimed = input.policy.policy;
  const SecurityPolicyEnvelope& policy = claimed.payload;
  if (policy.scope_kind == "room") {
    if (policy.scope_id != input.room_id) return invalid("room policy scope mismatch");
  } else if (policy.scope_kind == "den") {
    if (policy.scope_id != input.den_id) return invalid("Den policy scope mismatch");
    // Inheriting is only believed when the room is proven to have no policy of its own.
    if (state.find(policy_state_key("room", input.room_id)).presence !=
        VerifiedStateMap::Presence::ProvenAbsent) {
      // Anything short of proven absence ends here, so a request that simply lacks a proof for the
      // room's policy key cannot fall back to the Den policy.
      return invalid("inherited Den policy requires room-policy non-membership");
    }
  } else {
    return invalid("unsupported policy scope");
  }

  // The key comes from the claimed scope, which the branches above have already tied to this room
  // or this Den.
  auto current = state.find(policy_state_key(policy.scope_kind, policy.scope_id));
  if (current.presence != VerifiedStateMap::Presence::Value) return invalid("active policy proof missing");
  auto claimed_text = canonical_string(claimed);
  if (!claimed_text) return std::move(claimed_text).error();
  // Compares the canonical text of the whole signed object, not just its payload hash, with the
  // value held in state. From here on the claimed policy and the current one are interchangeable.
  if (*claimed_text != *current.value) return invalid("active policy substitution");
  if (auto ok = evidence.require_logged(*current.value, kPolicyEntryType); !ok) return std::move(ok).error();

  auto hash = record_object_hash(policy);
  if (!hash) return std::move(hash).error();
  // The hash is recomputed from the payload and the claimed hash must agree with it. The Cedar
  // text must equal the template exactly, so even a whitespace difference is refused.
  if (*hash != input.policy.policy_hash || input.policy.state != "active" ||
      policy.protocol_epoch != kProtocolEpoch || policy.cedar_policy != kDenPolicyTemplate) {
    return invalid("active policy binding mismatch");
  }
  auto logged_at = verify_policy_from_scoped_history(claimed, evidence, credentials, input.den_id);
  if (!logged_at) return std::move(logged_at).error();
  // The claimed index must be the one the history check returned: if that check yields 40, a claim
  // of 41 is refused although the policy itself matches.
  if (*logged_at != input.policy.log_index) return invalid("active policy log index substitution");

  // Only a room policy has a parent to satisfy. The parent is read from state rather than from the
  // input, and passes the same logging and history checks before the child is compared with it.
  if (policy.scope_kind == "room") {
    auto parent_state = state.find(policy_state_key("den", input.den_id));
    if (parent_state.presence != VerifiedStateMap::Presence::Value) {
      return invalid("Den parent policy proof missing");
    }
    auto parent = read_state_value<SignedObject<SecurityPolicyEnvelope>>(*parent_state.value);
    if (!parent) return invalid("invalid Den parent policy");
    if (auto ok = evidence.require_logged(*parent_state.value, kPolicyEntryType); !ok) {
      return std::move(ok).error();
    }
    auto parent_logged = verify_policy_from_scoped_history(*parent, evidence, credentials, input.den_id);
    if (!parent_logged) return std::move(parent_logged).error();
    auto parent_hash = record_object_hash(parent->payload);
    if (!parent_hash) return std::move(parent_hash).error();
    if (!room_is_valid_against(policy, parent->payload, *parent_hash)) {
      return invalid("room policy is not a valid current child");
    }
  }
  // Hands back the payload hash computed above, which the caller uses for the approval context and
  // the final decision.
  return std::move(*hash);
}

// Historical checkpoints must be distinct and from the current checkpoint's manifest and tree.
Result<ApprovalCheckpoints> key_approval_checkpoints(const RoomAdmissionInput& input) {
  const Checkpoint& current = input.checkpoint.checkpoint.payload;
  ApprovalCheckpoints out;
  for (const auto& cp : input.verified_approval_checkpoints) {
    // The emplace runs last, so only a checkpoint that passed the other tests is stored, and a
    // false second means its hash was already present. With a current tree size of 50, a
    // checkpoint at 50 is accepted and one at 51 refused. All four causes share one error text,
    // and an empty input gives an empty map.
    if (cp.manifest_generation != current.manifest_generation ||
        cp.manifest_hash != current.manifest_hash || cp.tree_size > current.tree_size ||
        !out.emplace(cp.checkpoint_hash, cp).second) {
      return invalid("duplicate verified approval checkpoint");
    }
  }
  return out;
}

}  // namespace

// Checks the room's current binding: its scope and key version, its inclusion in the log, its
// place after the governance event it names, and its signer's role and signature. The credentials
// must come from the governance replay, which therefore has to run first.
Result<void> verify_room_binding(const VerifiedStateMap& state, const LoggedEvidence& evidence,
                                 const CredentialMap& credentials, std::string_view den_id,
                                 std::string_view room_id, std::uint32_t expected_key_version) {
  auto found = state.find(room_state_key(room_id));
  if (found.presence != VerifiedStateMap::Presence::Value) {
    return invalid("room security binding proof missing");
  }
  auto binding = read_state_value<SignedObject<RoomSecurityBinding>>(*found.value);
  if (!binding) return invalid("invalid room security binding");
  const RoomSecurityBinding& b = binding->payload;
  if (b.room_id != room_id || b.den_id != den_id || b.key_version != expected_key_version) {
    return invalid("room security binding scope or epoch mismatch");
  }
  if (auto ok = evidence.require_logged(*found.value, kBindingEntryType); !ok) return ok;
  auto hash = record_object_hash(b);
  if (!hash) return std::move(hash).error();
  // Looking the payload up by hash supplies the log index, which the state value does not carry;
  // the ordering, signer and role checks below depend on it.
  auto logged = evidence.binding(*hash);
  if (!logged) return std::move(logged).error();
  auto governance = evidence.governance_event(b.governance_state_hash);
  if (!governance) return std::move(governance).error();
  const std::uint64_t binding_index = (*logged)->log_index;
  // The order is strict: a binding at index 13 may name a governance event at 12, but not one at
  // 13 or later.
  if ((*governance)->log_index >= binding_index) return invalid("room binding governance is not causal");

  // A room is rebound after every membership revocation, so a revoked member's devices cannot
  // keep receiving keys under an older binding.
  std::uint64_t latest_revocation = 0;
  // Entries that could not be read have no event and are skipped, as are other Dens' revocations.
  for (const auto& entry : evidence.governance_log()) {
    if (entry.event && entry.event->object.payload.den_id == den_id &&
        entry.event->object.payload.action == GovernanceAction::MembershipRevocation) {
      latest_revocation = std::max(latest_revocation, entry.log_index);
    }
  }
  // With revocations at 8 and 15, a binding that names governance at 12 is refused and one that
  // names 15 passes. Zero stands for no revocation found; one at index 0 needs no case of its own,
  // since no unsigned index is below it.
  if (latest_revocation != 0 && (*governance)->log_index < latest_revocation) {
    return invalid("room binding predates the current membership revocation");
  }

  auto bound_at = parse_rfc3339(b.bound_at);
  if (!bound_at) return invalid("invalid security timestamp");
  auto signer = credential_for_signature(credentials, binding->signer_id, *bound_at, binding_index);
  if (!signer) return std::move(signer).error();
  const DeviceCredential& credential = (*signer)->credential.payload;
  // The role is looked up with the binding's log index and the credential's identity generation,
  // not taken from the current member state, so a later role change is not what decides here.
  auto role = derived_member_before(evidence, den_id, credential.account_id,
                                    credential.identity_generation, binding_index);
  if (!role) return std::move(role).error();
  if (role->role != kRoleOwner && role->role != kRoleAdministrator) {
    return invalid("room binding signer role denied");
  }
  // Uses the digest computed when the entry was indexed, and a success is remembered for this
  // object and key.
  return evidence.verify_logged_signature(**logged, credential.signing_public_key);
}

// For callers that don't need the counters; they are collected and dropped.
Result<RoomAdmissionDecision> verify_room_admission(const RoomAdmissionInput& input) {
  RoomAdmissionStats stats;
  return verify_room_admission(input, stats);
}

Result<RoomAdmissionDecision> verify_room_admission(const RoomAdmissionInput& input,
                                                    RoomAdmissionStats& stats) {
  // Cleared before the first check, so a call that fails early reports zeros instead of the
  // previous call's counts.
  stats = {};
  // This one time value is passed to the replay, the approval context and the device checks, so
  // they all judge expiry against the same instant.
  auto now = check_room_admission_window(input);
  if (!now) return std::move(now).error();
  // The scoped-entry checks read every entry; the replays and the index take the records they
  // read instead of reading the texts again.
  EntryRecords records(input.log_entries);
  auto bundle = verify_common_bundle(input.log_entries, input.state_proofs,
                                     input.checkpoint.checkpoint, input.pinned_checkpoint,
                                     input.consistency_proof, input.expected_checkpoint_hash, &records);
  if (!bundle) return std::move(bundle).error();
  const VerifiedStateMap& state = bundle->state;
  // The entries are verified: read their typed objects once for every later lookup.
  const LoggedEvidence evidence = LoggedEvidence::index(input.log_entries, &records);
  // The destructor copies the counters on every return below, refusals included. It must be
  // declared after the evidence, because locals are destroyed in reverse order and it still reads
  // from it.
  struct Report {
    RoomAdmissionStats& stats;
    const LoggedEvidence& evidence;
    ~Report() {
      stats.signature_verifications = evidence.signatures().verifications();
      stats.batched_inversions = evidence.signatures().batched_inversions();
    }
  } report{stats, evidence};

  auto head_state = state.find(governance_head_state_key(input.den_id));
  if (head_state.presence != VerifiedStateMap::Presence::Value) {
    return invalid("governance head proof missing");
  }
  auto head = read_state_value<SignedObject<DenGovernanceEvent>>(*head_state.value);
  if (!head) return invalid("invalid governance head");
  // The head must also be logged as a governance event, because the replay that follows is given
  // its hash.
  if (auto ok = evidence.require_logged(*head_state.value, kGovernanceEntryType); !ok) {
    return std::move(ok).error();
  }
  auto head_hash = record_object_hash(head->payload);
  if (!head_hash) return std::move(head_hash).error();

  auto replay = verify_scoped_governance_history(input.log_entries, evidence, input.den_id,
                                                 *head_hash, state, *now, &records);
  if (!replay) return std::move(replay).error();
  // A reference into the replay result, which stays alive until this function returns.
  const CredentialMap& credentials = replay->credentials;

  if (auto ok = verify_room_binding(state, evidence, credentials, input.den_id, input.room_id,
                                    input.expected_key_version);
      !ok) {
    return std::move(ok).error();
  }
  auto policy_hash = verify_active_policy(input, state, evidence, credentials);
  if (!policy_hash) return std::move(policy_hash).error();
  auto checkpoints = key_approval_checkpoints(input);
  if (!checkpoints) return std::move(checkpoints).error();

  // The claimed policy can be read directly here because verify_active_policy has matched it to
  // the value in state.
  const SecurityPolicyEnvelope& policy = input.policy.policy.payload;
  const ApprovalContext context{state,           evidence,          input.den_id,
                                policy.scope_kind, policy.scope_id, *policy_hash,
                                *head_hash,      *checkpoints,      credentials,
                                *now};
  // The Den admission already stands for "inherit_den" at room level.
  const AdmissionStrength identity_strength =
      policy.controls.room_identity_admission == AdmissionStrength::InheritDen
          ? AdmissionStrength::Automatic
          : policy.controls.room_identity_admission;

  std::map<DeviceKey, VerifiedAdmissionRecipient> authorized;
  // Kept outside the account loop so that device claims made under one account are still known
  // when the next is processed.
  CurrentDeviceOwners owners;
  auto index = current_member_index(state, input.den_id);
  if (!index) return std::move(index).error();
  for (const auto& account : index->accounts) {
    auto member = current_member(state, input.den_id, account);
    if (!member) return std::move(member).error();
    auto identity = current_identity(state, evidence, account);
    if (!identity) return std::move(identity).error();
    // The membership is tied to one identity generation: a member admitted at generation 1 whose
    // identity is now at 2 is refused, not skipped.
    if (member->identity_generation != identity->payload.generation) {
      return invalid("room member identity generation requires governed re-admission");
    }
    if (auto ok = verify_member_governance_and_admission(evidence, input.den_id, *member,
                                                         *checkpoints, credentials);
        !ok) {
      return std::move(ok).error();
    }
    // The result has three outcomes: an error refuses the whole admission, false leaves this
    // account's devices out, and true lets the device approvals decide.
    auto identity_approved = current_approval_is_satisfied(context, "identity", account,
                                                           "room_identity_admission", identity_strength);
    if (!identity_approved) return std::move(identity_approved).error();

    auto devices = current_device_index(state, account);
    if (!devices) return std::move(devices).error();
    for (const auto& entry : devices->devices) {
      if (auto ok = owners.claim(account, entry.device_id); !ok) return std::move(ok).error();
      auto device = current_device(state, evidence, account, entry.device_id, *now);
      if (!device) return std::move(device).error();
      // The index entry and the device record are read separately from state, so their credential
      // hashes must agree.
      if (device->credential_hash != entry.credential_hash) {
        return invalid("room device index credential mismatch");
      }
      if (auto ok = require_not_revoked_in_log(credentials, *device); !ok) return std::move(ok).error();
      // Evaluated even when the identity approval is missing: a defective device approval
      // still refuses the admission.
      auto device_approved = current_approval_is_satisfied(context, "device", entry.device_id, "device_admission",
                                                           policy.controls.device_admission, account);
      if (!device_approved) return std::move(device_approved).error();
      // Both approvals are needed. A device skipped here is not authorized, so a request that
      // lists it fails in the recipient loop.
      if (!*identity_approved || !*device_approved) continue;
      const DeviceCredential& credential = device->credential.payload;
      authorized.emplace(DeviceKey{account, entry.device_id},
                         VerifiedAdmissionRecipient{account, credential.identity_generation,
                                                    entry.device_id, credential.encryption_public_key,
                                                    credential.signing_public_key,
                                                    device->credential_hash});
    }
  }

  RoomAdmissionDecision decision;
  std::set<DeviceKey> seen;
  for (const auto& recipient : input.recipients) {
    DeviceKey key{recipient.account_id, recipient.device_id};
    auto it = authorized.find(key);
    // Membership in the authorized set is tested before anything else, so the key comparison has a
    // verified record to compare with.
    if (it == authorized.end()) return invalid("room recipient is not currently admission-eligible");
    if (recipient.encryption_public_key != it->second.encryption_public_key ||
        recipient.signing_public_key != it->second.signing_public_key) {
      return invalid("room recipient key substitution");
    }
    // The key is moved here, after its last use. Refusing duplicates is also what makes the size
    // comparison below meaningful.
    if (!seen.insert(std::move(key)).second) return invalid("duplicate room recipient");
    // The verified record is copied out rather than the caller's recipient, in the order the
    // caller listed them.
    decision.authorized_recipients.push_back(it->second);
  }
  // Each seen key was found in the authorized map and counted once, so equal sizes mean equal
  // sets. With three authorized devices and two recipients, the sizes 2 and 3 differ and the
  // request is refused.
  if (seen.size() != authorized.size()) {
    return invalid("room recipient omission or stale member/device index");
  }
  // The hashes are moved only now, because the approval context was built from both and was in use
  // throughout the member loop.
  decision.policy_hash = std::move(*policy_hash);
  decision.governance_state_hash = std::move(*head_hash);
  decision.checkpoint_hash = std::move(bundle->checkpoint_hash);
  return decision;
}

}  // namespace moxary::security
