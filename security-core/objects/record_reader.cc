#include "objects/record_reader.h"

namespace moxary::security {

namespace {
thread_local bool taking_texts = false;
}  // namespace

TextsTakenFromTree::TextsTakenFromTree() : outer_(taking_texts) { taking_texts = true; }
TextsTakenFromTree::~TextsTakenFromTree() { taking_texts = outer_; }

bool read_field(const JsonValue& v, std::string& out) {
  if (!v.is_string()) return false;
  if (taking_texts) {
    // The tree is the caller's own and not const: it is dropped once read.
    out = std::move(const_cast<std::string&>(v.as_string()));
  } else {
    out = v.as_string();
  }
  return true;
}

bool read_field(const JsonValue& v, TextList& out) {
  if (!v.is_array()) return false;
  if (const TextList* texts = v.as_text_list()) {
    if (taking_texts) {
      out = std::move(*const_cast<TextList*>(texts));
    } else {
      out = *texts;
    }
    return true;
  }
  TextListBuilder builder;
  for (const auto& e : v.as_array()) {
    if (!e.is_string()) return false;
    builder.bytes().append(e.as_string());
    if (!builder.end_text()) return false;
  }
  out = builder.finish();
  return true;
}

bool read_field(const JsonValue& v, bool& out) {
  if (!v.is_bool()) return false;
  out = v.as_bool();
  return true;
}

namespace {
template <class T>
bool take(const std::optional<T>& value, T& out) {
  if (!value) return false;
  out = *value;
  return true;
}
}  // namespace

bool read_field(const JsonValue& v, std::uint16_t& out) { return take(v.as_u16(), out); }
bool read_field(const JsonValue& v, std::uint32_t& out) { return take(v.as_u32(), out); }
bool read_field(const JsonValue& v, std::uint64_t& out) { return take(v.as_u64(), out); }
bool read_field(const JsonValue& v, std::int64_t& out) { return take(v.as_i64(), out); }

bool read_field(const JsonValue& v, JsonValue& out) {
  out = to_free_value(v);
  return true;
}

ReadResult<RecordObject> RecordObject::open(const JsonValue& value,
                                            std::initializer_list<std::string_view> declared,
                                            UndeclaredKeys undeclared) {
  if (!value.is_object()) return JsonReadError{"record is not an object"};
  if (declared.size() > 64) return JsonReadError{"too many declared keys"};
  std::uint64_t seen = 0;
  for (const auto& member : value.as_object()) {
    std::size_t index = 0;
    bool found = false;
    for (std::string_view key : declared) {
      if (key == member.key) {
        found = true;
        break;
      }
      ++index;
    }
    if (!found) {
      if (undeclared == UndeclaredKeys::Refuse) return JsonReadError{"undeclared key"};
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << index;
    if (seen & bit) return JsonReadError{"repeated key"};
    seen |= bit;
  }
  return RecordObject(&value);
}

const JsonValue* RecordObject::get(std::string_view key) const { return object_->find(key); }

ReadResult<RecordObject> read_record_text(std::string_view text, JsonValue& root,
                                          std::initializer_list<std::string_view> declared,
                                          UndeclaredKeys undeclared) {
  auto parsed = read_json(text, JsonReadMode::Record);
  if (!parsed) return parsed.error();
  root = std::move(*parsed);
  return RecordObject::open(root, declared, undeclared);
}

}  // namespace moxary::security
