#include "objects/verification_memo.h"

#include <cstring>
#include <list>
#include <map>
#include <mutex>

#include "objects/p256.h"

namespace moxary::security {
namespace {

// An ordered map, not a hash table: keys are digests of inputs a service chooses, and a tree
// keeps every lookup logarithmic whatever they are.
struct Memo {
  std::mutex lock;  // the native host may verify from more than one thread
  bool enabled = true;
  std::list<Sha256Digest> order;  // most recently used first
  struct Fact {
    Sha256Digest value;
    std::list<Sha256Digest>::iterator position;
  };
  std::map<Sha256Digest, Fact, ByteArrayLess> facts;

  void clear() {
    facts.clear();
    order.clear();
  }
};

Memo& memo() {
  static Memo instance;
  return instance;
}

}  // namespace

MemoKey& MemoKey::add(std::string_view bytes) {
  add_number(bytes.size());
  bytes_.append(bytes);
  return *this;
}

MemoKey& MemoKey::add_number(std::uint64_t n) {
  for (int i = 7; i >= 0; --i) bytes_.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return *this;
}

void set_verification_memo_enabled(bool enabled) {
  Memo& m = memo();
  {
    std::lock_guard guard(m.lock);
    m.enabled = enabled;
    m.clear();
  }
  forget_p256_key_tables();
}

bool verification_memo_enabled() {
  Memo& m = memo();
  std::lock_guard guard(m.lock);
  return m.enabled;
}

std::size_t verification_memo_size() {
  Memo& m = memo();
  std::lock_guard guard(m.lock);
  return m.facts.size();
}

std::optional<Sha256Digest> memo_find(const Sha256Digest& key) {
  Memo& m = memo();
  std::lock_guard guard(m.lock);
  if (!m.enabled) return std::nullopt;
  auto it = m.facts.find(key);
  if (it == m.facts.end()) return std::nullopt;
  m.order.splice(m.order.begin(), m.order, it->second.position);
  return it->second.value;
}

void memo_remember(const Sha256Digest& key, const Sha256Digest& value) {
  Memo& m = memo();
  std::lock_guard guard(m.lock);
  if (!m.enabled) return;
  if (auto it = m.facts.find(key); it != m.facts.end()) {
    it->second.value = value;
    m.order.splice(m.order.begin(), m.order, it->second.position);
    return;
  }
  if (m.facts.size() >= kVerificationMemoCapacity) {
    m.facts.erase(m.order.back());
    m.order.pop_back();
  }
  m.order.push_front(key);
  m.facts.emplace(key, Memo::Fact{value, m.order.begin()});
}

}  // namespace moxary::security
