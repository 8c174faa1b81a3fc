// The security state map: a key-value map committed by a sparse Merkle tree of depth 256, whose
// root every checkpoint carries as `securityStateRoot`. A proof shows that a key holds a given
// value text, or nothing, under a root. Keys and the meaning of values belong to the admission
// verifier; here a value is only a text, hashed exactly as written.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objects/json_value.h"
#include "objects/security_error.h"
#include "objects/sha256.h"
#include "objects/text_list.h"

namespace moxary::security {

inline constexpr std::size_t kStateMapDepth = 256;
inline constexpr std::size_t kMaxStateKeyBytes = 512;
// Export text limits, checked before the proof text is read.
inline constexpr std::size_t kMaxStateProofText = 524288;
inline constexpr std::size_t kMaxStateRootText = 128;

inline constexpr std::string_view kStatePathLabel = "moxary-security-state-path-v1";
inline constexpr std::string_view kStateLeafDomain = "moxary-security-state-v1";
inline constexpr std::string_view kStateEmptyLeafLabel = "moxary-security-state-empty-leaf-v1";

inline constexpr std::string_view kStateProofKey = "security state proof key";
inline constexpr std::string_view kStateProofDepth = "security state proof depth";
inline constexpr std::string_view kStateProofRootMismatch = "security state proof root mismatch";

struct SecurityStateProof {
  std::string key;
  std::optional<std::string> value;  // empty: the proof says the key holds nothing
  TextList siblings;  // [0] beside the leaf (level 256) … [255] below the root

  friend bool operator==(const SecurityStateProof&, const SecurityStateProof&) = default;
};

// Record: `key`, `value` (optional, null when absent), `siblings`; undeclared keys refused.
bool read_field(const JsonValue& v, SecurityStateProof& out);
JsonValue write_record(const SecurityStateProof& proof);

// SHA-256(path label ‖ 0x00 ‖ key), read most significant bit of byte 0 first.
Sha256Digest state_path(std::string_view key);
// Bit i (0..255) of a path: 0 takes the left child below level i, 1 the right.
bool state_path_bit(const Sha256Digest& path, std::size_t i);

// The leaf hash of a present key: leaf_hash of canonical {"domain","key","value"}, the value as
// a JSON string. Fails with the canonical size error when that object is over the limit.
Result<Sha256Digest> state_leaf_digest(std::string_view key, std::string_view value);
Result<std::string> state_leaf(std::string_view key, std::string_view value);

// E[0] … E[256] as digests: E[256] the empty leaf, E[d] = node(E[d+1], E[d+1]); E[0] is the
// root of the empty map. Computed once; it never changes.
const std::array<Sha256Digest, kStateMapDepth + 1>& sparse_empty_digests();
// The same as base64url texts.
std::vector<std::string> sparse_empty_hashes();

// Order: key length (LimitExceeded), sibling count (LimitExceeded), leaf (canonical error),
// the 256 levels (a malformed sibling is InvalidObject), then the root, compared as text: a
// root not in its canonical 43-character form never matches.
Result<void> verify_security_state_proof(const SecurityStateProof& proof,
                                         std::string_view expected_root);

// Each proof's answer as verify_security_state_proof gives it, in input order; the climbs of
// several proofs share each node hash computation, so a batch costs less than one call each.
std::vector<Result<void>> verify_security_state_proofs(std::span<const SecurityStateProof> proofs,
                                                       std::string_view expected_root);

}  // namespace moxary::security
