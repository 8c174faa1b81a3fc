// evaluate_policy: limits and failure codes in their order, the outcome
// mapping, entity/context/request reading, and the two policy exports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cedar/policy_evaluation.h"
#include "exports/policy_exports.h"

namespace moxary::security {
namespace {

constexpr const char* kTemplateHash = "nLLXaloMNVPnp4XDRmt4GNze2y9dz7k9weiL2BTBnMU";

constexpr const char* kEntities = R"([
  {"uid": {"type": "Member", "id": "m1"}, "attrs": {"eligible": true}, "parents": []},
  {"uid": {"type": "Member", "id": "m2"}, "attrs": {}, "parents": []},
  {"uid": {"type": "Member", "id": "m3"}, "attrs": {"eligible": false}, "parents": []},
  {"uid": {"type": "Room", "id": "r1"}, "attrs": {"policyHash": "h1"}, "parents": []}
])";

PolicyEvaluationRequest template_request(std::string principal) {
  PolicyEvaluationRequest r;
  r.cedar_policy = std::string(kDenPolicyTemplate);
  r.principal = std::move(principal);
  r.action = R"(Action::"admit")";
  r.resource = R"(Room::"r1")";
  r.entities_json = kEntities;
  r.context_json = R"({"policyHash": "h1"})";
  return r;
}

std::string outcome(const PolicyEvaluationResult& r) {
  static const char* kNames[] = {"allow", "deny", "error"};
  std::string s = kNames[static_cast<int>(r.decision)];
  for (const auto& c : r.diagnostic_codes) s += " " + c;
  return s;
}

TEST(EvaluatePolicy, TemplateOutcomes) {
  EXPECT_EQ(kDenPolicyTemplate.size(), 121u);
  struct Case {
    const char* principal;
    const char* context;
    const char* want;
  } cases[] = {
      {R"(Member::"m1")", R"({"policyHash": "h1"})", "allow"},
      {R"(Member::"m1")", R"({"policyHash": "h2"})", "deny"},
      {R"(Member::"m3")", R"({"policyHash": "h1"})", "deny"},
      // Missing attribute, missing entity, missing context key: errors, never allow.
      {R"(Member::"m2")", R"({"policyHash": "h1"})", "deny cedar_evaluation_error"},
      {R"(Member::"nobody")", R"({"policyHash": "h1"})", "deny cedar_evaluation_error"},
      {R"(Member::"m1")", "", "deny cedar_evaluation_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.principal) + " " + c.context);
    auto req = template_request(c.principal);
    req.context_json = c.context;
    const auto r = evaluate_policy(req);
    EXPECT_EQ(outcome(r), c.want);
    EXPECT_EQ(r.policy_hash, kTemplateHash);
  }
}

TEST(EvaluatePolicy, ErrorInAnyPolicyDeniesEvenWhenAPermitHolds) {
  auto req = template_request(R"(Member::"m1")");
  req.cedar_policy += "\npermit(principal, action, resource) when { principal.missing };";
  EXPECT_EQ(outcome(evaluate_policy(req)), "deny cedar_evaluation_error");
  // An erroring forbid is skipped, but its error still denies.
  req = template_request(R"(Member::"m1")");
  req.cedar_policy += "\nforbid(principal, action, resource) when { 1 + true };";
  EXPECT_EQ(outcome(evaluate_policy(req)), "deny cedar_evaluation_error");
  req = template_request(R"(Member::"m1")");
  req.cedar_policy += "\nforbid(principal, action, resource) unless { principal.eligible };";
  EXPECT_EQ(outcome(evaluate_policy(req)), "allow");
}

TEST(EvaluatePolicy, EmptyOrWhiteContextIsTheEmptyContext) {
  const char* policy = "permit(principal, action, resource) when { context == {} };";
  for (const char* ctx : {"", "  \n\t \r\n", "\xc2\xa0 \xe3\x80\x80"}) {
    auto req = template_request(R"(Member::"m1")");
    req.cedar_policy = policy;
    req.context_json = ctx;
    EXPECT_EQ(outcome(evaluate_policy(req)), "allow") << ctx;
  }
  auto req = template_request(R"(Member::"m1")");
  req.cedar_policy = policy;
  req.context_json.reset();
  EXPECT_EQ(outcome(evaluate_policy(req)), "allow");
}

TEST(EvaluatePolicy, LimitsAndFailuresInTheirOrder) {
  const std::string bad_json = "[";
  const std::string big_entities = [] {
    std::string s = "[";
    for (int i = 0; i < 513; ++i) s += std::string(i ? "," : "") + "{}";
    return s + "]";
  }();
  struct Case {
    const char* name;
    std::string policy, principal, entities, context;
    const char* want;
  } cases[] = {
      {"policy limit first", std::string(65537, ' '), std::string(2000, 'x'), bad_json, "[",
       "error limit_exceeded"},
      {"entities size", "", "x", std::string(131073, ' '), "[", "error limit_exceeded"},
      {"context size", "", "x", bad_json, std::string(65537, ' '), "error limit_exceeded"},
      {"uid size", "", std::string(1025, 'x'), bad_json, "", "error limit_exceeded"},
      {"entities not JSON before policy", "nonsense", "x", bad_json, "", "error cedar_entities_error"},
      {"entity count before policy", "nonsense", "x", big_entities, "", "error limit_exceeded"},
      {"policy before entity refusal", "nonsense", "x", "{}", "", "error cedar_policy_error"},
      {"entity refusal before context", "", "x", "[{}]", "[", "error cedar_entities_error"},
      {"context not JSON", "", "x", "[]", "{", "error cedar_context_error"},
      {"context not an object", "", R"(A::"a")", "[]", "[1]", "error cedar_context_error"},
      {"context before request", "", "x", "[]", "1", "error cedar_context_error"},
      {"request uid", "", "User::alice", "[]", "", "error cedar_request_error"},
      {"empty policy set denies", "", R"(A::"a")", "[]", "", "deny"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PolicyEvaluationRequest req;
    req.cedar_policy = c.policy;
    req.principal = c.principal;
    req.action = R"(Action::"a")";
    req.resource = R"(R::"r")";
    req.entities_json = c.entities;
    req.context_json = c.context;
    const auto r = evaluate_policy(req);
    EXPECT_EQ(outcome(r), c.want);
    EXPECT_EQ(r.policy_hash.size(), 43u);  // the hash is kept whenever it can be computed
  }
}

TEST(EvaluatePolicy, PolicySizeBoundaryAndUncomputableHash) {
  auto req = template_request(R"(Member::"m1")");
  std::string exact = std::string(kDenPolicyTemplate) + "//";
  exact.resize(65536, 'c');
  req.cedar_policy = exact;
  EXPECT_EQ(outcome(evaluate_policy(req)), "allow");
  req.cedar_policy = exact + "c";
  const auto over = evaluate_policy(req);
  EXPECT_EQ(outcome(over), "error limit_exceeded");
  EXPECT_EQ(over.policy_hash.size(), 43u);
  // Control characters escape to six bytes each: the canonical string is too
  // large to hash, so even an allowing evaluation fails.
  std::string controls = std::string(kDenPolicyTemplate) + "//";
  controls.resize(65536, '\x01');
  req.cedar_policy = controls;
  const auto r = evaluate_policy(req);
  EXPECT_EQ(outcome(r), "error limit_exceeded");
  EXPECT_EQ(r.policy_hash, "");
}

TEST(EvaluatePolicy, EntitiesAndContextJsonForms) {
  struct Case {
    const char* name;
    const char* entities;
    const char* context;
    const char* condition;
    const char* want;
  } cases[] = {
      {"entity escape in attribute",
       R"([{"uid": {"type": "U", "id": "a"}, "attrs": {"boss": {"__entity": {"type": "U", "id": "b"}}}, "parents": []},
           {"uid": {"__entity": {"type": "U", "id": "b"}}, "attrs": {}, "parents": [{"__entity": {"type": "G", "id": "g"}}]}])",
       "", R"(principal.boss in G::"g")", "allow"},
      {"bare type and id is a record",
       R"([{"uid": {"type": "U", "id": "a"}, "attrs": {"r": {"type": "U", "id": "b"}}, "parents": []}])", "",
       R"(principal.r.type == "U" && !(principal.r is U))", "deny cedar_evaluation_error"},
      {"bare type and id is a record (no error)",
       R"([{"uid": {"type": "U", "id": "a"}, "attrs": {"r": {"type": "U", "id": "b"}}, "parents": []}])", "",
       R"(principal.r == {"type": "U", "id": "b"})", "allow"},
      {"extension escapes",
       R"([{"uid": {"type": "U", "id": "a"}, "attrs": {"ip": {"__extn": {"fn": "ip", "arg": "10.0.0.1"}}, "d": {"__extn": {"fn": "decimal", "arg": "1.5"}}}, "parents": []}])",
       R"({"t": {"__extn": {"fn": "datetime", "arg": "2024-01-01"}}, "g": {"__extn": {"fn": "duration", "arg": "1h"}}})",
       R"(principal.ip.isInRange(ip("10.0.0.0/8")) && principal.d.greaterThan(decimal("1.4")) && context.t.offset(context.g) > context.t)",
       "allow"},
      {"tags", R"([{"uid": {"type": "U", "id": "a"}, "attrs": {}, "parents": [], "tags": {"k": 1}}])", "",
       R"(principal.getTag("k") == 1 && !principal.hasTag("j"))", "allow"},
      {"parents transitively", R"([{"uid": {"type": "U", "id": "a"}, "attrs": {}, "parents": [{"type": "G", "id": "1"}]},
           {"uid": {"type": "G", "id": "1"}, "attrs": {}, "parents": [{"type": "G", "id": "2"}]}])", "",
       R"(principal in G::"2")", "allow"},
      {"entity escape in context", "[]", R"({"who": {"__entity": {"type": "U", "id": "a"}}})",
       "context.who == principal", "allow"},
      {"bad extension argument", R"([{"uid": {"type": "U", "id": "a"}, "attrs": {"ip": {"__extn": {"fn": "ip", "arg": "300.0.0.1"}}}, "parents": []}])",
       "", "true", "error cedar_entities_error"},
      {"unknown extension", R"([{"uid": {"type": "U", "id": "a"}, "attrs": {"x": {"__extn": {"fn": "sqrt", "arg": "1.0"}}}, "parents": []}])",
       "", "true", "error cedar_entities_error"},
      {"extension method with too few arguments", R"([{"uid": {"type": "U", "id": "a"}, "attrs": {"x": {"__extn": {"fn": "lessThan", "arg": "1.0"}}}, "parents": []}])",
       "", "true", "error cedar_entities_error"},
      {"escape mixed with keys is a record", R"([{"uid": {"type": "U", "id": "a"}, "attrs": {"x": {"__entity": {"type": "U", "id": "a"}, "y": 1}}, "parents": []}])",
       "", "principal.x.y == 1", "allow"},
      {"identical repeated entity", R"([{"uid": {"type": "U", "id": "a"}, "attrs": {}, "parents": []}, {"uid": {"type": "U", "id": "a"}, "attrs": {}, "parents": []}])",
       "", "true", "allow"},
      {"differing repeated entity", R"([{"uid": {"type": "U", "id": "a"}, "attrs": {}, "parents": []}, {"uid": {"type": "U", "id": "a"}, "attrs": {"n": 1}, "parents": []}])",
       "", "true", "error cedar_entities_error"},
      {"repeated attribute", R"([{"uid": {"type": "U", "id": "a"}, "attrs": {"x": 1, "x": 2}, "parents": []}])", "",
       "true", "error cedar_entities_error"},
      {"null attribute", R"([{"uid": {"type": "U", "id": "a"}, "attrs": {"x": null}, "parents": []}])", "", "true",
       "error cedar_entities_error"},
      {"float attribute", R"([{"uid": {"type": "U", "id": "a"}, "attrs": {"x": 1.5}, "parents": []}])", "", "true",
       "error cedar_entities_error"},
      {"integer beyond long", R"([{"uid": {"type": "U", "id": "a"}, "attrs": {"x": 9223372036854775808}, "parents": []}])",
       "", "true", "error cedar_entities_error"},
      {"unknown entity key is ignored", R"([{"uid": {"type": "U", "id": "a"}, "attrs": {}, "parents": [], "extra": {}}])", "", "true",
       "allow"},
      {"missing attrs", R"([{"uid": {"type": "U", "id": "a"}, "parents": []}])", "", "true",
       "error cedar_entities_error"},
      {"missing parents", R"([{"uid": {"type": "U", "id": "a"}, "attrs": {}}])", "", "true",
       "error cedar_entities_error"},
      {"parents in a cycle", R"([{"uid": {"type": "U", "id": "a"}, "attrs": {}, "parents": [{"type": "G", "id": "1"}]},
           {"uid": {"type": "G", "id": "1"}, "attrs": {}, "parents": [{"type": "U", "id": "a"}]}])", "", "true",
       "error cedar_entities_error"},
      {"missing uid", R"([{"attrs": {}, "parents": []}])", "", "true", "error cedar_entities_error"},
      {"type not normalised", R"([{"uid": {"type": "U ", "id": "a"}, "attrs": {}, "parents": []}])", "", "true",
       "error cedar_entities_error"},
      {"reserved type name", R"([{"uid": {"type": "if", "id": "a"}, "attrs": {}, "parents": []}])", "", "true",
       "error cedar_entities_error"},
      {"parent not a uid", R"([{"uid": {"type": "U", "id": "a"}, "attrs": {}, "parents": ["G::\"g\""]}])", "",
       "true", "error cedar_entities_error"},
      {"entities not an array", R"({"uid": {"type": "U", "id": "a"}})", "", "true",
       "error cedar_entities_error"},
      {"context repeated key", "[]", R"({"a": 1, "a": 1})", "true", "error cedar_context_error"},
      {"context null", "[]", R"({"a": null})", "true", "error cedar_context_error"},
      {"context bad extension", "[]", R"({"a": {"__extn": {"fn": "decimal", "arg": "1"}}})", "true",
       "error cedar_context_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PolicyEvaluationRequest req;
    req.cedar_policy = std::string("permit(principal, action, resource) when { ") + c.condition + " };";
    req.principal = R"(U::"a")";
    req.action = R"(Action::"go")";
    req.resource = R"(R::"r")";
    req.entities_json = c.entities;
    req.context_json = c.context;
    EXPECT_EQ(outcome(evaluate_policy(req)), c.want);
  }
}

TEST(EvaluatePolicy, RequestIdentifiersAndScopes) {
  struct Case {
    const char* principal;
    const char* policy;
    const char* want;
  } cases[] = {
      {R"(Ns::User::"a\u{62}")", R"(permit(principal == Ns::User::"ab", action, resource);)", "allow"},
      // Request identifiers must be normalized: no white space or comment outside the quotes.
      {"  Ns::User :: \"ab\" // note\n", R"(permit(principal is Ns::User, action, resource);)", "error cedar_request_error"},
      {"Ns::User::\"a b\"", R"(permit(principal is Ns::User, action, resource);)", "allow"},
      {R"(User::"a")", R"(permit(principal is Ns::User, action, resource);)", "deny"},
      {R"(User::"a")", R"(permit(principal in G::"g", action in [Action::"x", Action::"go"], resource);)", "allow"},
      {R"(User::"a")", R"(permit(principal is User in G::"g", action == Action::"go", resource == R::"r");)", "allow"},
      {R"(User::"a")", R"(permit(principal == ?principal, action, resource);)", "deny"},
      {R"(User::"a")", "@id(\"p\") @advice permit(principal, action, resource) when { true } unless { false };", "allow"},
      {R"(User::"a")", R"(forbid(principal, action, resource); permit(principal, action, resource);)", "deny"},
      {R"(User::"a")", R"(permit(principal, action, resource) when { principal.x }; permit(principal == Other::"o", action, resource) when { principal.x };)", "deny cedar_evaluation_error"},
      {R"(User::"a")", R"(permit(principal, action, resource) when { 1 };)", "deny cedar_evaluation_error"},
      {R"(User::"a")", R"(permit(principal, action, resource) unless { "x" };)", "deny cedar_evaluation_error"},
      {"User::\"a\" extra", R"(permit(principal, action, resource);)", "error cedar_request_error"},
      {R"("a")", R"(permit(principal, action, resource);)", "error cedar_request_error"},
      {R"(User::"a")", R"(permit(principal in [G::"g"], action, resource);)", "error cedar_policy_error"},
      {R"(User::"a")", R"(permit(principal, action is Action, resource);)", "error cedar_policy_error"},
      {R"(User::"a")", R"(permit(principal == ?resource, action, resource);)", "error cedar_policy_error"},
      {R"(User::"a")", R"(permit(principal, action, resource) when { ?principal == principal };)", "error cedar_policy_error"},
      {R"(User::"a")", R"(permit(principal, action, resource) when { };)", "error cedar_policy_error"},
      {R"(User::"a")", R"(permit(principal, action, resource))", "error cedar_policy_error"},
      {R"(User::"a")", R"(@a("1") @a("2") permit(principal, action, resource);)", "error cedar_policy_error"},
      {R"(User::"a")", R"(allow(principal, action, resource);)", "error cedar_policy_error"},
      {R"(User::"a")", R"(permit(action, principal, resource);)", "error cedar_policy_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.principal) + " | " + c.policy);
    PolicyEvaluationRequest req;
    req.cedar_policy = c.policy;
    req.principal = c.principal;
    req.action = R"(Action::"go")";
    req.resource = R"(R::"r")";
    req.entities_json = R"([{"uid": {"type": "User", "id": "a"}, "attrs": {}, "parents": [{"type": "G", "id": "g"}]}])";
    EXPECT_EQ(outcome(evaluate_policy(req)), c.want);
  }
}

TEST(PolicyExports, EvaluatePolicyJsonAnswersEvenUnreadableRequests) {
  const std::string unreadable =
      R"({"decision":"error","policyHash":"","diagnosticCodes":["invalid_evaluation_request"]})";
  const std::string valid_fields =
      R"("cedarPolicy": "permit(principal, action, resource);", "principal": "U::\"a\"", "action": "A::\"b\"", "resource": "R::\"c\"", "entitiesJson": "[]")";
  struct Case {
    std::string input;
    std::string want;
  } cases[] = {
      {"not json", unreadable},
      {"{" + valid_fields + R"(, "extra": 1})", unreadable},
      {"{" + valid_fields + R"(, "principal": "U::\"a\""})", unreadable},
      {R"({"cedarPolicy": "x"})", unreadable},
      {"{" + valid_fields + R"(, "contextJson": 5})", unreadable},
      {"{" + valid_fields + "}",
       R"({"decision":"allow","policyHash":"Z8FtHeXSbEF7p-Zl-HgtWYXclHMY5qFONDjCJEu5xgo","diagnosticCodes":[]})"},
      {"{" + valid_fields + R"(, "contextJson": null})",
       R"({"decision":"allow","policyHash":"Z8FtHeXSbEF7p-Zl-HgtWYXclHMY5qFONDjCJEu5xgo","diagnosticCodes":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto r = evaluate_policy_json(c.input);
    ASSERT_EQ(r.kind, ExportResult::Kind::Text);
    EXPECT_EQ(r.data, c.want);
  }
}

}  // namespace
}  // namespace moxary::security
