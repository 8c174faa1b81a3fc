// Inclusion and consistency proofs against trees built by the forge from the RFC's recursive
// definitions, the published RFC 6962 reference roots, and the exact bytes of a log leaf.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/base64url.h"
#include "objects/merkle_proofs.h"
#include "objects/transparency_leaf.h"
#include "tests/forge/merkle_forge.h"

namespace moxary::security {
namespace {

using forge::MerkleTreeForge;

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string hex_to_b64(std::string_view hex) { return base64url_encode(from_hex(hex)); }

// The hash text with one of its 32 bytes changed.
std::string flip_byte(const std::string& hash, std::size_t position) {
  auto bytes = base64url_decode(hash);
  (*bytes)[position % bytes->size()] ^= 0x5a;
  return base64url_encode(*bytes);
}

// The message a failed check carries, "" on success.
std::string outcome(const Result<void>& r) { return r ? "" : r.error().message(); }

TEST(MerkleProofs, ForgeTreesGiveTheRfc6962ReferenceRoots) {
  const char* leaves[] = {"", "00", "10", "2021", "3031", "40414243", "5051525354555657",
                          "606162636465666768696a6b6c6d6e6f"};
  const char* roots[] = {
      "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d",
      "fac54203e7cc696cf0dfcb42c92a1d9dbaf70ad9e621f4bd8d98662f00e3c125",
      "aeb6bcfe274b70a14fb067a5e5578264db0fa9b51af5e0ba159158f329e06e77",
      "d37ee418976dd95753c1c73862b9398fa2a2cf9b4ff0fdfe8b30cd95209614b7",
      "4e3bbb1f7b478dcfe71fb631631519a3bca12c9aefca1612bfce4c13a86264d4",
      "76e67dadbcdf1e10e1b74ddc608abd2f98dfb16fbce75277b5232a127f2087ef",
      "ddb89be403809e325750d3d263cd78929c2942b7942a34b77e122c9594a74c8c",
      "5dc9da79a70659a9ad559cb701ded9a2ab9d823aad2f4960cfe370eff4604328"};
  MerkleTreeForge tree;
  for (const char* leaf : leaves) tree.append(from_hex(leaf));
  for (std::size_t size = 1; size <= 8; ++size) {
    SCOPED_TRACE(size);
    EXPECT_EQ(tree.root(size), hex_to_b64(roots[size - 1]));
    for (std::size_t first = 1; first <= size; ++first) {
      EXPECT_TRUE(verify_consistency(hex_to_b64(roots[first - 1]), hex_to_b64(roots[size - 1]),
                                     tree.consistency(first, size)));
    }
    for (std::size_t i = 0; i < size; ++i) {
      EXPECT_TRUE(verify_inclusion(leaf_hash(from_hex(leaves[i])), tree.inclusion(i, size),
                                   hex_to_b64(roots[size - 1])));
    }
  }
}

TEST(MerkleProofs, EveryProofOfUpTo64LeavesVerifiesAndNoChangedByteDoes) {
  const MerkleTreeForge tree = MerkleTreeForge::with_leaves(64);
  std::size_t changes = 0;
  for (std::size_t size = 1; size <= 64; ++size) {
    const std::string root = tree.root(size);
    for (std::size_t i = 0; i < size; ++i) {
      SCOPED_TRACE("inclusion of " + std::to_string(i) + " in " + std::to_string(size));
      const InclusionProof proof = tree.inclusion(i, size);
      const std::string leaf = tree.leaf_hash(i);
      ASSERT_TRUE(verify_inclusion(leaf, proof, root));
      EXPECT_FALSE(verify_inclusion(flip_byte(leaf, i), proof, root));
      EXPECT_FALSE(verify_inclusion(leaf, proof, flip_byte(root, i + 7)));
      for (std::size_t e = 0; e < proof.audit_path.size(); ++e, ++changes) {
        InclusionProof changed = proof;
        changed.audit_path.set(e, flip_byte(std::string(changed.audit_path[e]), i + e));
        EXPECT_FALSE(verify_inclusion(leaf, changed, root));
      }
      for (const std::uint64_t byte_change : {std::uint64_t{1} << 8, std::uint64_t{1} << 56}) {
        InclusionProof changed = proof;
        changed.tree_size ^= byte_change;
        EXPECT_FALSE(verify_inclusion(leaf, changed, root));
      }
      for (const std::uint64_t other : {i ^ 1, i ^ 2, i + 1}) {
        if (other == i) continue;
        InclusionProof changed = proof;
        changed.leaf_index = other;
        EXPECT_FALSE(verify_inclusion(leaf, changed, root));
      }
    }
    for (std::size_t first = 1; first <= size; ++first) {
      SCOPED_TRACE("consistency " + std::to_string(first) + " to " + std::to_string(size));
      const ConsistencyProof proof = tree.consistency(first, size);
      const std::string first_root = tree.root(first);
      ASSERT_TRUE(verify_consistency(first_root, root, proof));
      EXPECT_FALSE(verify_consistency(flip_byte(first_root, size), root, proof));
      EXPECT_FALSE(verify_consistency(first_root, flip_byte(root, first), proof));
      for (std::size_t e = 0; e < proof.audit_path.size(); ++e, ++changes) {
        ConsistencyProof changed = proof;
        changed.audit_path.set(e, flip_byte(std::string(changed.audit_path[e]), first + e));
        EXPECT_FALSE(verify_consistency(first_root, root, changed));
      }
      for (const std::uint64_t byte_change : {std::uint64_t{1} << 8, std::uint64_t{1} << 56}) {
        ConsistencyProof changed = proof;
        changed.second_size ^= byte_change;
        EXPECT_FALSE(verify_consistency(first_root, root, changed));
        changed = proof;
        changed.first_size ^= byte_change;
        EXPECT_FALSE(verify_consistency(first_root, root, changed));
      }
    }
  }
  EXPECT_GT(changes, 10000u);
}

TEST(MerkleProofs, BoundaryCasesFailWithTheirOwnMessage) {
  const MerkleTreeForge tree = MerkleTreeForge::with_leaves(8);
  const std::string l0 = tree.leaf_hash(0), l1 = tree.leaf_hash(1), l2 = tree.leaf_hash(2),
                    l3 = tree.leaf_hash(3);
  const std::string n01 = *node_hash(l0, l1);
  const auto with_extra = [](InclusionProof p) {
    p.audit_path.push_back(p.audit_path.empty() ? std::string(43, 'A') : p.audit_path.back());
    return p;
  };
  const TextList path65(std::vector<std::string>(65, l0));

  struct InclusionCase {
    const char* name;
    std::string leaf;
    InclusionProof proof;
    std::string root;
    std::string_view want;  // "" for success
  };
  const InclusionCase inclusion[] = {
      {"one leaf, root is the leaf", l0, {0, 1, {}}, l0, ""},
      {"one leaf, other root", l0, {0, 1, {}}, l1, kInvalidInclusionProof},
      {"leaf 2 of 3 takes the node of 0 and 1", l2, {2, 3, {n01}}, tree.root(3), ""},
      {"path with one element too many", l2, with_extra(tree.inclusion(2, 3)), tree.root(3),
       kInvalidInclusionProof},
      {"path one element short", l0, {0, 4, {l1}}, tree.root(4), kInvalidInclusionProof},
      {"index equal to size", l0, {8, 8, tree.inclusion(7, 8).audit_path}, tree.root(8),
       kInvalidInclusionBounds},
      {"size 0", l0, {0, 0, {}}, l0, kInvalidInclusionBounds},
      {"path of 65", l0, {0, 8, path65}, tree.root(8), kInvalidInclusionBounds},
      {"leaf hash with padding", l0 + "=", {0, 1, {}}, l0, kMalformedMerkleHash},
      {"root of 31 bytes", l0, {0, 1, {}}, l0.substr(0, 42), kMalformedMerkleHash},
      {"path element not base64url", l0, {0, 2, {"+" + l1.substr(1)}}, tree.root(2),
       kMalformedMerkleHash},
      {"malformed root before bounds", l0, {0, 0, {}}, "x", kMalformedMerkleHash},
  };
  for (const auto& c : inclusion) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(verify_inclusion(c.leaf, c.proof, c.root)), c.want);
  }

  struct ConsistencyCase {
    const char* name;
    std::string first;
    std::string second;
    ConsistencyProof proof;
    std::string_view want;
  };
  auto extended = tree.consistency(4, 8);
  extended.audit_path.push_back(l0);
  const ConsistencyCase consistency[] = {
      {"4 to 8 takes the root of leaves 4 to 7", tree.root(4), tree.root(8),
       {4, 8, {*node_hash(*node_hash(tree.leaf_hash(4), tree.leaf_hash(5)),
                          *node_hash(tree.leaf_hash(6), tree.leaf_hash(7)))}},
       ""},
      {"3 to 4 takes leaf 2, leaf 3, node of 0 and 1", tree.root(3), tree.root(4),
       {3, 4, {l2, l3, n01}}, ""},
      {"3 to 3, no path, same root", tree.root(3), tree.root(3), {3, 3, {}}, ""},
      {"3 to 3 with a path element", tree.root(3), tree.root(3), {3, 3, {l0}},
       kInconsistentEqualSizeRoots},
      {"3 to 3 with other roots", tree.root(3), tree.root(4), {3, 3, {}},
       kInconsistentEqualSizeRoots},
      {"first size 0", tree.root(3), tree.root(4), {0, 4, {}}, kInvalidConsistencyBounds},
      {"first above second", tree.root(4), tree.root(3), {4, 3, {}}, kInvalidConsistencyBounds},
      {"path of 65", tree.root(3), tree.root(8), {3, 8, path65}, kInvalidConsistencyBounds},
      {"3 to 4 with no path", tree.root(3), tree.root(4), {3, 4, {}}, kConsistencyIncomplete},
      {"4 to 8 with no path", tree.root(4), tree.root(8), {4, 8, {}}, kInvalidConsistencyProof},
      {"4 to 8 with an extra element", tree.root(4), tree.root(8), extended,
       kConsistencyOversized},
      {"malformed second root", tree.root(4), "AA", {4, 8, {}}, kMalformedMerkleHash},
  };
  for (const auto& c : consistency) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(verify_consistency(c.first, c.second, c.proof)), c.want);
  }
}

TEST(MerkleProofs, NodeHashChecksLeftBeforeRight) {
  const std::string good = leaf_hash("x");
  EXPECT_TRUE(node_hash(good, good));
  const auto bad_left = node_hash("short", good);
  ASSERT_FALSE(bad_left);
  EXPECT_EQ(bad_left.error().message(), kMalformedMerkleHash);
  EXPECT_FALSE(node_hash(good, good.substr(0, 42) + "B"));  // unused bits set
}

TEST(TransparencyLeaf, LeafBytesAndCommittedLeaves) {
  const auto leaf = canonical_transparency_leaf("device_credential", R"({"a":1})");
  ASSERT_TRUE(leaf);
  EXPECT_EQ(*leaf, R"({"entry":{"a":1},"entryType":"device_credential","version":1})");

  struct Case {
    const char* name;
    std::string type;
    std::string entry;
    std::string_view want;
  };
  const std::string deep = std::string(33, '[') + std::string(33, ']');
  const Case build[] = {
      {"space after a colon", "device_credential", R"({"a": 1})", kNonCanonicalEntry},
      {"keys out of order", "x", R"({"b":1,"a":2})", kNonCanonicalEntry},
      {"upper-case type", "Device_credential", R"({"a":1})", kInvalidEntryType},
      {"empty type", "", "1", kInvalidEntryType},
      {"65-byte type", std::string(65, 'a'), "1", kInvalidEntryType},
      {"64-byte type", std::string(64, 'a'), "1", ""},
      {"entry not JSON", "x", "{", kInvalidEntry},
      {"entry with a fraction", "x", "1.5", "floating-point numbers are not canonical"},
      {"entry at the depth limit, one level deeper in the leaf", "x", deep,
       "canonical object is too deeply nested"},
  };
  for (const auto& c : build) {
    SCOPED_TRACE(c.name);
    const auto r = canonical_transparency_leaf(c.type, c.entry);
    EXPECT_EQ(r ? "" : r.error().message(), c.want);
  }

  const Case commit[] = {
      {"canonical leaf", "", R"({"entry":{"a":1},"entryType":"device_credential","version":1})", ""},
      {"members in table order", "",
       R"({"version":1,"entryType":"device_credential","entry":{"a":1}})",
       kNonCanonicalCommittedLeaf},
      {"version 2", "", R"({"entry":{"a":1},"entryType":"x","version":2})",
       kUnsupportedLeafVersion},
      {"extra member", "", R"({"entry":{"a":1},"entryType":"x","extra":0,"version":1})",
       kInvalidCommittedLeaf},
      {"entry missing", "", R"({"entryType":"x","version":1})", kInvalidCommittedLeaf},
      {"repeated member", "", R"({"entry":1,"entry":1,"entryType":"x","version":1})",
       kInvalidCommittedLeaf},
      {"entry repeating a key", "", R"({"entry":{"a":1,"a":1},"entryType":"x","version":1})",
       kNonCanonicalCommittedLeaf},
      {"bad type", "", R"({"entry":1,"entryType":"X","version":1})", kInvalidEntryType},
      {"not JSON", "", "{", kInvalidCommittedLeaf},
  };
  for (const auto& c : commit) {
    SCOPED_TRACE(c.name);
    const auto r = committed_transparency_entry(c.entry);
    EXPECT_EQ(r ? "" : r.error().message(), c.want);
  }
  const auto committed =
      committed_transparency_entry(R"({"entry":{"a":[1,"é"]},"entryType":"t_1","version":1})");
  ASSERT_TRUE(committed);
  EXPECT_EQ(*committed, (CommittedEntry{"t_1", R"({"a":[1,"é"]})"}));
}

}  // namespace
}  // namespace moxary::security
