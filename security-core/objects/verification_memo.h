// A bounded memo of verification facts, kept across calls in one module instance (or process).
//
// A fact is a pure function of its bytes: "this key verified this signature over this digest",
// "these bytes climb to this node hash". It is remembered only after the computation succeeded,
// under the SHA-256 of every input of that computation, so a lookup can only answer what the
// computation would answer again; failures are never remembered and nothing about a decision is.
// The exports therefore stay pure functions of their input: the memo changes time, never an
// answer. Least recently used facts are dropped beyond kVerificationMemoCapacity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "objects/sha256.h"

namespace moxary::security {

// About 2 MiB at capacity (two digests and the ordering nodes per fact); the largest honest room
// admission input needs about 4,100 signature facts, 4,100 log entry facts and 500 proof facts.
inline constexpr std::size_t kVerificationMemoCapacity = 16384;

// Builds the key of a fact: a domain label, then each input with its length, so that no two
// different input lists write the same bytes.
class MemoKey {
 public:
  explicit MemoKey(std::string_view domain) { add(domain); }
  MemoKey& add(std::string_view bytes);
  MemoKey& add(const Sha256Digest& digest) {
    return add(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  }
  MemoKey& add_number(std::uint64_t n);
  Sha256Digest digest() const { return sha256(bytes_); }

 private:
  std::string bytes_;
};

// On (the default) or off. Switching either way forgets every fact and the P-256 key tables
// (objects/p256.h); off, lookups find nothing, nothing is remembered and no key gets a table,
// which is how the tests compare answers both ways.
void set_verification_memo_enabled(bool enabled);
bool verification_memo_enabled();
std::size_t verification_memo_size();

// The value remembered under `key` (and marks it recently used), if any.
std::optional<Sha256Digest> memo_find(const Sha256Digest& key);
// Remembers `value` under `key`; callers store only the result of a successful computation.
void memo_remember(const Sha256Digest& key, const Sha256Digest& value = {});

}  // namespace moxary::security
