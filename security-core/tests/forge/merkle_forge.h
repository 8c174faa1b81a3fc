// Test-only Merkle trees in the RFC 9162 shape: roots of any prefix, inclusion paths and
// consistency proofs built by the RFC's own recursive definitions (MTH, PATH, PROOF), so the
// verifier is checked against an independent construction rather than against itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "objects/base64url.h"
#include "objects/merkle_proofs.h"
#include "objects/sha256.h"

namespace moxary::security::forge {

class MerkleTreeForge {
 public:
  MerkleTreeForge() = default;
  // A tree of `size` leaves whose bytes are "leaf-0", "leaf-1", ….
  static MerkleTreeForge with_leaves(std::size_t size) {
    MerkleTreeForge tree;
    for (std::size_t i = 0; i < size; ++i) tree.append("leaf-" + std::to_string(i));
    return tree;
  }

  void append(std::string_view leaf_bytes) { leaves_.push_back(leaf_hash_digest(leaf_bytes)); }
  void append_hash(const Sha256Digest& leaf) { leaves_.push_back(leaf); }
  std::size_t size() const { return leaves_.size(); }

  std::string leaf_hash(std::size_t index) const { return base64url_encode(leaves_[index]); }
  // Root of the first `size` leaves (the empty tree's root is SHA-256 of nothing).
  std::string root(std::size_t size) const { return base64url_encode(mth(0, size)); }
  std::string root() const { return root(size()); }

  InclusionProof inclusion(std::size_t index, std::size_t tree_size) const {
    InclusionProof proof{index, tree_size, {}};
    path(index, 0, tree_size, proof.audit_path);
    return proof;
  }

  ConsistencyProof consistency(std::size_t first_size, std::size_t second_size) const {
    ConsistencyProof proof{first_size, second_size, {}};
    if (first_size > 0 && first_size < second_size) {
      subproof(first_size, 0, second_size, true, proof.audit_path);
    }
    return proof;
  }

 private:
  static std::size_t split(std::size_t n) {
    std::size_t k = 1;
    while (k * 2 < n) k *= 2;
    return k;
  }

  Sha256Digest mth(std::size_t begin, std::size_t end) const {
    const std::size_t n = end - begin;
    if (n == 0) return sha256(std::string_view());
    if (n == 1) return leaves_[begin];
    const std::size_t k = split(n);
    return node_hash_digest(mth(begin, begin + k), mth(begin + k, end));
  }

  void path(std::size_t m, std::size_t begin, std::size_t end, TextList& out) const {
    const std::size_t n = end - begin;
    if (n <= 1) return;
    const std::size_t k = split(n);
    if (m < k) {
      path(m, begin, begin + k, out);
      out.push_back(base64url_encode(mth(begin + k, end)));
    } else {
      path(m - k, begin + k, end, out);
      out.push_back(base64url_encode(mth(begin, begin + k)));
    }
  }

  void subproof(std::size_t m, std::size_t begin, std::size_t end, bool complete,
                TextList& out) const {
    const std::size_t n = end - begin;
    if (m == n) {
      if (!complete) out.push_back(base64url_encode(mth(begin, end)));
      return;
    }
    const std::size_t k = split(n);
    if (m <= k) {
      subproof(m, begin, begin + k, complete, out);
      out.push_back(base64url_encode(mth(begin + k, end)));
    } else {
      subproof(m - k, begin + k, end, false, out);
      out.push_back(base64url_encode(mth(begin, begin + k)));
    }
  }

  std::vector<Sha256Digest> leaves_;
};

}  // namespace moxary::security::forge
