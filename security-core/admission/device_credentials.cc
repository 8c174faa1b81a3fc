#include "admission/device_credentials.h"

namespace moxary::security {

bool credential_active_at(const CredentialRecord& record, const Instant& t) {
  return compare_instants(record.issued_at, t) <= 0 && compare_instants(t, record.expires_at) < 0 &&
         (!record.end || compare_instants(t, *record.end) < 0);
}

Result<const CredentialRecord*> credential_for_signature(const CredentialMap& credentials,
                                                         std::string_view signer_id,
                                                         const Instant& t, std::uint64_t logged_at) {
  const CredentialRecord* found = nullptr;
  for (const CredentialRecord* record : credentials.of_device(signer_id)) {
    if (!credential_active_at(*record, t)) continue;
    // Whatever time it claims, an object logged after its signer's end was signed too late.
    if (record->end_log_index && logged_at >= *record->end_log_index) continue;
    if (found != nullptr) {
      return SecurityError::invalid_object("overlapping active device credentials");
    }
    found = record;
  }
  if (found == nullptr) return SecurityError::invalid_object("active signer credential missing");
  return found;
}

}  // namespace moxary::security
