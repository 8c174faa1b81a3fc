// Reading a command's JSON arguments by key, with one readable error naming the key.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace moxary::commands {

// Thrown by the readers below; its text is the page's rejection.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string missing_key_text(std::string_view command, std::string_view key);
std::string wrong_type_text(std::string_view command, std::string_view key, std::string_view expected);

std::string required_string(const nlohmann::json& args, std::string_view command, std::string_view key);
std::optional<std::string> optional_string(const nlohmann::json& args, std::string_view command,
                                           std::string_view key);
long long required_integer(const nlohmann::json& args, std::string_view command, std::string_view key);

// Overwrites, in place, every text with zero bytes and every number with 0, all the way down:
// the arguments of a vault command hold the password and record values, and freed memory must
// not keep them.
void wipe_values(nlohmann::json& value);

}  // namespace moxary::commands
