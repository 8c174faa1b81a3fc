// The signed payload records of accounts, devices, Den governance, approvals, room bindings and
// direct conversations. Their JSON form is what is signed, hashed and logged, so it is exact:
// camelCase keys as below, undeclared / repeated / missing keys refused, integer widths
// enforced, enumerations by their exact (case-sensitive) names. Writers emit every declared key
// in declaration order, absent optionals as null, so the canonical form never depends on how
// the text was written.
//
// Each record R has:
//   bool read_field(const JsonValue&, R&);   // from a value read in record mode
//   JsonValue write_record(const R&);
//   kEntryType<R>                            // its log entry type, where it is logged
// and the generic helpers of signed_object.h (read_record_from_text, record_object_hash,
// verify_signed_object). read_field and write_record both follow the record's one field table
// (security_records.cc, record_fields.h). SecurityPolicyEnvelope and PolicyControls live in
// policy_envelope.h; this header gives them the same overloads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "objects/json_value.h"
#include "objects/policy_envelope.h"
#include "objects/signed_object.h"

namespace moxary::security {

inline constexpr std::uint16_t kRecordVersion = 1;
inline constexpr std::uint32_t kProtocolEpoch = 2;

enum class GovernanceAction : std::uint8_t {
  DenGenesis,
  MembershipGrant,
  MembershipRevocation,
  RoleGrant,
  RoleRevocation,
};

enum class AuthorizationKind : std::uint8_t {
  AccountIdentity,
  ExistingDevice,
  RecoveryAuthority,
};

std::string_view governance_action_name(GovernanceAction a);
std::optional<GovernanceAction> parse_governance_action(std::string_view name);
std::string_view authorization_kind_name(AuthorizationKind k);
std::optional<AuthorizationKind> parse_authorization_kind(std::string_view name);
// Enumeration fields: a string naming one of the values, else the record does not read.
bool read_field(const JsonValue& v, GovernanceAction& out);
bool read_field(const JsonValue& v, AuthorizationKind& out);

struct AccountIdentityGenesis {
  std::uint16_t version = kRecordVersion;
  std::uint32_t protocol_epoch = kProtocolEpoch;
  std::string account_id;
  std::uint32_t generation = 1;
  std::string signing_public_key;
  std::string created_at;
  std::string nonce;
  friend bool operator==(const AccountIdentityGenesis&, const AccountIdentityGenesis&) = default;
};

struct IdentityRecovery {
  std::uint16_t version = kRecordVersion;
  std::uint32_t protocol_epoch = kProtocolEpoch;
  std::string account_id;
  std::uint32_t previous_generation = 0;
  std::uint32_t new_generation = 0;
  std::string new_signing_public_key;
  std::string recovered_at;
  std::string nonce;
  friend bool operator==(const IdentityRecovery&, const IdentityRecovery&) = default;
};

struct DeviceCredential {
  std::uint16_t version = kRecordVersion;
  std::uint32_t protocol_epoch = kProtocolEpoch;
  std::string account_id;
  std::uint32_t identity_generation = 1;
  std::string device_id;
  std::string encryption_public_key;
  std::string signing_public_key;
  std::string issued_at;
  std::string expires_at;
  std::vector<std::string> capabilities;
  std::string nonce;
  friend bool operator==(const DeviceCredential&, const DeviceCredential&) = default;
};

struct DeviceAuthorization {
  std::uint16_t version = kRecordVersion;
  std::uint32_t protocol_epoch = kProtocolEpoch;
  std::string credential_hash;
  AuthorizationKind authorizer_kind = AuthorizationKind::AccountIdentity;
  std::string authorizer_id;
  std::optional<std::string> authorizer_credential_hash;  // for ExistingDevice
  friend bool operator==(const DeviceAuthorization&, const DeviceAuthorization&) = default;
};

struct DeviceRevocation {
  std::uint16_t version = kRecordVersion;
  std::uint32_t protocol_epoch = kProtocolEpoch;
  std::string account_id;
  std::uint32_t identity_generation = 1;
  std::string device_id;
  std::string credential_hash;
  std::string revoked_at;
  std::string reason;
  std::string nonce;
  friend bool operator==(const DeviceRevocation&, const DeviceRevocation&) = default;
};

// The prior state hash of a Den's first governance event.
inline constexpr std::string_view kDenGovernanceGenesisLabel = "moxary-den-governance-genesis-v1";

struct DenGovernanceEvent {
  std::uint16_t version = kRecordVersion;
  std::uint32_t protocol_epoch = kProtocolEpoch;
  std::string den_id;
  std::uint64_t sequence = 1;
  GovernanceAction action = GovernanceAction::DenGenesis;
  std::string subject_account_id;
  std::uint32_t subject_identity_generation = 1;
  std::optional<std::string> role;
  std::optional<std::string> display_name;
  std::string prior_state_hash;
  std::string occurred_at;
  std::string nonce;
  friend bool operator==(const DenGovernanceEvent&, const DenGovernanceEvent&) = default;
};

struct ApprovalStatement {
  std::uint16_t version = kRecordVersion;
  std::uint32_t protocol_epoch = kProtocolEpoch;
  std::string signer_account_id;
  std::uint32_t signer_identity_generation = 1;
  std::string signer_device_id;
  std::string subject_kind;  // "identity" or "device"
  std::string subject_id;
  std::string action;
  std::string scope_kind;
  std::string scope_id;
  std::string policy_hash;
  std::string governance_state_hash;
  std::string checkpoint_hash;
  std::string issued_at;
  std::string expires_at;
  std::string nonce;
  friend bool operator==(const ApprovalStatement&, const ApprovalStatement&) = default;
};

struct RoomSecurityBinding {
  std::uint16_t version = kRecordVersion;
  std::uint32_t protocol_epoch = kProtocolEpoch;
  std::string room_id;
  std::string den_id;
  std::uint32_t key_version = 1;
  std::string governance_state_hash;
  std::optional<std::string> prior_binding_hash;
  std::string bound_at;
  std::string nonce;
  friend bool operator==(const RoomSecurityBinding&, const RoomSecurityBinding&) = default;
};

struct DirectConversationEstablishment {
  std::uint16_t version = kRecordVersion;
  std::uint32_t protocol_epoch = kProtocolEpoch;
  std::string conversation_id;
  std::vector<std::string> participant_account_ids;
  std::vector<std::uint32_t> participant_identity_generations;
  std::string established_at;
  std::string nonce;
  friend bool operator==(const DirectConversationEstablishment&,
                         const DirectConversationEstablishment&) = default;
};

struct DirectConversationAcceptance {
  std::uint16_t version = kRecordVersion;
  std::uint32_t protocol_epoch = kProtocolEpoch;
  std::string conversation_id;
  std::string establishment_hash;
  std::vector<std::string> participant_account_ids;
  std::vector<std::uint32_t> participant_identity_generations;
  std::string accepted_at;
  std::string nonce;
  friend bool operator==(const DirectConversationAcceptance&,
                         const DirectConversationAcceptance&) = default;
};

bool read_field(const JsonValue& v, AccountIdentityGenesis& out);
bool read_field(const JsonValue& v, IdentityRecovery& out);
bool read_field(const JsonValue& v, DeviceCredential& out);
bool read_field(const JsonValue& v, DeviceAuthorization& out);
bool read_field(const JsonValue& v, DeviceRevocation& out);
bool read_field(const JsonValue& v, DenGovernanceEvent& out);
bool read_field(const JsonValue& v, ApprovalStatement& out);
bool read_field(const JsonValue& v, RoomSecurityBinding& out);
bool read_field(const JsonValue& v, SecurityPolicyEnvelope& out);
bool read_field(const JsonValue& v, PolicyControls& out);
bool read_field(const JsonValue& v, DirectConversationEstablishment& out);
bool read_field(const JsonValue& v, DirectConversationAcceptance& out);

JsonValue write_record(const AccountIdentityGenesis& r);
JsonValue write_record(const IdentityRecovery& r);
JsonValue write_record(const DeviceCredential& r);
JsonValue write_record(const DeviceAuthorization& r);
JsonValue write_record(const DeviceRevocation& r);
JsonValue write_record(const DenGovernanceEvent& r);
JsonValue write_record(const ApprovalStatement& r);
JsonValue write_record(const RoomSecurityBinding& r);
JsonValue write_record(const SecurityPolicyEnvelope& r);
JsonValue write_record(const PolicyControls& r);
JsonValue write_record(const DirectConversationEstablishment& r);
JsonValue write_record(const DirectConversationAcceptance& r);

// Log entry types of the logged records (the direct-conversation records are not logged).
template <class R>
inline constexpr std::string_view kEntryType = {};
template <> inline constexpr std::string_view kEntryType<AccountIdentityGenesis> = "account_identity_genesis";
template <> inline constexpr std::string_view kEntryType<IdentityRecovery> = "identity_recovery";
template <> inline constexpr std::string_view kEntryType<DeviceCredential> = "device_credential";
template <> inline constexpr std::string_view kEntryType<DeviceAuthorization> = "device_authorization";
template <> inline constexpr std::string_view kEntryType<DeviceRevocation> = "device_revocation";
template <> inline constexpr std::string_view kEntryType<DenGovernanceEvent> = "den_governance_event";
template <> inline constexpr std::string_view kEntryType<ApprovalStatement> = "security_approval";
template <> inline constexpr std::string_view kEntryType<RoomSecurityBinding> = "room_security_binding";
template <> inline constexpr std::string_view kEntryType<SecurityPolicyEnvelope> = "security_policy_version";

}  // namespace moxary::security
