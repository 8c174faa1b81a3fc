// Inclusion proofs checked through one shared node cache must answer exactly as without it,
// whatever proofs (of other trees, or changed ones that fail) filled it before.
#include <gtest/gtest.h>

#include <string>

#include "objects/base64url.h"
#include "objects/merkle_proofs.h"
#include "tests/forge/merkle_forge.h"

namespace moxary::security {
namespace {

using forge::MerkleTreeForge;

std::string flip_byte(const std::string& hash, std::size_t position) {
  auto bytes = base64url_decode(hash);
  (*bytes)[position % bytes->size()] ^= 0x5a;
  return base64url_encode(*bytes);
}

std::string outcome(const Result<void>& r) { return r ? "holds" : r.error().message(); }

TEST(MerkleNodeCache, SharedByEveryProofAnswersAsWithout) {
  const MerkleTreeForge tree = MerkleTreeForge::with_leaves(40);
  MerkleNodeCache nodes;
  std::size_t holds = 0;
  for (std::size_t size = 1; size <= 40; ++size) {
    const std::string root = tree.root(size);
    for (std::size_t i = 0; i < size; ++i) {
      const InclusionProof proof = tree.inclusion(i, size);
      const std::string leaf = tree.leaf_hash(i);
      struct Case {
        std::string leaf;
        InclusionProof proof;
        std::string root;
      };
      std::vector<Case> cases = {{leaf, proof, root},
                                 {flip_byte(leaf, i), proof, root},
                                 {leaf, proof, flip_byte(root, size)}};
      if (size > 1) cases.push_back({tree.leaf_hash((i + 1) % size), proof, root});
      for (std::size_t e = 0; e < proof.audit_path.size(); ++e) {
        InclusionProof changed = proof;
        changed.audit_path.set(e, flip_byte(std::string(changed.audit_path[e]), e));
        cases.push_back({leaf, changed, root});
        // Left and right swapped at one level: the same two children in the other order.
        changed = proof;
        changed.leaf_index ^= std::uint64_t{1} << e;
        cases.push_back({leaf, changed, root});
      }
      for (const auto& c : cases) {
        SCOPED_TRACE("leaf " + std::to_string(i) + " of " + std::to_string(size));
        const std::string expected = outcome(verify_inclusion(c.leaf, c.proof, c.root));
        EXPECT_EQ(outcome(verify_inclusion(c.leaf, c.proof, c.root, nodes)), expected);
        if (expected == "holds") ++holds;
      }
    }
  }
  EXPECT_EQ(holds, 40u * 41u / 2u);  // exactly the unchanged proofs
}

TEST(MerkleNodeCache, PastItsBoundNodesAreStillHashed) {
  MerkleNodeCache nodes;
  Sha256Digest left{};
  Sha256Digest right{};
  for (std::size_t n = 0; n < MerkleNodeCache::kMaxNodes + 100; ++n) {
    left[0] = static_cast<std::uint8_t>(n);
    left[1] = static_cast<std::uint8_t>(n >> 8);
    right[31] = static_cast<std::uint8_t>(n * 7);
    ASSERT_EQ(nodes.node(left, right), node_hash_digest(left, right)) << n;
    ASSERT_EQ(nodes.node(left, right), node_hash_digest(left, right)) << n;
  }
}

}  // namespace
}  // namespace moxary::security
