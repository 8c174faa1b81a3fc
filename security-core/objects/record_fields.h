// A record described once: its field table names each JSON key in the record's declared order,
// binds it to its member and says how it reads. One reader and one writer follow the table, so
// the declared keys, the reading and the written order cannot drift apart.
//
//   template <>
//   struct RecordFields<Note> : FieldsOf<Note> {
//     static constexpr auto table = field_table(
//         required("version", &R::version),   // integer width from the member (u16 here)
//         optional("text", &R::text),         // std::optional: absent or null is empty
//         enumeration("kind", &R::kind, kNoteKindNames));
//   };
//   bool read_field(const JsonValue& v, Note& r) { return read_record(v, r); }
//   JsonValue write_record(const Note& r) { return write_fields(r); }
//
// Reading refuses a value that is not an object, a declared key given twice and (unless the
// table is an open one) an undeclared key; then each field reads in table order and the first
// that does not read refuses the record. Writing gives every field in table order, an empty
// optional as null. Cross-field rules are not the table's: they stay beside their record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "objects/canonical_json.h"
#include "objects/json_value.h"
#include "objects/record_reader.h"

namespace moxary::security {

enum class FieldRule : std::uint8_t {
  Required,        // present and read by the member's type: a text, a boolean, an integer within
                   // its width, a list, a nested record by its own read_field
  Optional,        // std::optional<T>: absent or null leaves it empty; written as null
  AbsentAsEmpty,   // std::vector<T>: absent reads as empty; null is not a list and refuses
  Enumeration,     // one of `names` exactly, the member being names' index
};

template <FieldRule Rule, class R, class M>
struct Field {
  using Record = R;
  static constexpr FieldRule rule = Rule;
  std::string_view name;
  M R::*member;
  std::span<const std::string_view> names = {};  // Enumeration only
};

template <class R, class M>
constexpr Field<FieldRule::Required, R, M> required(std::string_view name, M R::*member) {
  return {name, member};
}
template <class R, class T>
constexpr Field<FieldRule::Optional, R, std::optional<T>> optional(std::string_view name,
                                                                  std::optional<T> R::*member) {
  return {name, member};
}
template <class R, class T>
constexpr Field<FieldRule::AbsentAsEmpty, R, std::vector<T>> absent_as_empty(
    std::string_view name, std::vector<T> R::*member) {
  return {name, member};
}
template <class R, class E>
  requires std::is_enum_v<E>
constexpr Field<FieldRule::Enumeration, R, E> enumeration(std::string_view name, E R::*member,
                                                          std::span<const std::string_view> names) {
  return {name, member, names};
}

template <class... F>
struct FieldTable {
  std::tuple<F...> fields;
  std::array<std::string_view, sizeof...(F)> names;
  UndeclaredKeys undeclared;
};

namespace record_fields_detail {
template <std::size_t N>
constexpr bool names_are_distinct(const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = i + 1; j < names.size(); ++j) {
      if (names[i] == names[j]) return false;
    }
  }
  return true;
}
}  // namespace record_fields_detail

// A strict record: undeclared keys refuse it.
template <class... F>
constexpr FieldTable<F...> field_table(F... fields) {
  return {{fields...}, {fields.name...}, UndeclaredKeys::Refuse};
}
// An open record: keys it does not name are passed over (a named key given twice still refuses).
template <class... F>
constexpr FieldTable<F...> open_field_table(F... fields) {
  return {{fields...}, {fields.name...}, UndeclaredKeys::Ignore};
}

// Specialised once per record, beside the record's reader and writer, with `table`; deriving
// from FieldsOf<Record> names the record R for the table's member pointers.
template <class R>
struct RecordFields;

template <class Record>
struct FieldsOf {
  using R = Record;
};

// ---- Reading ---------------------------------------------------------------------------------

namespace record_fields_detail {

template <FieldRule Rule, class R, class M>
bool read_one(const Field<Rule, R, M>& field, const JsonValue* v, R& r) {
  M& out = r.*field.member;
  if constexpr (Rule == FieldRule::Required) {
    return v != nullptr && read_field(*v, out);
  } else if constexpr (Rule == FieldRule::Optional) {
    out.reset();
    if (v == nullptr || v->is_null()) return true;
    typename M::value_type value{};
    if (!read_field(*v, value)) return false;
    out = std::move(value);
    return true;
  } else if constexpr (Rule == FieldRule::AbsentAsEmpty) {
    out.clear();
    return v == nullptr || read_field(*v, out);
  } else {
    if (v == nullptr || !v->is_string()) return false;
    for (std::size_t i = 0; i < field.names.size(); ++i) {
      if (field.names[i] == v->as_string()) {
        out = static_cast<M>(i);
        return true;
      }
    }
    return false;
  }
}

}  // namespace record_fields_detail

// Reads `v` into `r` by R's table; false when it does not read (then `r` is partly written).
template <class R>
bool read_record(const JsonValue& v, R& r) {
  static constexpr auto& table = RecordFields<R>::table;
  static constexpr std::size_t n = table.names.size();
  static_assert(record_fields_detail::names_are_distinct(table.names), "a key declared twice");
  if (!v.is_object()) return false;
  // Each declared key's value, found in one pass over the members.
  std::array<const JsonValue*, n> values{};
  for (const auto& member : v.as_object()) {
    const std::string_view key = member.key;
    std::size_t i = 0;
    while (i < n && table.names[i] != key) ++i;
    if (i == n) {
      if (table.undeclared == UndeclaredKeys::Refuse) return false;
      continue;
    }
    if (values[i] != nullptr) return false;
    values[i] = &member.value;
  }
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (record_fields_detail::read_one(std::get<I>(table.fields), values[I], r) && ...);
  }(std::make_index_sequence<n>{});
}

// ---- Writing ---------------------------------------------------------------------------------

// A member's JSON value: texts, booleans, integers, lists and absent optionals by their type;
// any other member is a record with its own write_record.
template <class T>
JsonValue write_value(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return JsonValue::string(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return JsonValue::boolean(value);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    return JsonValue::unsigned_integer(value);
  } else if constexpr (std::is_integral_v<T>) {
    return JsonValue::integer(value);
  } else if constexpr (requires { value.has_value(); }) {
    return value ? write_value(*value) : JsonValue::null();
  } else if constexpr (requires { value.begin(); value.size(); }) {
    JsonValue::Array elements;
    elements.reserve(value.size());
    for (const auto& element : value) elements.push_back(write_value(element));
    return JsonValue::array(std::move(elements));
  } else {
    return write_record(value);
  }
}

namespace record_fields_detail {
template <FieldRule Rule, class R, class M>
JsonValue write_one(const Field<Rule, R, M>& field, const R& r) {
  if constexpr (Rule == FieldRule::Enumeration) {
    return JsonValue::string(std::string(field.names[static_cast<std::size_t>(r.*field.member)]));
  } else {
    return write_value(r.*field.member);
  }
}
}  // namespace record_fields_detail

// Every field of `r` in table order.
template <class R>
JsonValue write_fields(const R& r) {
  static constexpr auto& table = RecordFields<R>::table;
  JsonValue v = JsonValue::object();
  v.as_object().reserve(table.names.size());
  std::apply(
      [&](const auto&... field) {
        (v.add(std::string(field.name), record_fields_detail::write_one(field, r)), ...);
      },
      table.fields);
  return v;
}

// The same as compact JSON text in table order (not canonical order), texts escaped as canonical
// JSON escapes them: for records the core only writes out, whose reader reads them as written.
template <class R>
void append_fields_text(std::string& out, const R& r);

template <class T>
void append_value_text(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    append_canonical_string(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(value);
  } else if constexpr (requires { value.has_value(); }) {
    if (value) {
      append_value_text(out, *value);
    } else {
      out += "null";
    }
  } else if constexpr (requires { value.begin(); value.size(); }) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      append_value_text(out, element);
    }
    out += ']';
  } else {
    append_fields_text(out, value);
  }
}

namespace record_fields_detail {
template <FieldRule Rule, class R, class M>
void append_field_text(std::string& out, const Field<Rule, R, M>& field, const R& r) {
  if constexpr (Rule == FieldRule::Enumeration) {
    append_canonical_string(out, field.names[static_cast<std::size_t>(r.*field.member)]);
  } else {
    append_value_text(out, r.*field.member);
  }
}
}  // namespace record_fields_detail

template <class R>
void append_fields_text(std::string& out, const R& r) {
  static constexpr auto& table = RecordFields<R>::table;
  out += '{';
  std::apply(
      [&](const auto&... field) {
        std::size_t i = 0;
        ((out += i++ == 0 ? "\"" : ",\"", out += field.name, out += "\":",
          record_fields_detail::append_field_text(out, field, r)),
         ...);
      },
      table.fields);
  out += '}';
}

}  // namespace moxary::security
