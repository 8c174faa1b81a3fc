#include "objects/security_records.h"

#include "objects/record_fields.h"

namespace moxary::security {
namespace {

constexpr std::string_view kGovernanceActionNames[] = {
    "den_genesis", "membership_grant", "membership_revocation", "role_grant", "role_revocation"};
constexpr std::string_view kAuthorizationKindNames[] = {"account_identity", "existing_device",
                                                        "recovery_authority"};

template <class E, std::size_t N>
std::optional<E> parse_name(const std::string_view (&names)[N], std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Every record here opens with `version` and `protocolEpoch`, then its own fields.
template <class First, class... Rest>
constexpr auto versioned_table(First first, Rest... rest) {
  using R = typename First::Record;
  return field_table(required("version", &R::version),
                     required("protocolEpoch", &R::protocol_epoch), first, rest...);
}

}  // namespace

std::string_view governance_action_name(GovernanceAction a) {
  return kGovernanceActionNames[static_cast<std::size_t>(a)];
}
std::optional<GovernanceAction> parse_governance_action(std::string_view name) {
  return parse_name<GovernanceAction>(kGovernanceActionNames, name);
}
std::string_view authorization_kind_name(AuthorizationKind k) {
  return kAuthorizationKindNames[static_cast<std::size_t>(k)];
}
std::optional<AuthorizationKind> parse_authorization_kind(std::string_view name) {
  return parse_name<AuthorizationKind>(kAuthorizationKindNames, name);
}

bool read_field(const JsonValue& v, GovernanceAction& out) {
  if (!v.is_string()) return false;
  const auto a = parse_governance_action(v.as_string());
  if (a) out = *a;
  return a.has_value();
}

bool read_field(const JsonValue& v, AuthorizationKind& out) {
  if (!v.is_string()) return false;
  const auto k = parse_authorization_kind(v.as_string());
  if (k) out = *k;
  return k.has_value();
}

// The field tables, each in its record's declared order.

template <>
struct RecordFields<AccountIdentityGenesis> : FieldsOf<AccountIdentityGenesis> {
  static constexpr auto table = versioned_table(required("accountId", &R::account_id),
      required("generation", &R::generation), required("signingPublicKey", &R::signing_public_key),
      required("createdAt", &R::created_at), required("nonce", &R::nonce));
};

template <>
struct RecordFields<IdentityRecovery> : FieldsOf<IdentityRecovery> {
  static constexpr auto table = versioned_table(required("accountId", &R::account_id),
      required("previousGeneration", &R::previous_generation),
      required("newGeneration", &R::new_generation),
      required("newSigningPublicKey", &R::new_signing_public_key),
      required("recoveredAt", &R::recovered_at), required("nonce", &R::nonce));
};

template <>
struct RecordFields<DeviceCredential> : FieldsOf<DeviceCredential> {
  static constexpr auto table = versioned_table(required("accountId", &R::account_id),
      required("identityGeneration", &R::identity_generation), required("deviceId", &R::device_id),
      required("encryptionPublicKey", &R::encryption_public_key),
      required("signingPublicKey", &R::signing_public_key), required("issuedAt", &R::issued_at),
      required("expiresAt", &R::expires_at), required("capabilities", &R::capabilities),
      required("nonce", &R::nonce));
};

template <>
struct RecordFields<DeviceAuthorization> : FieldsOf<DeviceAuthorization> {
  static constexpr auto table = versioned_table(required("credentialHash", &R::credential_hash),
      enumeration("authorizerKind", &R::authorizer_kind, kAuthorizationKindNames),
      required("authorizerId", &R::authorizer_id),
      optional("authorizerCredentialHash", &R::authorizer_credential_hash));
};

template <>
struct RecordFields<DeviceRevocation> : FieldsOf<DeviceRevocation> {
  static constexpr auto table = versioned_table(required("accountId", &R::account_id),
      required("identityGeneration", &R::identity_generation), required("deviceId", &R::device_id),
      required("credentialHash", &R::credential_hash), required("revokedAt", &R::revoked_at),
      required("reason", &R::reason), required("nonce", &R::nonce));
};

template <>
struct RecordFields<DenGovernanceEvent> : FieldsOf<DenGovernanceEvent> {
  static constexpr auto table = versioned_table(required("denId", &R::den_id),
      required("sequence", &R::sequence), enumeration("action", &R::action, kGovernanceActionNames),
      required("subjectAccountId", &R::subject_account_id),
      required("subjectIdentityGeneration", &R::subject_identity_generation),
      optional("role", &R::role), optional("displayName", &R::display_name),
      required("priorStateHash", &R::prior_state_hash), required("occurredAt", &R::occurred_at),
      required("nonce", &R::nonce));
};

template <>
struct RecordFields<ApprovalStatement> : FieldsOf<ApprovalStatement> {
  static constexpr auto table = versioned_table(required("signerAccountId", &R::signer_account_id),
      required("signerIdentityGeneration", &R::signer_identity_generation),
      required("signerDeviceId", &R::signer_device_id), required("subjectKind", &R::subject_kind),
      required("subjectId", &R::subject_id), required("action", &R::action),
      required("scopeKind", &R::scope_kind), required("scopeId", &R::scope_id),
      required("policyHash", &R::policy_hash),
      required("governanceStateHash", &R::governance_state_hash),
      required("checkpointHash", &R::checkpoint_hash), required("issuedAt", &R::issued_at),
      required("expiresAt", &R::expires_at), required("nonce", &R::nonce));
};

template <>
struct RecordFields<RoomSecurityBinding> : FieldsOf<RoomSecurityBinding> {
  static constexpr auto table = versioned_table(required("roomId", &R::room_id),
      required("denId", &R::den_id), required("keyVersion", &R::key_version),
      required("governanceStateHash", &R::governance_state_hash),
      optional("priorBindingHash", &R::prior_binding_hash), required("boundAt", &R::bound_at),
      required("nonce", &R::nonce));
};

template <>
struct RecordFields<DirectConversationEstablishment> : FieldsOf<DirectConversationEstablishment> {
  static constexpr auto table = versioned_table(required("conversationId", &R::conversation_id),
      required("participantAccountIds", &R::participant_account_ids),
      required("participantIdentityGenerations", &R::participant_identity_generations),
      required("establishedAt", &R::established_at), required("nonce", &R::nonce));
};

template <>
struct RecordFields<DirectConversationAcceptance> : FieldsOf<DirectConversationAcceptance> {
  static constexpr auto table = versioned_table(required("conversationId", &R::conversation_id),
      required("establishmentHash", &R::establishment_hash),
      required("participantAccountIds", &R::participant_account_ids),
      required("participantIdentityGenerations", &R::participant_identity_generations),
      required("acceptedAt", &R::accepted_at), required("nonce", &R::nonce));
};

bool read_field(const JsonValue& v, AccountIdentityGenesis& r) { return read_record(v, r); }
bool read_field(const JsonValue& v, IdentityRecovery& r) { return read_record(v, r); }
bool read_field(const JsonValue& v, DeviceCredential& r) { return read_record(v, r); }
bool read_field(const JsonValue& v, DeviceAuthorization& r) { return read_record(v, r); }
bool read_field(const JsonValue& v, DeviceRevocation& r) { return read_record(v, r); }
bool read_field(const JsonValue& v, DenGovernanceEvent& r) { return read_record(v, r); }
bool read_field(const JsonValue& v, ApprovalStatement& r) { return read_record(v, r); }
bool read_field(const JsonValue& v, RoomSecurityBinding& r) { return read_record(v, r); }
bool read_field(const JsonValue& v, DirectConversationEstablishment& r) { return read_record(v, r); }
bool read_field(const JsonValue& v, DirectConversationAcceptance& r) { return read_record(v, r); }

JsonValue write_record(const AccountIdentityGenesis& r) { return write_fields(r); }
JsonValue write_record(const IdentityRecovery& r) { return write_fields(r); }
JsonValue write_record(const DeviceCredential& r) { return write_fields(r); }
JsonValue write_record(const DeviceAuthorization& r) { return write_fields(r); }
JsonValue write_record(const DeviceRevocation& r) { return write_fields(r); }
JsonValue write_record(const DenGovernanceEvent& r) { return write_fields(r); }
JsonValue write_record(const ApprovalStatement& r) { return write_fields(r); }
JsonValue write_record(const RoomSecurityBinding& r) { return write_fields(r); }
JsonValue write_record(const DirectConversationEstablishment& r) { return write_fields(r); }
JsonValue write_record(const DirectConversationAcceptance& r) { return write_fields(r); }

// The policy records keep their own readers and writers (policy_envelope.h).
bool read_field(const JsonValue& v, SecurityPolicyEnvelope& out) {
  auto r = read_security_policy_envelope(v);
  if (r) out = std::move(*r);
  return r.ok();
}

bool read_field(const JsonValue& v, PolicyControls& out) {
  auto r = read_policy_controls(v);
  if (r) out = *r;
  return r.ok();
}

JsonValue write_record(const SecurityPolicyEnvelope& r) { return write_security_policy_envelope(r); }
JsonValue write_record(const PolicyControls& r) { return write_policy_controls(r); }

}  // namespace moxary::security
