/*
 * Reads and writes Merkle inclusion and consistency proofs and checks them against roots given as
 * base64url text. Each verifier checks the sizes, then folds the audit path into a running hash
 * while two counters, shifted right at each level, tell on which side a sibling joins. A proof of
 * unequal sizes or of inclusion passes only if the counters reach the root as the path ends and
 * the computed hashes match. Inclusion can reuse node hashes through a MerkleNodeCache;
 * consistency hashes directly.
 */
#include "objects/merkle_proofs.h"

#include <array>

#include "objects/base64url.h"
#include "objects/record_reader.h"
#include "objects/record_writer.h"
#include "objects/sha256_lanes.h"

namespace moxary::security {
namespace {

SecurityError invalid(std::string_view message) {
  return SecurityError::invalid_object(std::string(message));
}

}  // namespace

// Reading stops at the first field that fails, so after false out may be partly filled. Index and
// size bounds are left to verify_inclusion().
bool read_field(const JsonValue& v, InclusionProof& out) {
  auto obj = RecordObject::open(v, {"leafIndex", "treeSize", "auditPath"});
  return obj && obj->required("leafIndex", out.leaf_index) &&
         obj->required("treeSize", out.tree_size) && obj->required("auditPath", out.audit_path);
}

bool read_field(const JsonValue& v, ConsistencyProof& out) {
  auto obj = RecordObject::open(v, {"firstSize", "secondSize", "auditPath"});
  return obj && obj->required("firstSize", out.first_size) &&
         obj->required("secondSize", out.second_size) && obj->required("auditPath", out.audit_path);
}

JsonValue write_record(const InclusionProof& proof) {
  JsonValue v = JsonValue::object();
  v.add("leafIndex", JsonValue::unsigned_integer(proof.leaf_index));
  v.add("treeSize", JsonValue::unsigned_integer(proof.tree_size));
  v.add("auditPath", write_texts(proof.audit_path.to_strings()));
  return v;
}

JsonValue write_record(const ConsistencyProof& proof) {
  JsonValue v = JsonValue::object();
  v.add("firstSize", JsonValue::unsigned_integer(proof.first_size));
  v.add("secondSize", JsonValue::unsigned_integer(proof.second_size));
  v.add("auditPath", write_texts(proof.audit_path.to_strings()));
  return v;
}

// The prefix view needs its explicit length: built from the literal alone it would end at the NUL
// and be empty.
Sha256Digest leaf_hash_digest(std::string_view leaf_bytes) {
  // The prefix byte is hashed before the leaf: a leaf is not copied to be hashed.
  return sha256_of_parts({std::string_view("\x00", 1), leaf_bytes});
}

Sha256Digest node_hash_digest(const Sha256Digest& left, const Sha256Digest& right) {
  return node_hash_one(left, right);
}

std::string leaf_hash(std::string_view leaf_bytes) {
  return base64url_encode(leaf_hash_digest(leaf_bytes));
}

std::optional<Sha256Digest> decode_merkle_hash(std::string_view text) {
  // 43 characters is the only length that can carry 32 bytes (checked first, so an over-long
  // text is not decoded at all); decoded in place, since a call decodes thousands of them.
  Sha256Digest digest;
  if (!base64url_decode_exact(text, digest)) return std::nullopt;
  return digest;
}

Result<std::string> node_hash(std::string_view left, std::string_view right) {
  const auto l = decode_merkle_hash(left);
  if (!l) return invalid(kMalformedMerkleHash);
  const auto r = decode_merkle_hash(right);
  if (!r) return invalid(kMalformedMerkleHash);
  return base64url_encode(node_hash_digest(*l, *r));
}

namespace {

// Both verify_inclusion() overloads run this walk and differ only in how they hash a pair.
template <class NodeHash>
Result<void> walk_inclusion(std::string_view leaf_hash_text, const InclusionProof& proof,
                            std::string_view expected_root, NodeHash&& node_hash_of) {
  const auto leaf = decode_merkle_hash(leaf_hash_text);
  if (!leaf) return invalid(kMalformedMerkleHash);
  const auto root = decode_merkle_hash(expected_root);
  if (!root) return invalid(kMalformedMerkleHash);
  // A zero size must be refused before tree_size - 1 below, which would wrap around.
  if (proof.tree_size == 0 || proof.leaf_index >= proof.tree_size ||
      proof.audit_path.size() > kMaxAuditPath) {
    return invalid(kInvalidInclusionBounds);
  }
  // fn is the node's position in its level and sn the last position there. Leaf 0 of 3 starts at
  // 0, 2: two siblings join on the right while sn goes 2, 1, 0.
  std::uint64_t fn = proof.leaf_index;
  std::uint64_t sn = proof.tree_size - 1;
  Sha256Digest r = *leaf;
  for (const auto& element : proof.audit_path) {
    // At sn 0 the walk is at the root, so a further element is surplus.
    if (sn == 0) return invalid(kInvalidInclusionProof);
    const auto p = decode_merkle_hash(element);
    if (!p) return invalid(kMalformedMerkleHash);
    if ((fn & 1) == 1 || fn == sn) {
      r = node_hash_of(*p, r);
      // A last node at an even position has no sibling on its level and moves up unhashed, so such
      // levels are skipped. Leaf 2 of 3 starts at 2, 2: its one sibling joins on the left, this
      // loop gives 1, 1 and the shift below 0, 0.
      while ((fn & 1) == 0 && fn != 0) {
        fn >>= 1;
        sn >>= 1;
      }
    } else {
      r = node_hash_of(r, *p);
    }
    fn >>= 1;
    sn >>= 1;
  }
  // A nonzero sn means the path ended below the root.
  if (sn != 0 || r != *root) return invalid(kInvalidInclusionProof);
  return {};
}

}  // namespace

Result<void> verify_inclusion(std::string_view leaf_hash_text, const InclusionProof& proof,
                              std::string_view expected_root) {
  return walk_inclusion(leaf_hash_text, proof, expected_root, node_hash_digest);
}

Result<void> verify_inclusion(std::string_view leaf_hash_text, const InclusionProof& proof,
                              std::string_view expected_root, MerkleNodeCache& nodes) {
  return walk_inclusion(leaf_hash_text, proof, expected_root,
                        [&nodes](const Sha256Digest& left, const Sha256Digest& right) {
                          return nodes.node(left, right);
                        });
}

Sha256Digest MerkleNodeCache::node(const Sha256Digest& left, const Sha256Digest& right) {
  std::array<std::uint8_t, 64> children;
  std::copy(left.begin(), left.end(), children.begin());
  std::copy(right.begin(), right.end(), children.begin() + 32);
  if (auto it = nodes_.find(children); it != nodes_.end()) return it->second;
  const Sha256Digest digest = node_hash_digest(left, right);
  // A full cache still serves its entries and computes the rest, so the limit costs time but
  // changes no result.
  if (nodes_.size() < kMaxNodes) nodes_.emplace(children, digest);
  return digest;
}

Result<void> verify_consistency(std::string_view first_root, std::string_view second_root,
                                const ConsistencyProof& proof) {
  const auto first = decode_merkle_hash(first_root);
  if (!first) return invalid(kMalformedMerkleHash);
  const auto second = decode_merkle_hash(second_root);
  if (!second) return invalid(kMalformedMerkleHash);
  if (proof.first_size == 0 || proof.first_size > proof.second_size ||
      proof.audit_path.size() > kMaxAuditPath) {
    return invalid(kInvalidConsistencyBounds);
  }
  if (proof.first_size == proof.second_size) {
    if (!proof.audit_path.empty() || *first != *second) return invalid(kInconsistentEqualSizeRoots);
    return {};
  }
  std::uint64_t fn = proof.first_size - 1;
  std::uint64_t sn = proof.second_size - 1;
  // Each trailing one bit is a level where the first tree's last node is a right child, so the
  // walk can start at its parent. Sizes 4 and 7 go from 3, 6 to 0, 1; sizes 3 and 7 stay at 2, 6.
  while ((fn & 1) == 1) {
    fn >>= 1;
    sn >>= 1;
  }
  std::size_t next = 0;
  Sha256Digest fr;
  if (fn == 0) {
    // The first tree is a complete subtree: its root is the walk's starting point.
    fr = *first;
  } else {
    if (proof.audit_path.empty()) return invalid(kConsistencyIncomplete);
    const auto start = decode_merkle_hash(proof.audit_path[0]);
    if (!start) return invalid(kMalformedMerkleHash);
    fr = *start;
    next = 1;
  }
  // fr rebuilds the first root and sr the second. Left siblings enter both; right siblings lie
  // outside the first tree and enter sr alone. For sizes 3 and 7 the path holds leaf 2 as the
  // start, leaf 3, the node over leaves 0 and 1, and the node over 4 to 6; of the last three only
  // the middle one joins fr.
  Sha256Digest sr = fr;
  for (; next < proof.audit_path.size(); ++next) {
    if (sn == 0) return invalid(kConsistencyOversized);
    const auto c = decode_merkle_hash(proof.audit_path[next]);
    if (!c) return invalid(kMalformedMerkleHash);
    if ((fn & 1) == 1 || fn == sn) {
      fr = node_hash_digest(*c, fr);
      sr = node_hash_digest(*c, sr);
      // fn != 0 keeps the shift finite whatever the sizes.
      while ((fn & 1) == 0 && fn != 0) {
        fn >>= 1;
        sn >>= 1;
      }
    } else {
      sr = node_hash_digest(sr, *c);
    }
    fn >>= 1;
    sn >>= 1;
  }
  if (sn != 0 || fr != *first || sr != *second) return invalid(kInvalidConsistencyProof);
  return {};
}

}  // namespace moxary::security
