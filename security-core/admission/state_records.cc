#include "admission/state_records.h"

#include "objects/record_fields.h"

namespace moxary::security {

// The field tables, each in its record's declared order. Lists the service may leave out read
// as empty when absent (absent_as_empty); the two open records pass over keys they do not name.

template <>
struct RecordFields<CurrentAuthorizationLink> : FieldsOf<CurrentAuthorizationLink> {
  static constexpr auto table = field_table(required("credentialHash", &R::credential_hash),
      required("credential", &R::credential), required("authorization", &R::authorization),
      required("authorizationPublicKey", &R::authorization_public_key));
};

template <>
struct RecordFields<CurrentDeviceState> : FieldsOf<CurrentDeviceState> {
  static constexpr auto table = field_table(required("credentialHash", &R::credential_hash),
      required("credential", &R::credential), required("authorization", &R::authorization),
      required("authorizationPublicKey", &R::authorization_public_key),
      absent_as_empty("authorizationChain", &R::authorization_chain),
      optional("revocation", &R::revocation));
};

template <>
struct RecordFields<CurrentDeviceIndexEntry> : FieldsOf<CurrentDeviceIndexEntry> {
  static constexpr auto table = field_table(required("deviceId", &R::device_id),
      required("credentialHash", &R::credential_hash));
};

template <>
struct RecordFields<CurrentDeviceIndex> : FieldsOf<CurrentDeviceIndex> {
  static constexpr auto table = field_table(required("accountId", &R::account_id),
      required("devices", &R::devices));
};

template <>
struct RecordFields<CurrentMemberState> : FieldsOf<CurrentMemberState> {
  static constexpr auto table = field_table(required("accountId", &R::account_id),
      required("identityGeneration", &R::identity_generation), required("role", &R::role),
      required("governanceEventHash", &R::governance_event_hash),
      absent_as_empty("admissionApprovalHashes", &R::admission_approval_hashes),
      optional("admissionPolicyHash", &R::admission_policy_hash),
      optional("admissionGovernanceHash", &R::admission_governance_hash),
      optional("admissionEventHash", &R::admission_event_hash),
      optional("admissionAction", &R::admission_action));
};

template <>
struct RecordFields<CurrentMemberIndex> : FieldsOf<CurrentMemberIndex> {
  static constexpr auto table = field_table(required("denId", &R::den_id),
      required("accounts", &R::accounts));
};

template <>
struct RecordFields<CurrentApprovalIndex> : FieldsOf<CurrentApprovalIndex> {
  static constexpr auto table = open_field_table(required("scopeKind", &R::scope_kind),
      required("scopeId", &R::scope_id), required("subjectKind", &R::subject_kind),
      required("subjectId", &R::subject_id), required("action", &R::action),
      required("approvalKeys", &R::approval_keys));
};

template <>
struct RecordFields<DirectSecurityBinding> : FieldsOf<DirectSecurityBinding> {
  static constexpr auto table = open_field_table(optional("establishment", &R::establishment),
      optional("acceptance", &R::acceptance));
};

bool read_field(const JsonValue& v, CurrentAuthorizationLink& r) { return read_record(v, r); }
bool read_field(const JsonValue& v, CurrentDeviceState& r) { return read_record(v, r); }
bool read_field(const JsonValue& v, CurrentDeviceIndexEntry& r) { return read_record(v, r); }
bool read_field(const JsonValue& v, CurrentDeviceIndex& r) { return read_record(v, r); }
bool read_field(const JsonValue& v, CurrentMemberState& r) { return read_record(v, r); }
bool read_field(const JsonValue& v, CurrentMemberIndex& r) { return read_record(v, r); }
bool read_field(const JsonValue& v, CurrentApprovalIndex& r) { return read_record(v, r); }
bool read_field(const JsonValue& v, DirectSecurityBinding& r) { return read_record(v, r); }

JsonValue write_record(const CurrentAuthorizationLink& r) { return write_fields(r); }
JsonValue write_record(const CurrentDeviceState& r) { return write_fields(r); }
JsonValue write_record(const CurrentDeviceIndexEntry& r) { return write_fields(r); }
JsonValue write_record(const CurrentDeviceIndex& r) { return write_fields(r); }
JsonValue write_record(const CurrentMemberState& r) { return write_fields(r); }
JsonValue write_record(const CurrentMemberIndex& r) { return write_fields(r); }
JsonValue write_record(const CurrentApprovalIndex& r) { return write_fields(r); }
JsonValue write_record(const DirectSecurityBinding& r) { return write_fields(r); }

}  // namespace moxary::security
