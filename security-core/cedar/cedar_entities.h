// The entity store an evaluation reads: attributes, tags and parents.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "cedar/cedar_value.h"

namespace moxary::cedar {

struct Entity {
  EntityUid uid;
  Record attrs;
  Record tags;
  std::vector<EntityUid> parents;
};

class EntityStore {
 public:
  // Adds an entity. A second entity with the same identifier is accepted only
  // when it says exactly the same (same attributes, tags and parents, in any
  // order); then it changes nothing. False when it differs.
  bool add(Entity entity);

  // Computes every entity's ancestors once, so that `in` costs a lookup
  // whatever the depth of the hierarchy. False when the parents form a cycle
  // (an entity its own ancestor). Call after the last add and before any
  // ancestor question; a store used without it answers from parents alone.
  bool finalize();

  // Nothing when the entity is not in the store.
  const Entity* find(const EntityUid& uid) const;

  // True when `uid` equals one of `targets` or reaches one of them through
  // parents (transitively). Entities missing from the store have no parents.
  bool is_descendant_of_any(const EntityUid& uid, const std::vector<EntityUid>& targets) const;

  size_t size() const { return entities_.size(); }

 private:
  // Every identifier the store names (entities and their parents), numbered.
  std::map<EntityUid, uint32_t> index_;
  std::map<EntityUid, Entity> entities_;
  // ancestors_[i] is a bit set over identifier numbers: the ancestors of
  // identifier i (empty for identifiers that are not entities of the store).
  std::vector<std::vector<uint64_t>> ancestors_;
  bool finalized_ = false;
};

}  // namespace moxary::cedar
