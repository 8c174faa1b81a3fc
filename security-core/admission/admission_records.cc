#include "admission/admission_records.h"

#include "objects/record_fields.h"

namespace moxary::security {

// The field tables, each in its record's declared order.

template <>
struct RecordFields<AdmissionLogEntry> : FieldsOf<AdmissionLogEntry> {
  static constexpr auto table = field_table(required("logIndex", &R::log_index),
      required("objectHash", &R::object_hash), required("entryType", &R::entry_type),
      required("canonicalEntry", &R::canonical_entry), required("leafHash", &R::leaf_hash),
      required("proof", &R::proof));
};

template <>
struct RecordFields<AdmissionPolicyClaim> : FieldsOf<AdmissionPolicyClaim> {
  static constexpr auto table = field_table(required("policyHash", &R::policy_hash),
      required("policy", &R::policy), required("state", &R::state),
      required("logIndex", &R::log_index));
};

template <>
struct RecordFields<AdmissionRecipient> : FieldsOf<AdmissionRecipient> {
  static constexpr auto table = field_table(required("accountId", &R::account_id),
      required("deviceId", &R::device_id), required("displayName", &R::display_name),
      required("encryptionPublicKey", &R::encryption_public_key),
      required("signingPublicKey", &R::signing_public_key),
      required("hasEnvelope", &R::has_envelope), required("approvalPolicy", &R::approval_policy));
};

template <>
struct RecordFields<DirectAdmissionRecipient> : FieldsOf<DirectAdmissionRecipient> {
  static constexpr auto table = field_table(required("accountId", &R::account_id),
      required("deviceId", &R::device_id), required("username", &R::username),
      required("discriminator", &R::discriminator),
      required("encryptionPublicKey", &R::encryption_public_key),
      required("signingPublicKey", &R::signing_public_key),
      required("hasEnvelope", &R::has_envelope), required("approvalPolicy", &R::approval_policy));
};

template <>
struct RecordFields<VerifiedApprovalCheckpoint> : FieldsOf<VerifiedApprovalCheckpoint> {
  static constexpr auto table = field_table(required("checkpointHash", &R::checkpoint_hash),
      required("treeSize", &R::tree_size), required("timestamp", &R::timestamp),
      required("manifestGeneration", &R::manifest_generation),
      required("manifestHash", &R::manifest_hash));
};

template <>
struct RecordFields<RoomAdmissionInput> : FieldsOf<RoomAdmissionInput> {
  static constexpr auto table = field_table(required("denId", &R::den_id),
      required("roomId", &R::room_id), required("expectedKeyVersion", &R::expected_key_version),
      required("generatedAt", &R::generated_at), required("checkpoint", &R::checkpoint),
      required("pinnedCheckpoint", &R::pinned_checkpoint),
      required("consistencyProof", &R::consistency_proof), required("logEntries", &R::log_entries),
      required("stateProofs", &R::state_proofs), required("policy", &R::policy),
      required("recipients", &R::recipients),
      required("verifiedApprovalCheckpoints", &R::verified_approval_checkpoints),
      required("expectedCheckpointHash", &R::expected_checkpoint_hash), required("now", &R::now));
};

template <>
struct RecordFields<DirectAdmissionInput> : FieldsOf<DirectAdmissionInput> {
  static constexpr auto table = field_table(required("conversationId", &R::conversation_id),
      required("expectedAccountIds", &R::expected_account_ids),
      required("generatedAt", &R::generated_at), required("checkpoint", &R::checkpoint),
      required("pinnedCheckpoint", &R::pinned_checkpoint),
      required("consistencyProof", &R::consistency_proof), required("logEntries", &R::log_entries),
      required("stateProofs", &R::state_proofs), required("recipients", &R::recipients),
      required("expectedCheckpointHash", &R::expected_checkpoint_hash), required("now", &R::now));
};

// The decisions and their recipients are only written, as text (write_decision_json).

template <>
struct RecordFields<VerifiedAdmissionRecipient> : FieldsOf<VerifiedAdmissionRecipient> {
  static constexpr auto table = field_table(required("accountId", &R::account_id),
      required("identityGeneration", &R::identity_generation), required("deviceId", &R::device_id),
      required("encryptionPublicKey", &R::encryption_public_key),
      required("signingPublicKey", &R::signing_public_key),
      required("credentialHash", &R::credential_hash));
};

template <>
struct RecordFields<RoomAdmissionDecision> : FieldsOf<RoomAdmissionDecision> {
  static constexpr auto table = field_table(required("policyHash", &R::policy_hash),
      required("governanceStateHash", &R::governance_state_hash),
      required("checkpointHash", &R::checkpoint_hash),
      required("authorizedRecipients", &R::authorized_recipients));
};

template <>
struct RecordFields<DirectAdmissionDecision> : FieldsOf<DirectAdmissionDecision> {
  static constexpr auto table = field_table(required("checkpointHash", &R::checkpoint_hash),
      required("authorizedRecipients", &R::authorized_recipients));
};

bool read_field(const JsonValue& v, AdmissionLogEntry& r) { return read_record(v, r); }
bool read_field(const JsonValue& v, AdmissionPolicyClaim& r) { return read_record(v, r); }
bool read_field(const JsonValue& v, AdmissionRecipient& r) { return read_record(v, r); }
bool read_field(const JsonValue& v, DirectAdmissionRecipient& r) { return read_record(v, r); }
bool read_field(const JsonValue& v, VerifiedApprovalCheckpoint& r) { return read_record(v, r); }
bool read_field(const JsonValue& v, RoomAdmissionInput& r) { return read_record(v, r); }
bool read_field(const JsonValue& v, DirectAdmissionInput& r) { return read_record(v, r); }

JsonValue write_record(const AdmissionLogEntry& r) { return write_fields(r); }
JsonValue write_record(const AdmissionPolicyClaim& r) { return write_fields(r); }
JsonValue write_record(const AdmissionRecipient& r) { return write_fields(r); }
JsonValue write_record(const DirectAdmissionRecipient& r) { return write_fields(r); }
JsonValue write_record(const VerifiedApprovalCheckpoint& r) { return write_fields(r); }
JsonValue write_record(const RoomAdmissionInput& r) { return write_fields(r); }
JsonValue write_record(const DirectAdmissionInput& r) { return write_fields(r); }

std::string write_decision_json(const RoomAdmissionDecision& d) {
  std::string out;
  append_fields_text(out, d);
  return out;
}

std::string write_decision_json(const DirectAdmissionDecision& d) {
  std::string out;
  append_fields_text(out, d);
  return out;
}

}  // namespace moxary::security
