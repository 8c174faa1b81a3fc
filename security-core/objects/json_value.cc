/*
 * Builds, reads, compares and normalises the nodes of a JSON tree. The factories set the type tag
 * together with its payload, and the accessors test or assert that tag, so the two must change in
 * step. An array has two stored forms, a vector of elements or a text list: as_array() converts
 * the second to the first in place, while comparison reads either as it is. to_free_value() walks
 * a tree from the top and removes an object's repeated keys before entering its members.
 */
#include "objects/json_value.h"

#include <algorithm>
#include <cassert>
#include <limits>

namespace moxary::security {

JsonValue JsonValue::boolean(bool b) {
  JsonValue v;
  v.type_ = Type::Bool;
  v.bool_ = b;
  return v;
}

// Non-negative input takes the unsigned form, so each number has one representation and equality
// can compare flag and bits. A negative one keeps its two's complement bits: -1 and
// 18446744073709551615 differ only in negative_.
JsonValue JsonValue::integer(std::int64_t i) {
  if (i >= 0) return unsigned_integer(static_cast<std::uint64_t>(i));
  JsonValue v;
  v.type_ = Type::Integer;
  v.negative_ = true;
  v.data_ = static_cast<std::uint64_t>(i);
  return v;
}

JsonValue JsonValue::unsigned_integer(std::uint64_t u) {
  JsonValue v;
  v.type_ = Type::Integer;
  v.data_ = u;
  return v;
}

JsonValue JsonValue::floating(std::string text) {
  JsonValue v;
  v.type_ = Type::Float;
  v.data_ = std::move(text);
  return v;
}

JsonValue JsonValue::string(std::string s) {
  JsonValue v;
  v.type_ = Type::String;
  v.data_ = std::move(s);
  return v;
}

JsonValue JsonValue::array() { return array(Array{}); }
JsonValue JsonValue::object() { return object(Object{}); }

JsonValue JsonValue::array(Array elements) {
  JsonValue v;
  v.type_ = Type::Array;
  v.data_ = std::move(elements);
  return v;
}

JsonValue JsonValue::object(Object members) {
  JsonValue v;
  v.type_ = Type::Object;
  v.data_ = std::move(members);
  return v;
}

bool JsonValue::as_bool() const {
  assert(is_bool());
  return bool_;
}

const std::string& JsonValue::as_string() const {
  assert(is_string() || is_float());
  return text();
}

JsonValue JsonValue::text_list(TextList texts) {
  JsonValue v;
  v.type_ = Type::Array;
  v.data_ = std::move(texts);
  return v;
}

const JsonValue::Array& JsonValue::as_array() const {
  assert(is_array());
  // Turning a text list into elements changes how the value is kept, not the value.
  if (as_text_list() != nullptr) return const_cast<JsonValue&>(*this).as_array();
  return elements();
}

JsonValue::Array& JsonValue::as_array() {
  assert(is_array());
  // The elements are built aside because assigning data_ destroys the list that texts points to. A
  // pointer taken earlier from as_text_list() must not be used after this.
  if (const TextList* texts = as_text_list()) {
    Array elements;
    elements.reserve(texts->size());
    for (std::string_view t : *texts) elements.push_back(string(std::string(t)));
    data_ = std::move(elements);
  }
  return payload<Array>();
}

const JsonValue::Object& JsonValue::as_object() const {
  assert(is_object());
  return members();
}

JsonValue::Object& JsonValue::as_object() {
  assert(is_object());
  return payload<Object>();
}

std::optional<std::uint64_t> JsonValue::as_u64() const {
  if (type_ != Type::Integer || negative_) return std::nullopt;
  return bits();
}

std::optional<std::int64_t> JsonValue::as_i64() const {
  if (type_ != Type::Integer) return std::nullopt;
  if (negative_) return static_cast<std::int64_t>(bits());
  // 9223372036854775808 and above have no int64_t form and give nullopt instead of wrapping to a
  // negative number.
  if (bits() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(bits());
}

std::optional<std::uint32_t> JsonValue::as_u32() const {
  auto u = as_u64();
  if (!u || *u > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*u);
}

std::optional<std::uint16_t> JsonValue::as_u16() const {
  auto u = as_u64();
  if (!u || *u > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<std::uint16_t>(*u);
}

const JsonValue* JsonValue::find(std::string_view key) const {
  if (type_ != Type::Object) return nullptr;
  for (const auto& m : members()) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

// The returned reference points into the member vector; the next add() may reallocate it, so do
// not hold it across calls.
JsonValue& JsonValue::add(std::string key, JsonValue value) {
  assert(is_object());
  auto& members = payload<Object>();
  members.push_back(JsonMember{std::move(key), std::move(value)});
  return members.back().value;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case JsonValue::Type::Null: return true;
    case JsonValue::Type::Bool: return a.bool_ == b.bool_;
    case JsonValue::Type::Integer:
      return a.negative_ == b.negative_ && a.bits() == b.bits();
    // Floats compare by source text, not by numeric value: 1.0 and 1.00 are unequal.
    case JsonValue::Type::Float:
    case JsonValue::Type::String: return a.text() == b.text();
    case JsonValue::Type::Array: {
      const TextList* at = a.as_text_list();
      const TextList* bt = b.as_text_list();
      if (at != nullptr && bt != nullptr) return *at == *bt;
      if (at == nullptr && bt == nullptr) return a.elements() == b.elements();
      // One kept as a text list: compared text by text, neither changed.
      const TextList& texts = at != nullptr ? *at : *bt;
      const JsonValue::Array& elements = at != nullptr ? b.elements() : a.elements();
      if (texts.size() != elements.size()) return false;
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (!elements[i].is_string() || elements[i].text() != texts[i]) return false;
      }
      return true;
    }
    // Members compare in stored order, so the same members in another order are unequal.
    case JsonValue::Type::Object: return a.members() == b.members();
  }
  return false;
}

// Keeps the last value of each repeated key, at the first key's position. Objects are small in
// practice; large ones are sorted so a hostile text cannot make this quadratic.
void keep_last_of_repeated_keys(JsonValue::Object& members) {
  const std::size_t n = members.size();
  if (n < 2) return;
  if (n <= 16) {
    // Small objects: a pairwise scan, allocating nothing unless a key repeats.
    bool any = false;
    for (std::size_t i = 0; i < n && !any; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        if (members[i].key == members[j].key) {
          any = true;
          break;
        }
      }
    }
    if (!any) return;
  }
  // Indexes are sorted, not members, so the text order survives. The sort must be stable: a run of
  // equal keys then starts with its first occurrence and ends with its last.
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // Large objects are sorted so that a hostile text cannot make this quadratic.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return members[x].key < members[y].key;
  });
  std::vector<bool> drop(n, false);
  bool any = false;
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && members[order[j]].key == members[order[i]].key) ++j;
    if (j - i > 1) {
      // For a:1, b:2, a:3 the order is 0, 2, 1: the run 0, 2 moves the 3 into member 0 and drops
      // member 2, leaving a:3, b:2.
      members[order[i]].value = std::move(members[order[j - 1]].value);
      for (std::size_t k = i + 1; k < j; ++k) drop[order[k]] = true;
      any = true;
    }
    i = j;
  }
  if (!any) return;
  std::size_t out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!drop[i]) {
      // The test avoids moving a member onto itself, which could lose its contents.
      if (out != i) members[out] = std::move(members[i]);
      ++out;
    }
  }
  members.resize(out);
}

namespace {

// Repeats go before the descent, so dropped values are not visited. as_array() also turns any text
// list met here into elements. The recursion is as deep as the value nests.
void make_free(JsonValue& v) {
  if (v.is_array()) {
    for (auto& e : v.as_array()) make_free(e);
  } else if (v.is_object()) {
    auto& members = v.as_object();
    keep_last_of_repeated_keys(members);
    for (auto& m : members) make_free(m.value);
  }
}

}  // namespace

JsonValue to_free_value(JsonValue value) {
  make_free(value);
  return value;
}

}  // namespace moxary::security
