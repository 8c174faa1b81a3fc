#include "admission/approvals.h"

#include <set>
#include <utility>

#include "admission/den_governance.h"
#include "admission/device_credentials.h"
#include "admission/state_keys.h"
#include "cedar/policy_evaluation.h"
#include "objects/json_reader.h"

namespace moxary::security {
namespace {

constexpr std::string_view kIdentityAdmission = "den_identity_admission";
constexpr std::string_view kGenerationChange = "identity_generation_change";
constexpr std::string_view kMembershipMismatch = "current membership governance binding mismatch";
constexpr std::string_view kApprovalStale = "membership approval stale or substituted";
constexpr std::string_view kNotCausal = "approval checkpoint is not causally bound to its authority evidence";

SecurityError invalid(std::string_view detail) {
  return SecurityError::invalid_object(std::string(detail));
}

Result<Instant> parse_time(const std::string& text) {
  auto instant = parse_rfc3339(text);
  if (!instant) return invalid("invalid security timestamp");
  return *instant;
}

bool is_staff(std::string_view role) {
  return role == kRoleOwner || role == kRoleAdministrator || role == kRoleModerator;
}

bool has_admission_evidence(const CurrentMemberState& m) {
  return !m.admission_approval_hashes.empty() || m.admission_policy_hash ||
         m.admission_governance_hash || m.admission_event_hash || m.admission_action;
}

// Whether a device approval logged at `approval_log_index` is about this account's device: when
// it was logged, the device id named a logged credential of this account and of no other. An
// approval names a device by its id alone, so a device id taken up by another account later
// (or already shared then) does not carry the approval over.
bool approval_names_accounts_device(const CredentialMap& credentials, std::string_view device_id,
                                    std::string_view account_id, std::uint64_t approval_log_index) {
  bool own = false;
  for (const CredentialRecord* record : credentials.of_device(device_id)) {
    if (record->log_index >= approval_log_index) continue;
    if (record->credential.payload.account_id != account_id) return false;
    own = true;
  }
  return own;
}

// Member-level approval S of the grant A, strictly checked.
Result<void> verify_membership_approval(const LoggedEvidence& evidence, std::string_view den_id,
                                        const CurrentMemberState& m,
                                        const LoggedObject<DenGovernanceEvent>& grant,
                                        const Instant& occurred_at,
                                        const LoggedObject<SecurityPolicyEnvelope>& policy,
                                        std::string_view expected_action,
                                        AdmissionStrength strength, std::string_view approval_hash,
                                        const ApprovalCheckpoints& checkpoints,
                                        const CredentialMap& credentials) {
  auto found = evidence.approval(approval_hash);
  if (!found) return std::move(found).error();
  const LoggedObject<ApprovalStatement>& logged = **found;
  const ApprovalStatement& s = logged.object.payload;
  auto issued_at = parse_time(s.issued_at);
  if (!issued_at) return std::move(issued_at).error();
  auto expires_at = parse_time(s.expires_at);
  if (!expires_at) return std::move(expires_at).error();
  if (logged.log_index >= grant.log_index || s.subject_kind != "identity" ||
      s.subject_id != m.account_id || s.action != expected_action || s.scope_kind != "den" ||
      s.scope_id != den_id || s.policy_hash != *m.admission_policy_hash ||
      s.governance_state_hash != *m.admission_governance_hash ||
      compare_instants(*issued_at, occurred_at) > 0 ||
      compare_instants(*expires_at, occurred_at) <= 0) {
    return invalid(kApprovalStale);
  }
  auto approver = derived_member_before(evidence, den_id, s.signer_account_id,
                                        s.signer_identity_generation, logged.log_index);
  if (!approver) return std::move(approver).error();
  if (strength == AdmissionStrength::ModeratorApproval && !is_staff(approver->role)) {
    return invalid("membership approver role is invalid");
  }
  auto signer = credential_for_signature(credentials, s.signer_device_id, *issued_at, logged.log_index);
  if (!signer) return std::move(signer).error();
  const CredentialRecord& credential = **signer;
  if (credential.credential.payload.account_id != s.signer_account_id ||
      credential.credential.payload.identity_generation != s.signer_identity_generation) {
    return invalid("membership approval signer credential mismatch");
  }
  auto governance = evidence.governance_event(*m.admission_governance_hash);
  if (!governance) return std::move(governance).error();
  if (!credential.authorization) return invalid("approval signer authorization missing");
  if (auto ok = require_approval_checkpoint_causality(
          checkpoints, s, logged.log_index,
          {policy.log_index, (*governance)->log_index, credential.log_index,
           credential.authorization_log_index});
      !ok) {
    return ok;
  }
  return evidence.verify_logged_signature(logged, credential.credential.payload.signing_public_key);
}

// The index's string member `key`, if it is one.
const std::string* string_member(const JsonValue& object, std::string_view key) {
  for (const auto& member : object.as_object()) {
    if (member.key == key) return member.value.is_string() ? &member.value.as_string() : nullptr;
  }
  return nullptr;
}

// The approval keys of an index value, after its scope is checked.
Result<std::vector<std::string>> read_approval_index(const std::string& text,
                                                     const ApprovalContext& context,
                                                     std::string_view subject_kind,
                                                     std::string_view subject_id,
                                                     std::string_view action) {
  auto value = read_json(text, JsonReadMode::FreeValue);
  if (!value || !value->is_object()) return invalid("invalid current approval index");
  const std::pair<std::string_view, std::string_view> expected[] = {
      {"scopeKind", context.scope_kind}, {"scopeId", context.scope_id},
      {"subjectKind", subject_kind},     {"subjectId", subject_id},
      {"action", action}};
  for (const auto& [key, want] : expected) {
    const std::string* got = string_member(*value, key);
    if (got == nullptr || *got != want) return invalid("current approval index scope mismatch");
  }
  const JsonValue* keys = nullptr;
  for (const auto& member : value->as_object()) {
    if (member.key == "approvalKeys") keys = &member.value;
  }
  if (keys == nullptr || !keys->is_array()) return invalid("current approval index entries missing");
  std::vector<std::string> out;
  for (const auto& key : keys->as_array()) {
    if (!key.is_string()) return invalid("invalid current approval key");
    out.push_back(key.as_string());
  }
  if (out.size() > kMaxApprovals) {
    return SecurityError::limit_exceeded("current approval index");
  }
  return out;
}

}  // namespace

bool strength_requires_approval(AdmissionStrength strength) {
  return strength == AdmissionStrength::MemberApproval ||
         strength == AdmissionStrength::ModeratorApproval;
}

Result<void> verify_member_governance_and_admission(const LoggedEvidence& evidence,
                                                    std::string_view den_id,
                                                    const CurrentMemberState& m,
                                                    const ApprovalCheckpoints& checkpoints,
                                                    const CredentialMap& credentials) {
  auto current = evidence.governance_event(m.governance_event_hash);
  if (!current) return std::move(current).error();
  const DenGovernanceEvent& e = (*current)->object.payload;
  if (e.den_id != den_id || e.subject_account_id != m.account_id ||
      e.subject_identity_generation != m.identity_generation) {
    return invalid(kMembershipMismatch);
  }
  switch (e.action) {
    case GovernanceAction::MembershipRevocation:
      return invalid(kMembershipMismatch);
    case GovernanceAction::RoleRevocation:
      if (m.role != kRoleMember) return invalid(kMembershipMismatch);
      break;
    default:
      if (!e.role || *e.role != m.role) return invalid(kMembershipMismatch);
  }
  if (e.action == GovernanceAction::DenGenesis && e.role == kRoleOwner) {
    if (has_admission_evidence(m)) return invalid("Den genesis has unexpected admission evidence");
    return {};
  }

  if (!m.admission_event_hash) return invalid("membership admission event evidence missing");
  auto grant_found = evidence.governance_event(*m.admission_event_hash);
  if (!grant_found) return std::move(grant_found).error();
  const LoggedObject<DenGovernanceEvent>& grant = **grant_found;
  const DenGovernanceEvent& a = grant.object.payload;
  if (a.action != GovernanceAction::MembershipGrant || a.den_id != den_id ||
      a.subject_account_id != m.account_id || a.subject_identity_generation != m.identity_generation) {
    return invalid("membership admission event substitution");
  }
  if (!m.admission_policy_hash) return invalid("membership admission policy evidence missing");
  if (!m.admission_governance_hash) return invalid("membership admission governance evidence missing");
  if (a.prior_state_hash != *m.admission_governance_hash) {
    return invalid("membership admission governance replay");
  }

  auto policy_found = evidence.policy(*m.admission_policy_hash);
  if (!policy_found) return std::move(policy_found).error();
  const LoggedObject<SecurityPolicyEnvelope>& policy = **policy_found;
  const SecurityPolicyEnvelope& p = policy.object.payload;
  if (p.scope_kind != "den" || p.scope_id != den_id || p.cedar_policy != kDenPolicyTemplate ||
      policy.log_index >= grant.log_index) {
    return invalid("membership admission policy substitution");
  }
  auto activation = parse_time(p.activation_time);
  if (!activation) return std::move(activation).error();
  auto policy_signer =
      credential_for_signature(credentials, policy.object.signer_id, *activation, policy.log_index);
  if (!policy_signer) return std::move(policy_signer).error();
  const DeviceCredential& policy_credential = (*policy_signer)->credential.payload;
  auto owner = derived_member_before(evidence, den_id, p.signer_identity,
                                     policy_credential.identity_generation, policy.log_index);
  if (!owner) return std::move(owner).error();
  if (owner->role != kRoleOwner || policy_credential.account_id != p.signer_identity) {
    return invalid("membership admission policy signer is not current owner");
  }
  if (auto ok = evidence.verify_logged_signature(policy, policy_credential.signing_public_key); !ok) {
    return ok;
  }

  const bool changed =
      identity_changed_before(evidence, den_id, m.account_id, m.identity_generation, grant.log_index);
  const std::string_view expected_action = changed ? kGenerationChange : kIdentityAdmission;
  if (!m.admission_action || *m.admission_action != expected_action) {
    return invalid("membership admission action does not match identity generation history");
  }
  const AdmissionStrength strength =
      changed ? p.controls.identity_generation_change : p.controls.identity_admission;
  if (strength_requires_approval(strength) && m.admission_approval_hashes.empty()) {
    return invalid("required membership approval evidence missing");
  }
  if (m.admission_approval_hashes.size() > kMaxApprovals) {
    return SecurityError::limit_exceeded("membership approval evidence");
  }
  auto occurred_at = parse_time(a.occurred_at);
  if (!occurred_at) return std::move(occurred_at).error();
  std::set<std::string_view> seen;
  // Listed approvals are checked even when the strength needs none: a member state may not
  // carry a defective one. One valid approval meets the requirement; none is counted further.
  for (const auto& hash : m.admission_approval_hashes) {
    if (!seen.insert(hash).second) return invalid("membership approval replay");
    if (auto ok = verify_membership_approval(evidence, den_id, m, grant, *occurred_at, policy,
                                             expected_action, strength, hash, checkpoints,
                                             credentials);
        !ok) {
      return ok;
    }
  }
  return {};
}

Result<bool> current_approval_is_satisfied(const ApprovalContext& context,
                                           std::string_view subject_kind,
                                           std::string_view subject_id, std::string_view action,
                                           AdmissionStrength strength,
                                           std::string_view device_account_id) {
  if (!strength_requires_approval(strength)) return true;
  auto found = context.state.find(admission_index_state_key(context.scope_kind, context.scope_id,
                                                            subject_kind, subject_id, action));
  if (found.presence == VerifiedStateMap::Presence::NotProven) {
    return invalid("current approval index proof missing");
  }
  if (found.presence == VerifiedStateMap::Presence::ProvenAbsent) return false;
  auto keys = read_approval_index(*found.value, context, subject_kind, subject_id, action);
  if (!keys) return std::move(keys).error();

  std::set<std::string_view> seen_keys;
  std::set<std::string_view> approvers;
  for (const auto& key : *keys) {
    if (!seen_keys.insert(key).second) return invalid("duplicate current approval index entry");
    auto held = context.state.find(key);
    if (held.presence != VerifiedStateMap::Presence::Value) {
      return invalid("indexed current approval proof missing");
    }
    auto statement = read_state_value<SignedObject<ApprovalStatement>>(*held.value);
    if (!statement) return invalid("invalid current approval");
    const ApprovalStatement& s = statement->payload;
    // Statements about something else are not this subject's approvals: passed over.
    if (s.policy_hash != context.policy_hash || s.governance_state_hash != context.governance_head_hash ||
        s.subject_kind != subject_kind || s.subject_id != subject_id || s.action != action ||
        s.scope_kind != context.scope_kind || s.scope_id != context.scope_id) {
      continue;
    }
    auto expires_at = parse_time(s.expires_at);
    if (!expires_at) return std::move(expires_at).error();
    if (compare_instants(*expires_at, context.now) <= 0) continue;

    if (auto ok = context.evidence.require_logged(*held.value, kApprovalEntryType); !ok) return std::move(ok).error();
    auto hash = record_object_hash(s);
    if (!hash) return std::move(hash).error();
    auto logged = context.evidence.approval(*hash);
    if (!logged) return std::move(logged).error();
    const std::uint64_t log_index = (*logged)->log_index;
    // Another account's device of the same id: not this subject's approval.
    if (subject_kind == "device" &&
        !approval_names_accounts_device(context.credentials, subject_id, device_account_id, log_index)) {
      continue;
    }

    auto approver = derived_member_before(context.evidence, context.den_id, s.signer_account_id,
                                          s.signer_identity_generation, log_index);
    if (!approver) return std::move(approver).error();
    if (strength == AdmissionStrength::ModeratorApproval && !is_staff(approver->role)) continue;

    auto issued_at = parse_time(s.issued_at);
    if (!issued_at) return std::move(issued_at).error();
    auto signer = credential_for_signature(context.credentials, s.signer_device_id, *issued_at, log_index);
    if (!signer) return std::move(signer).error();
    const CredentialRecord& credential = **signer;
    if (credential.credential.payload.account_id != s.signer_account_id ||
        credential.credential.payload.identity_generation != s.signer_identity_generation) {
      continue;
    }
    auto policy = context.evidence.policy(context.policy_hash);
    if (!policy) return std::move(policy).error();
    auto head = context.evidence.governance_event(context.governance_head_hash);
    if (!head) return std::move(head).error();
    if (!credential.authorization) return invalid("approval signer authorization missing");
    if (auto ok = require_approval_checkpoint_causality(
            context.checkpoints, s, log_index,
            {(*policy)->log_index, (*head)->log_index, credential.log_index,
             credential.authorization_log_index});
        !ok) {
      return std::move(ok).error();
    }
    // The logged copy is the state value (same text), so its signature is the one to check.
    if (auto ok = context.evidence.verify_logged_signature(
            **logged, credential.credential.payload.signing_public_key);
        !ok) {
      return std::move(ok).error();
    }
    if (!approvers.insert(s.signer_account_id).second) return invalid("approval signer replay");
  }
  return !approvers.empty();
}

Result<void> require_approval_checkpoint_causality(const ApprovalCheckpoints& checkpoints,
                                                   const ApprovalStatement& approval,
                                                   std::uint64_t approval_log_index,
                                                   const ApprovalEvidenceIndexes& evidence) {
  auto it = checkpoints.find(approval.checkpoint_hash);
  if (it == checkpoints.end()) return invalid("approval checkpoint was not independently verified");
  const VerifiedApprovalCheckpoint& checkpoint = it->second;
  for (std::uint64_t index : {evidence.policy, evidence.governance_event, evidence.signer_credential,
                              evidence.signer_authorization}) {
    if (checkpoint.tree_size < index) return invalid(kNotCausal);
  }
  if (checkpoint.tree_size >= approval_log_index) return invalid(kNotCausal);
  auto published = parse_time(checkpoint.timestamp);
  if (!published) return std::move(published).error();
  auto issued_at = parse_time(approval.issued_at);
  if (!issued_at) return std::move(issued_at).error();
  if (compare_instants(*published, *issued_at) > 0) return invalid(kNotCausal);
  return {};
}

Result<std::uint64_t> verify_policy_from_scoped_history(
    const SignedObject<SecurityPolicyEnvelope>& policy, const LoggedEvidence& evidence,
    const CredentialMap& credentials, std::string_view den_id) {
  auto hash = record_object_hash(policy.payload);
  if (!hash) return std::move(hash).error();
  auto found = evidence.policy(*hash);
  if (!found) return std::move(found).error();
  const LoggedObject<SecurityPolicyEnvelope>& logged = **found;
  // The payloads hash alike; the signer and signature must be the logged ones too.
  if (!(logged.object == policy)) return invalid("policy log substitution");
  auto activation = parse_time(policy.payload.activation_time);
  if (!activation) return std::move(activation).error();
  auto signer = credential_for_signature(credentials, policy.signer_id, *activation, logged.log_index);
  if (!signer) return std::move(signer).error();
  const DeviceCredential& credential = (*signer)->credential.payload;
  auto owner = derived_member_before(evidence, den_id, policy.payload.signer_identity,
                                     credential.identity_generation, logged.log_index);
  if (!owner) return std::move(owner).error();
  if (owner->role != kRoleOwner || credential.account_id != policy.payload.signer_identity) {
    return invalid("policy signer was not owner at activation");
  }
  if (auto ok = evidence.verify_logged_signature(logged, credential.signing_public_key); !ok) {
    return std::move(ok).error();
  }
  return logged.log_index;
}

}  // namespace moxary::security
