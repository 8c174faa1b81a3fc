#include "commands/arguments.h"

#include <sodium.h>

namespace moxary::commands {

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: command " + std::string(command) + " missing required key " + std::string(key);
}

std::string wrong_type_text(std::string_view command, std::string_view key, std::string_view expected) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: expected " + std::string(expected);
}

namespace {
const nlohmann::json* find(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}
}  // namespace

std::string required_string(const nlohmann::json& args, std::string_view command, std::string_view key) {
  const auto* value = find(args, key);
  if (!value || value->is_null()) throw ArgumentError(missing_key_text(command, key));
  if (!value->is_string()) throw ArgumentError(wrong_type_text(command, key, "a string"));
  return value->get<std::string>();
}

std::optional<std::string> optional_string(const nlohmann::json& args, std::string_view command,
                                           std::string_view key) {
  const auto* value = find(args, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) throw ArgumentError(wrong_type_text(command, key, "a string"));
  return value->get<std::string>();
}

long long required_integer(const nlohmann::json& args, std::string_view command, std::string_view key) {
  const auto* value = find(args, key);
  if (!value || value->is_null()) throw ArgumentError(missing_key_text(command, key));
  if (!value->is_number_integer()) throw ArgumentError(wrong_type_text(command, key, "an integer"));
  return value->get<long long>();
}

void wipe_values(nlohmann::json& value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    sodium_memzero(text.data(), text.size());
  } else if (value.is_number()) {
    value = 0;
  } else if (value.is_structured()) {
    for (auto& member : value) wipe_values(member);
  }
}

}  // namespace moxary::commands
