// A JSON value as the security core reads and writes it. Object members keep their text order
// (and, when read as a record, any repeated key, so the record reader can refuse it). Integers
// are kept apart from floating-point numbers: canonical JSON takes only integers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "objects/text_list.h"

namespace moxary::security {

struct JsonMember;

class JsonValue {
 public:
  enum class Type : std::uint8_t { Null, Bool, Integer, Float, String, Array, Object };
  using Array = std::vector<JsonValue>;
  using Object = std::vector<JsonMember>;

  JsonValue() = default;  // null
  static JsonValue null();
  static JsonValue boolean(bool b);
  static JsonValue integer(std::int64_t i);
  static JsonValue unsigned_integer(std::uint64_t u);
  // A number that is not an integer of canonical JSON, kept as its source text.
  static JsonValue floating(std::string text);
  static JsonValue string(std::string s);
  static JsonValue array();
  static JsonValue array(Array elements);
  // An array of strings kept as one list (see TextList): the reader's form of such arrays in
  // the admission inputs. It is an array like any other; as_array() turns it into elements.
  static JsonValue text_list(TextList texts);
  static JsonValue object();
  static JsonValue object(Object members);

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::Null; }
  bool is_bool() const { return type_ == Type::Bool; }
  bool is_integer() const { return type_ == Type::Integer; }
  bool is_float() const { return type_ == Type::Float; }
  bool is_string() const { return type_ == Type::String; }
  bool is_array() const { return type_ == Type::Array; }
  bool is_object() const { return type_ == Type::Object; }

  // Accessors; calling one for another type is a programming error (checked by assert).
  bool as_bool() const;
  const std::string& as_string() const;     // strings; the source text of a float
  // An array read as a text list is turned into its elements on the first call.
  const Array& as_array() const;
  Array& as_array();
  // The texts of an array kept as a text list; nullptr for any other value.
  const TextList* as_text_list() const { return std::get_if<TextList>(&data_); }
  TextList* as_text_list() { return std::get_if<TextList>(&data_); }
  const Object& as_object() const;
  Object& as_object();

  // Integers: whether the value is below zero, and its value in each width when it fits.
  bool integer_is_negative() const { return type_ == Type::Integer && negative_; }
  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;
  std::optional<std::uint32_t> as_u32() const;
  std::optional<std::uint16_t> as_u16() const;

  // The first member with this key (or nullptr); for objects only. Free values hold each key
  // once; a record object may still hold repeats until its reader refuses them.
  const JsonValue* find(std::string_view key) const;

  // Appends a member to an object (no check for an existing key).
  JsonValue& add(std::string key, JsonValue value);

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  // One payload at a time keeps a node small (24 bytes in WebAssembly rather than 64): a hostile
  // text of many tiny values costs the reader far less memory per byte.
  Type type_ = Type::Null;
  bool bool_ = false;
  bool negative_ = false;  // Integer: the bits are an int64_t below zero, else a uint64_t
  // Integer: the value's bits; String and Float: the text; Array (or a text list); Object.
  std::variant<std::uint64_t, std::string, Array, Object, TextList> data_;

  // The payload as T; an empty T when the value holds another type (the accessors' asserts catch
  // that mistake in debug builds; release builds see an empty value, never a wild reference).
  template <class T>
  const T& payload() const {
    static const T empty{};
    const T* p = std::get_if<T>(&data_);
    return p != nullptr ? *p : empty;
  }
  template <class T>
  T& payload() {
    thread_local T scratch{};
    T* p = std::get_if<T>(&data_);
    if (p != nullptr) return *p;
    scratch = T{};
    return scratch;
  }
  const std::string& text() const { return payload<std::string>(); }
  const Array& elements() const { return payload<Array>(); }
  const Object& members() const { return payload<Object>(); }
  std::uint64_t bits() const { return payload<std::uint64_t>(); }
};

struct JsonMember {
  std::string key;
  JsonValue value;
  friend bool operator==(const JsonMember& a, const JsonMember& b) {
    return a.key == b.key && a.value == b.value;
  }
};

inline JsonValue JsonValue::null() { return JsonValue(); }

// The free form of a value: in every object, at every level, a repeated key keeps its last
// value (at the position of its first occurrence). Values read as free JSON already are.
JsonValue to_free_value(JsonValue value);

// The same for one object's own members (not its nested values).
void keep_last_of_repeated_keys(JsonValue::Object& members);

}  // namespace moxary::security
