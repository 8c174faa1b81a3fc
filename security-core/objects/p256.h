// ECDSA verification on NIST P-256 with SHA-256 over a payload's canonical JSON.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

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

// The signatures one call expects to verify, with their s values inverted together. Inverting s
// modulo n is about a twentieth of a verification, and one inversion (with a few
// multiplications for each value) serves a whole run of them. A run is inverted when one of its
// values is first needed, so a call whose verifications the memo answers inverts nothing. Only
// time changes: a prepared value has the digits a verification would compute for itself.
class P256SignatureBatch {
 public:
  // Values inverted together.
  static constexpr std::size_t kRun = 64;

  // Adds the s of a signature (base64url r||s) the call may verify; a signature that is not 64
  // bytes with 1 <= s < n is left out (its verification refuses it before s is used).
  void expect(std::string_view signature);

  // The prepared s (an opaque value for the verification), or nullptr when s was not expected.
  const void* prepared(const std::uint8_t* s);

  // Bytes of a prepared value.
  static std::size_t prepared_size();

  // Inversions done so far (one per run needed), and the runs of the values expected so far.
  std::size_t inversions() const { return inversions_; }
  std::size_t runs() const { return (values_.size() + kRun - 1) / kRun; }

 private:
  std::vector<std::array<std::uint8_t, 32>> values_;  // in the order expected
  std::vector<std::uint32_t> by_value_;  // positions ordered by value, made on the first need
  std::vector<std::uint8_t> prepared_;  // the prepared values, run by run
  std::vector<std::uint8_t> run_ready_;  // per run: 0 not yet, 1 ready, 2 failed
  std::size_t inversions_ = 0;
};

// s prepared alone, as a verification without a batch prepares it (for tests of the batch).
std::vector<std::uint8_t> p256_s_prepared_alone(const std::array<std::uint8_t, 32>& s);

// The same with the SHA-256 of the canonical bytes already computed (steps 5 and the hashing
// done by the caller), for a caller that holds the payload's object hash anyway. The digest must
// be of exactly the canonical bytes the other entry points would hash. `batch`, when given, may
// hold the signature's s prepared.
Result<void> verify_p256_digest(std::string_view public_key, std::string_view signature,
                                const Sha256Digest& canonical_digest,
                                P256SignatureBatch* batch = nullptr);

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
