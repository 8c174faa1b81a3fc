#include "cedar/cedar_json.h"

#include <set>
#include <string_view>

#include "cedar/cedar_extensions.h"
#include "cedar/cedar_parser.h"

namespace moxary::cedar {

namespace {

using security::JsonValue;

// Members of an object, refusing a repeated key.
bool unique_members(const JsonValue& json) {
  std::set<std::string_view> seen;
  for (const auto& m : json.as_object()) {
    if (!seen.insert(m.key).second) return false;
  }
  return true;
}

// {"type": T, "id": I} (other keys ignored), or the same wrapped in {"__entity": ...}.
bool uid_from_json(const JsonValue& json, EntityUid& out, bool allow_escape) {
  if (!json.is_object() || !unique_members(json)) return false;
  const auto& members = json.as_object();
  if (allow_escape && members.size() == 1 && members[0].key == "__entity") {
    return uid_from_json(members[0].value, out, false);
  }
  const JsonValue* type = json.find("type");
  const JsonValue* id = json.find("id");
  if (type == nullptr || id == nullptr || !type->is_string() || !id->is_string()) return false;
  if (!is_normalized_type_name(type->as_string())) return false;
  out.type = type->as_string();
  out.id = id->as_string();
  return true;
}

bool value_from_json(const JsonValue& json, Value& out);

bool record_from_json(const JsonValue& json, Record& out) {
  if (!json.is_object() || !unique_members(json)) return false;
  for (const auto& m : json.as_object()) {
    Value v;
    if (!value_from_json(m.value, v)) return false;
    out.emplace(m.key, std::move(v));
  }
  return true;
}

// The value of `{"__extn": X}` when X has the shape of an extension call:
// {"fn": name, "arg": value} or {"fn": name, "args": [values]} ("arg" wins
// when both are there; other keys are ignored). `shaped` is false when X has
// neither shape, and the object is then an ordinary record; an unknown
// function, a wrong argument or a failing call is an error.
bool extension_from_json(const JsonValue& x, Value& out, bool& shaped) {
  shaped = false;
  if (!x.is_object() || !unique_members(x)) return true;
  const JsonValue* fn = x.find("fn");
  const JsonValue* arg = x.find("arg");
  const JsonValue* args = x.find("args");
  if (fn == nullptr || !fn->is_string()) return true;
  std::vector<const JsonValue*> given;
  if (arg != nullptr) {
    given.push_back(arg);
  } else if (args != nullptr && args->is_array()) {
    for (const auto& a : args->as_array()) given.push_back(&a);
  } else {
    return true;
  }
  shaped = true;
  if (!is_extension_name(fn->as_string())) return false;
  std::vector<Value> values(given.size());
  for (size_t i = 0; i < given.size(); ++i) {
    if (!value_from_json(*given[i], values[i])) return false;
  }
  return apply_extension(fn->as_string(), values, out);
}

bool value_from_json(const JsonValue& json, Value& out) {
  switch (json.type()) {
    case JsonValue::Type::Null:
    case JsonValue::Type::Float:
      return false;
    case JsonValue::Type::Bool:
      out = Value::boolean(json.as_bool());
      return true;
    case JsonValue::Type::Integer: {
      const auto n = json.as_i64();
      if (!n) return false;
      out = Value::integer(*n);
      return true;
    }
    case JsonValue::Type::String:
      out = Value::string(json.as_string());
      return true;
    case JsonValue::Type::Array: {
      std::vector<Value> elements;
      elements.reserve(json.as_array().size());
      for (const auto& e : json.as_array()) {
        elements.emplace_back();
        if (!value_from_json(e, elements.back())) return false;
      }
      out = Value::set(std::move(elements));
      return true;
    }
    case JsonValue::Type::Object: {
      // An escape is an object with that one key and a value of the escape's
      // shape; anything else, other keys beside it included, is a plain record.
      const auto& members = json.as_object();
      if (members.size() == 1 && members[0].key == "__entity") {
        const JsonValue& x = members[0].value;
        const JsonValue* type = x.is_object() ? x.find("type") : nullptr;
        const JsonValue* id = x.is_object() ? x.find("id") : nullptr;
        if (type != nullptr && id != nullptr && type->is_string() && id->is_string()) {
          EntityUid uid;
          if (!uid_from_json(x, uid, false)) return false;
          out = Value::entity(std::move(uid));
          return true;
        }
      }
      if (members.size() == 1 && members[0].key == "__extn") {
        bool shaped = false;
        if (!extension_from_json(members[0].value, out, shaped)) return false;
        if (shaped) return true;
      }
      Record r;
      if (!record_from_json(json, r)) return false;
      out = Value::record(std::move(r));
      return true;
    }
  }
  return false;
}

// Entity objects need "uid", "attrs" and "parents"; "tags" is optional and
// other keys are ignored. An action's parents must be actions too.
bool entity_from_json(const JsonValue& json, Entity& out) {
  if (!json.is_object() || !unique_members(json)) return false;
  const JsonValue* uid = json.find("uid");
  const JsonValue* attrs = json.find("attrs");
  const JsonValue* parents = json.find("parents");
  if (uid == nullptr || attrs == nullptr || parents == nullptr) return false;
  if (!uid_from_json(*uid, out.uid, true)) return false;
  if (!record_from_json(*attrs, out.attrs)) return false;
  if (const JsonValue* tags = json.find("tags")) {
    if (!record_from_json(*tags, out.tags)) return false;
  }
  if (!parents->is_array()) return false;
  const bool action = is_action_type(out.uid.type);
  for (const auto& p : parents->as_array()) {
    EntityUid parent;
    if (!uid_from_json(p, parent, true)) return false;
    if (action && !is_action_type(parent.type)) return false;
    out.parents.push_back(std::move(parent));
  }
  return true;
}

}  // namespace

bool entities_from_json(const JsonValue& json, EntityStore& out) {
  if (!json.is_array()) return false;
  for (const auto& e : json.as_array()) {
    Entity entity;
    if (!entity_from_json(e, entity) || !out.add(std::move(entity))) return false;
  }
  return out.finalize();
}

bool context_from_json(const JsonValue& json, Value& out) {
  // Read as any value: an `__entity` or `__extn` object is an entity or an
  // extension value, and the context must be a record.
  Value v;
  if (!value_from_json(json, v) || v.kind() != ValueKind::kRecord) return false;
  out = std::move(v);
  return true;
}

}  // namespace moxary::cedar
