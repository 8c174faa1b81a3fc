// When a device credential is active, and which credential a device signed with: the two rules
// every check of a device's signature rests on.
#pragma once

#include <cstdint>
#include <string_view>

#include "admission/identity_replay.h"
#include "objects/rfc3339.h"
#include "objects/security_error.h"

namespace moxary::security {

// Active at t: issued at or before t, t before its expiry, and t before its end (if any).
bool credential_active_at(const CredentialRecord& record, const Instant& t);

// The one credential of the signer device (a signed object's signerId names a device) active at
// t, the time the object claims, and not ended by an entry logged before `logged_at`, the log
// index of the signed object itself. None: "active signer credential missing"; more than one:
// "overlapping active device credentials". Callers compare its account and generation where
// they need to.
Result<const CredentialRecord*> credential_for_signature(const CredentialMap& credentials,
                                                         std::string_view signer_id,
                                                         const Instant& t, std::uint64_t logged_at);

}  // namespace moxary::security
