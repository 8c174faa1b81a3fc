// Reading a record from a JSON value read in record mode: the object must hold its declared keys
// only, none of them twice. Every failure is a JsonReadError ("invalid_json" at the boundary).
// The records of security_records.h, admission_records.h and state_records.h read through their
// field tables instead (record_fields.h), by the same rules and these field readers.
//
//   auto obj = RecordObject::open(value, {"version", "nonce", "note"});
//   if (!obj) return obj.error();
//   std::uint32_t version; std::string nonce; std::optional<std::string> note;
//   if (!obj->required("version", version) || !obj->required("nonce", nonce) ||
//       !obj->optional("note", note)) {
//     return JsonReadError{"bad field"};
//   }
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "objects/json_reader.h"
#include "objects/json_value.h"

namespace moxary::security {

enum class UndeclaredKeys : std::uint8_t {
  Refuse,  // every record of the core
  Ignore,  // the input records of a few exports
};

// Reads one JSON value into a field. A value of the wrong type, or an integer that is a float
// or outside the field's width, does not read (returns false).
bool read_field(const JsonValue& v, std::string& out);
bool read_field(const JsonValue& v, bool& out);
bool read_field(const JsonValue& v, std::uint16_t& out);
bool read_field(const JsonValue& v, std::uint32_t& out);
bool read_field(const JsonValue& v, std::uint64_t& out);
bool read_field(const JsonValue& v, std::int64_t& out);
// Any JSON value, taken in its free form (repeated keys keep their last value).
bool read_field(const JsonValue& v, JsonValue& out);
// An array of strings, kept as one list.
bool read_field(const JsonValue& v, TextList& out);
// An array whose every element reads as T.
template <class T>
bool read_field(const JsonValue& v, std::vector<T>& out) {
  if (!v.is_array()) return false;
  if (const TextList* texts = v.as_text_list()) {
    // Read text by text, the list left as it is.
    out.clear();
    out.reserve(texts->size());
    for (std::string_view t : *texts) {
      if constexpr (std::is_same_v<T, std::string>) {
        out.emplace_back(t);
      } else {
        out.emplace_back();
        if (!read_field(JsonValue::string(std::string(t)), out.back())) return false;
      }
    }
    return true;
  }
  out.clear();
  out.reserve(v.as_array().size());
  for (const auto& e : v.as_array()) {
    out.emplace_back();
    if (!read_field(e, out.back())) return false;
  }
  return true;
}

// While one lives (on this thread), a text field takes its text out of the JSON value instead
// of copying it: for a tree that is read into its record once and then dropped, as an export's
// input is (a room admission input holds 185,000 texts, most of them 43-character hashes, and
// each would otherwise be allocated twice). Every reader reads each value of a record at most
// once, so no reader meets a text already taken.
class TextsTakenFromTree {
 public:
  TextsTakenFromTree();
  ~TextsTakenFromTree();
  TextsTakenFromTree(const TextsTakenFromTree&) = delete;
  TextsTakenFromTree& operator=(const TextsTakenFromTree&) = delete;

 private:
  bool outer_;
};

class RecordObject {
 public:
  // Fails unless `value` is an object whose keys are all declared (or ignored) and in which no
  // declared key appears twice. At most 64 declared keys.
  static ReadResult<RecordObject> open(const JsonValue& value,
                                       std::initializer_list<std::string_view> declared,
                                       UndeclaredKeys undeclared = UndeclaredKeys::Refuse);

  // The value of a declared key, or nullptr when the key is absent.
  const JsonValue* get(std::string_view key) const;

  // A required field: present and reading as T (null is not a value of any T but JsonValue).
  template <class T>
  bool required(std::string_view key, T& out) const {
    const JsonValue* v = get(key);
    return v != nullptr && read_field(*v, out);
  }

  // An optional field: absent or null leaves it empty.
  template <class T>
  bool optional(std::string_view key, std::optional<T>& out) const {
    const JsonValue* v = get(key);
    out.reset();
    if (v == nullptr || v->is_null()) return true;
    T field{};
    if (!read_field(*v, field)) return false;
    out = std::move(field);
    return true;
  }

  // A required field read by the caller's own reader (a nested record, an enumeration).
  bool required_with(std::string_view key, const std::function<bool(const JsonValue&)>& reader) const {
    const JsonValue* v = get(key);
    return v != nullptr && reader(*v);
  }

 private:
  explicit RecordObject(const JsonValue* object) : object_(object) {}
  const JsonValue* object_;
};

// Reads `text` in record mode and opens its root as a record object; the JsonValue must
// outlive the RecordObject, so the caller keeps `root`.
ReadResult<RecordObject> read_record_text(std::string_view text, JsonValue& root,
                                          std::initializer_list<std::string_view> declared,
                                          UndeclaredKeys undeclared = UndeclaredKeys::Refuse);

}  // namespace moxary::security
