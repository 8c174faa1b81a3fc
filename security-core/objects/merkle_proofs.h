// Merkle hashes of the transparency log (RFC 9162 tree shape) and the two proofs over them:
// inclusion of a leaf under a root, and consistency of an earlier root with a later one.
//
// Hashes travel as strict base64url of 32 bytes (43 characters). Every failure is
// InvalidObject ("invalid_object" at the boundary); the messages name the check that failed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "objects/json_value.h"
#include "objects/security_error.h"
#include "objects/sha256.h"
#include "objects/text_list.h"

namespace moxary::security {

// The longest audit path either proof accepts; it bounds a check to 64 (128) node hashes.
inline constexpr std::size_t kMaxAuditPath = 64;

inline constexpr std::string_view kMalformedMerkleHash = "malformed Merkle hash";
inline constexpr std::string_view kInvalidInclusionBounds = "invalid inclusion proof bounds";
inline constexpr std::string_view kInvalidInclusionProof = "invalid inclusion proof";
inline constexpr std::string_view kInvalidConsistencyBounds = "invalid consistency proof bounds";
inline constexpr std::string_view kInconsistentEqualSizeRoots = "inconsistent equal-size roots";
inline constexpr std::string_view kConsistencyIncomplete = "consistency proof is incomplete";
inline constexpr std::string_view kConsistencyOversized = "consistency proof is oversized";
inline constexpr std::string_view kInvalidConsistencyProof = "invalid consistency proof";

struct InclusionProof {
  std::uint64_t leaf_index = 0;
  std::uint64_t tree_size = 0;
  TextList audit_path;  // siblings from the leaf upwards

  friend bool operator==(const InclusionProof&, const InclusionProof&) = default;
};

struct ConsistencyProof {
  std::uint64_t first_size = 0;
  std::uint64_t second_size = 0;
  TextList audit_path;

  friend bool operator==(const ConsistencyProof&, const ConsistencyProof&) = default;
};

// Records: keys `leafIndex`, `treeSize`, `auditPath` / `firstSize`, `secondSize`, `auditPath`;
// undeclared or repeated keys are refused.
bool read_field(const JsonValue& v, InclusionProof& out);
bool read_field(const JsonValue& v, ConsistencyProof& out);
JsonValue write_record(const InclusionProof& proof);
JsonValue write_record(const ConsistencyProof& proof);

// SHA-256(0x00 ‖ leaf bytes) and SHA-256(0x01 ‖ left ‖ right).
Sha256Digest leaf_hash_digest(std::string_view leaf_bytes);
Sha256Digest node_hash_digest(const Sha256Digest& left, const Sha256Digest& right);

// The same as base64url text. node_hash checks the left text first.
std::string leaf_hash(std::string_view leaf_bytes);
Result<std::string> node_hash(std::string_view left, std::string_view right);

// The 32 bytes of a hash text, or nothing when it is not strict base64url of exactly 32 bytes.
std::optional<Sha256Digest> decode_merkle_hash(std::string_view text);

// RFC 9162 §2.1.3.2. Order: leaf hash, root, bounds, then the walk (each path element decoded
// as it is reached).
Result<void> verify_inclusion(std::string_view leaf_hash_text, const InclusionProof& proof,
                              std::string_view expected_root);

// Node hashes shared by the inclusion proofs of many leaves of one tree: their paths meet, so
// the 830 proofs of a realistic admission input hash about 8,300 nodes of which about 830
// differ. Keyed by the two exact children, so no answer depends on what it holds; an ordered
// map of at most kMaxNodes nodes (about 1 MiB), so chosen hashes can neither slow a lookup down
// nor grow it further (past that, nodes are hashed and not kept).
class MerkleNodeCache {
 public:
  static constexpr std::size_t kMaxNodes = 8192;
  Sha256Digest node(const Sha256Digest& left, const Sha256Digest& right);

 private:
  std::map<std::array<std::uint8_t, 64>, Sha256Digest, ByteArrayLess> nodes_;
};

// The same, its node hashes through `nodes`.
Result<void> verify_inclusion(std::string_view leaf_hash_text, const InclusionProof& proof,
                              std::string_view expected_root, MerkleNodeCache& nodes);

// RFC 9162 §2.1.4.2. Order: first root, second root, bounds, equal sizes, then the walk.
Result<void> verify_consistency(std::string_view first_root, std::string_view second_root,
                                const ConsistencyProof& proof);

}  // namespace moxary::security
