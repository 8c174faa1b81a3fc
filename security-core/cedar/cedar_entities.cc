#include "cedar/cedar_entities.h"

#include <algorithm>
#include <set>

namespace moxary::cedar {

namespace {

// Parents are a set: order and repeats carry no meaning.
void normalize_parents(std::vector<EntityUid>& parents) {
  std::sort(parents.begin(), parents.end());
  parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
}

bool same_entity(const Entity& a, const Entity& b) {
  return a.attrs == b.attrs && a.tags == b.tags && a.parents == b.parents;
}

}  // namespace

bool EntityStore::add(Entity entity) {
  normalize_parents(entity.parents);
  const auto it = entities_.find(entity.uid);
  if (it != entities_.end()) return same_entity(it->second, entity);
  const EntityUid uid = entity.uid;
  entities_.emplace(uid, std::move(entity));
  finalized_ = false;
  return true;
}

const Entity* EntityStore::find(const EntityUid& uid) const {
  const auto it = entities_.find(uid);
  return it == entities_.end() ? nullptr : &it->second;
}

bool EntityStore::finalize() {
  index_.clear();
  const auto number = [&](const EntityUid& uid) {
    return index_.emplace(uid, static_cast<uint32_t>(index_.size())).first->second;
  };
  for (const auto& [uid, entity] : entities_) {
    number(uid);
    for (const EntityUid& p : entity.parents) number(p);
  }
  const size_t n = index_.size();
  const size_t words = (n + 63) / 64;
  std::vector<const Entity*> by_number(n, nullptr);
  for (const auto& [uid, entity] : entities_) by_number[index_.at(uid)] = &entity;

  ancestors_.assign(n, {});
  // Depth-first over parents with the usual three states; meeting an entity
  // still on the path is a cycle. An explicit stack keeps deep chains off the
  // call stack.
  enum : uint8_t { kNew, kOnPath, kDone };
  std::vector<uint8_t> state(n, kNew);
  struct Frame {
    uint32_t node;
    size_t next_parent;
  };
  std::vector<Frame> stack;
  for (uint32_t root = 0; root < n; ++root) {
    if (state[root] != kNew) continue;
    stack.push_back({root, 0});
    state[root] = kOnPath;
    while (!stack.empty()) {
      Frame& f = stack.back();
      const Entity* e = by_number[f.node];
      if (e != nullptr && f.next_parent < e->parents.size()) {
        const uint32_t p = index_.at(e->parents[f.next_parent++]);
        if (state[p] == kOnPath) return false;
        if (state[p] == kNew) {
          state[p] = kOnPath;
          stack.push_back({p, 0});
        }
        continue;
      }
      // All parents are done: this node's ancestors are its parents and theirs.
      std::vector<uint64_t> bits(e == nullptr ? 0 : words, 0);
      if (e != nullptr) {
        for (const EntityUid& parent : e->parents) {
          const uint32_t p = index_.at(parent);
          bits[p / 64] |= uint64_t{1} << (p % 64);
          const auto& theirs = ancestors_[p];
          for (size_t w = 0; w < theirs.size(); ++w) bits[w] |= theirs[w];
        }
      }
      ancestors_[f.node] = std::move(bits);
      state[f.node] = kDone;
      stack.pop_back();
    }
  }
  finalized_ = true;
  return true;
}

bool EntityStore::is_descendant_of_any(const EntityUid& uid,
                                       const std::vector<EntityUid>& targets) const {
  if (targets.empty()) return false;
  if (std::find(targets.begin(), targets.end(), uid) != targets.end()) return true;
  if (finalized_) {
    const auto self = index_.find(uid);
    if (self == index_.end()) return false;
    const auto& bits = ancestors_[self->second];
    for (const EntityUid& t : targets) {
      const auto it = index_.find(t);
      if (it == index_.end()) continue;
      const uint32_t i = it->second;
      if (i / 64 < bits.size() && (bits[i / 64] >> (i % 64) & 1) != 0) return true;
    }
    return false;
  }
  // Without the precomputed ancestors: breadth-first over parents.
  std::set<EntityUid> seen{uid};
  std::vector<const EntityUid*> queue{&uid};
  for (size_t i = 0; i < queue.size(); ++i) {
    const Entity* e = find(*queue[i]);
    if (e == nullptr) continue;
    for (const EntityUid& p : e->parents) {
      if (std::find(targets.begin(), targets.end(), p) != targets.end()) return true;
      if (seen.insert(p).second) queue.push_back(&p);
    }
  }
  return false;
}

}  // namespace moxary::cedar
