// Test-only security state map: a handful of keys with their value texts, the sparse tree's
// root over them and a full 256-sibling proof of presence or absence for any key. Built top
// down from the definitions (empty subtrees as E[d]), independently of the verifier's walk.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "objects/base64url.h"
#include "objects/merkle_proofs.h"
#include "objects/state_map.h"

namespace moxary::security::forge {

class StateMapForge {
 public:
  void set(std::string key, std::string value) { entries_[std::move(key)] = std::move(value); }
  void erase(const std::string& key) { entries_.erase(key); }

  std::string root() const { return base64url_encode(subtree(0, items())); }

  // The proof for `key`: with its value when the map holds it, else a proof of absence.
  SecurityStateProof proof(const std::string& key) const {
    SecurityStateProof proof;
    proof.key = key;
    if (auto it = entries_.find(key); it != entries_.end()) proof.value = it->second;
    std::vector<std::string> siblings(kStateMapDepth);
    const Sha256Digest path = state_path(key);
    std::vector<Item> same = items();
    for (std::size_t level = 0; level < kStateMapDepth; ++level) {
      std::vector<Item> near, far;
      const bool side = state_path_bit(path, level);
      for (auto& item : same) (state_path_bit(item.path, level) == side ? near : far).push_back(item);
      siblings[kStateMapDepth - 1 - level] = base64url_encode(subtree(level + 1, far));
      same = std::move(near);
    }
    proof.siblings = TextList(siblings);
    return proof;
  }

 private:
  struct Item {
    Sha256Digest path;
    Sha256Digest leaf;
  };

  std::vector<Item> items() const {
    std::vector<Item> out;
    for (const auto& [key, value] : entries_) {
      auto leaf = state_leaf_digest(key, value);
      out.push_back({state_path(key), leaf ? *leaf : Sha256Digest{}});
    }
    return out;
  }

  static Sha256Digest subtree(std::size_t level, const std::vector<Item>& items) {
    if (items.empty()) return sparse_empty_digests()[level];
    if (level == kStateMapDepth) return items.front().leaf;
    std::vector<Item> left, right;
    for (const auto& item : items) (state_path_bit(item.path, level) ? right : left).push_back(item);
    return node_hash_digest(subtree(level + 1, left), subtree(level + 1, right));
  }

  std::map<std::string, std::string> entries_;
};

}  // namespace moxary::security::forge
