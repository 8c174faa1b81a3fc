// Fuzzes evaluate_policy_json. The first byte picks the shape of the input:
// the whole request text, or a policy text evaluated against fixed entities
// and context (which reaches the parser and evaluator far more often).
// Every answer must be a documented result: "allow" with no code, "deny" with
// none or "cedar_evaluation_error", "error" with exactly one failure code.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "cedar/policy_evaluation.h"
#include "exports/policy_exports.h"
#include "objects/json_reader.h"

namespace {

bool one_of(std::string_view code, std::initializer_list<std::string_view> codes) {
  for (auto c : codes) {
    if (c == code) return true;
  }
  return false;
}

void check(std::string_view decision, const std::string& policy_hash, const std::vector<std::string>& codes) {
  if (decision == "allow") {
    if (!codes.empty()) __builtin_trap();
  } else if (decision == "deny") {
    if (codes.size() > 1 || (codes.size() == 1 && codes[0] != "cedar_evaluation_error")) __builtin_trap();
  } else if (decision == "error") {
    if (codes.size() != 1) __builtin_trap();
    if (!one_of(codes[0], {"limit_exceeded", "cedar_policy_error", "cedar_entities_error",
                           "cedar_context_error", "cedar_request_error", "invalid_evaluation_request"})) {
      __builtin_trap();
    }
    if (codes[0] == "invalid_evaluation_request" && !policy_hash.empty()) __builtin_trap();
  } else {
    __builtin_trap();
  }
  // A decision made always names the policy by its 32-byte hash (43 base64url characters).
  if (decision != "error" && policy_hash.size() != 43) __builtin_trap();
}

void check_answer(const moxary::security::ExportResult& answer) {
  using namespace moxary::security;
  if (answer.kind != ExportResult::Kind::Text) __builtin_trap();
  auto json = read_json(answer.data, JsonReadMode::Record);
  if (!json || !json->is_object() || json->as_object().size() != 3) __builtin_trap();
  const JsonValue* decision = json->find("decision");
  const JsonValue* hash = json->find("policyHash");
  const JsonValue* codes = json->find("diagnosticCodes");
  if (!decision || !decision->is_string() || !hash || !hash->is_string() || !codes || !codes->is_array()) {
    __builtin_trap();
  }
  std::vector<std::string> code_texts;
  for (const auto& c : codes->as_array()) {
    if (!c.is_string()) __builtin_trap();
    code_texts.push_back(c.as_string());
  }
  check(decision->as_string(), hash->as_string(), code_texts);
}

constexpr std::string_view kEntities = R"([
  {"uid": {"type": "User", "id": "alice"}, "attrs": {"eligible": true, "age": 30,
   "tags": ["a", "b"], "ip": {"__extn": {"fn": "ip", "arg": "10.0.0.1/8"}},
   "boss": {"__entity": {"type": "User", "id": "bob"}}}, "parents": [{"type": "Group", "id": "g"}],
   "tags": {"t": "v"}},
  {"uid": {"type": "Group", "id": "g"}, "attrs": {}, "parents": [{"type": "Group", "id": "g"}]},
  {"uid": {"type": "Room", "id": "r"}, "attrs": {"policyHash": "h"}, "parents": []}
])";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    check_answer(moxary::security::evaluate_policy_json(rest));
    return 0;
  }
  moxary::security::PolicyEvaluationRequest req;
  req.cedar_policy = std::string(rest);
  req.principal = R"(User::"alice")";
  req.action = R"(Action::"admit")";
  req.resource = R"(Room::"r")";
  req.entities_json = std::string(kEntities);
  req.context_json = R"({"policyHash": "h", "when": {"__extn": {"fn": "datetime", "arg": "2024-01-01"}}})";
  const auto result = moxary::security::evaluate_policy(req);
  constexpr std::string_view kDecisions[] = {"allow", "deny", "error"};
  check(kDecisions[static_cast<int>(result.decision)], result.policy_hash, result.diagnostic_codes);
  return 0;
}
