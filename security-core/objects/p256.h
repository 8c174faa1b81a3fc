// ECDSA verification on NIST P-256 with SHA-256 over a payload's canonical JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "objects/json_value.h"
#include "objects/security_error.h"
#include "objects/sha256.h"

namespace moxary::security {

// Checks in this order; the first failure ends it:
//   1. public key text is strict base64url               else InvalidPublicKey
//   2. signature text is strict base64url                else InvalidSignature
//   3. key is a SEC1 P-256 point (33 or 65 bytes, on the curve)   else InvalidPublicKey
//   4. signature is 64 bytes r||s with 1 <= r, s < n     else InvalidSignature
//   5. canonical JSON of the payload                     else its error
//   6-7. ECDSA over SHA-256 of those bytes               else SignatureVerificationFailed
// High-S signatures are accepted.
Result<void> verify_p256(std::string_view public_key, std::string_view signature,
                         const JsonValue& payload);

// The same with the payload already in canonical bytes (step 5 done by the caller).
Result<void> verify_p256_canonical(std::string_view public_key, std::string_view signature,
                                   std::string_view canonical_bytes);

// The same with the SHA-256 of the canonical bytes already computed (steps 5 and the hashing
// done by the caller), for a caller that holds the payload's object hash anyway. The digest must
// be of exactly the canonical bytes the other entry points would hash.
Result<void> verify_p256_digest(std::string_view public_key, std::string_view signature,
                                const Sha256Digest& canonical_digest);

// Public keys that verify often get a precomputed table, kept across calls beside the
// verification memo: a key gets one on its kKeyTableUses-th verification (memo hits do not
// count), at most kKeyTableCapacity tables (about 18 KiB each) and kCountedKeyCapacity counted
// keys are kept, least recently used dropped. Switching the memo (set_verification_memo_enabled)
// forgets them all; while it is off no key is counted. Answers never depend on them.
inline constexpr std::uint32_t kKeyTableUses = 8;
inline constexpr std::size_t kKeyTableCapacity = 32;
inline constexpr std::size_t kCountedKeyCapacity = 4096;
void forget_p256_key_tables();

struct P256KeyTableStats {
  std::size_t tables_built = 0;          // since the tables were last forgotten
  std::size_t tabled_verifications = 0;  // verifications that used a table, the building one too
  std::size_t tables_held = 0;
};
P256KeyTableStats p256_key_table_stats();

// Whether bytes are a valid SEC1 P-256 public point (compressed or uncompressed).
bool is_p256_public_key(std::span<const std::uint8_t> sec1);

}  // namespace moxary::security
