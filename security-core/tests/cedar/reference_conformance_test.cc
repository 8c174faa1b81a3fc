// Corners of the Cedar language reference, checked through the whole
// evaluate_policy path (parsing, JSON entities and context, authorization and
// the outcome mapping): each case is a policy set with its data and the
// outcome the reference semantics give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cedar/cedar_authorizer.h"
#include "cedar/cedar_parser.h"
#include "cedar/policy_evaluation.h"

namespace moxary::security {
namespace {

constexpr const char* kEntities = R"([
  {"uid": {"type": "User", "id": "alice"},
   "attrs": {"age": 30, "__cedar": 1, "addr": {"city": "DC"},
             "ip": {"__extn": {"fn": "ip", "arg": "10.0.0.7"}},
             "score": {"__extn": {"fn": "decimal", "arg": "1.5"}},
             "born": {"__extn": {"fn": "datetime", "arg": "1990-05-01"}},
             "ttl": {"__extn": {"fn": "duration", "arg": "1h30m"}},
             "boss": {"__entity": {"type": "User", "id": "bob"}},
             "plain": {"type": "User", "id": "bob"}},
   "parents": [{"type": "Group", "id": "staff"}],
   "tags": {"level": "high"}},
  {"uid": {"__entity": {"type": "Group", "id": "staff"}}, "attrs": {},
   "parents": [{"__entity": {"type": "Group", "id": "all"}}]},
  {"uid": {"type": "Action", "id": "read"}, "attrs": {},
   "parents": [{"type": "Action", "id": "readers"}]}
])";

struct Case {
  const char* policy;
  const char* want;  // outcome: decision, then the diagnostic code if any
};

std::string outcome(const PolicyEvaluationResult& r) {
  static const char* kNames[] = {"allow", "deny", "error"};
  std::string s = kNames[static_cast<int>(r.decision)];
  for (const auto& c : r.diagnostic_codes) s += " " + c;
  return s;
}

void run_policies(const std::vector<Case>& cases, const char* entities = kEntities,
                  const char* context = R"({"n": 5, "groups": [{"__entity": {"type": "Group", "id": "all"}}]})") {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    PolicyEvaluationRequest req;
    req.cedar_policy = c.policy;
    req.principal = R"(User::"alice")";
    req.action = R"(Action::"read")";
    req.resource = R"(Doc::"d1")";
    req.entities_json = entities;
    req.context_json = context;
    EXPECT_EQ(outcome(evaluate_policy(req)), c.want);
  }
}

// `when { <expr> }` permits, denies, or errors.
std::string when(const std::string& expr) {
  return "permit(principal, action, resource) when { " + expr + " };";
}

constexpr const char* kAllow = "allow";
constexpr const char* kDeny = "deny";
constexpr const char* kEvalError = "deny cedar_evaluation_error";
constexpr const char* kParseError = "error cedar_policy_error";

struct ExprCase {
  const char* expr;
  const char* want;
};

void run_conditions(const std::vector<ExprCase>& cases) {
  std::vector<std::string> texts;
  std::vector<Case> policies;
  texts.reserve(cases.size());
  for (const auto& c : cases) texts.push_back(when(c.expr));
  for (size_t i = 0; i < cases.size(); ++i) policies.push_back({texts[i].c_str(), cases[i].want});
  run_policies(policies);
}

TEST(CedarReference, ListsTakeOneTrailingComma) {
  run_conditions({
      {"[1, 2] == [2, 1]", kAllow},
      {"[1, 2,] == [2, 1]", kAllow},
      {"{a: 1,} == {a: 1}", kAllow},
      {"[1].containsAll([1,])", kAllow},
      {"ip(\"10.0.0.1\",) == ip(\"10.0.0.1\")", kAllow},
      {"[,] == []", kParseError},
      {"{,} == {}", kParseError},
      {"[1,,] == [1]", kParseError},
  });
  run_policies({
      {"permit(principal, action in [Action::\"read\",], resource);", kAllow},
      {"permit(principal, action in [Action::\"x\", Action::\"read\"], resource);", kAllow},
      {"permit(principal, action, resource,);", kAllow},
      {"permit(principal, action, resource,,);", kParseError},
      {"permit(principal, action,);", kParseError},
  });
}

TEST(CedarReference, ReservedWordsAndAttributeNames) {
  run_conditions({
      // Reserved words are not identifiers after `has`, `.` or as record keys.
      {"principal has if", kParseError},
      {"principal has in", kParseError},
      {"principal has true", kParseError},
      {"principal has addr.then", kParseError},
      {"!(principal has \"if\")", kAllow},
      {"principal has \"if\" == false", kParseError},  // `has` is a relation: no `==` after it
      {"principal.like", kParseError},
      {"{is: 1} == {}", kParseError},
      // `__cedar` is reserved for type names only; as an attribute it is plain.
      {"principal has __cedar", kAllow},
      {"principal.__cedar == 1", kAllow},
      {"{__cedar: 2}.__cedar == 2", kAllow},
      {"__cedar::\"x\" == __cedar::\"x\"", kParseError},
      {"principal is __cedar::User", kParseError},
      // Words that are not reserved are fine as attribute names and keys.
      {"{permit: 1, when: 2, principal: 3}.principal == 3", kAllow},
      {"!(principal has unless)", kAllow},
  });
}


TEST(CedarReference, EntityAndContextJsonForms) {
  run_conditions({
      {"principal.ip.isInRange(ip(\"10.0.0.0/8\"))", kAllow},
      {"principal.score.greaterThan(decimal(\"1.4999\"))", kAllow},
      {"principal.born < datetime(\"1990-05-01T00:00:00.001Z\")", kAllow},
      {"principal.ttl == duration(\"90m\")", kAllow},
      {"principal.boss == User::\"bob\"", kAllow},
      // Without a schema a bare {type, id} is a record, not an entity.
      {"principal.plain == {type: \"User\", id: \"bob\"}", kAllow},
      {"principal.plain == User::\"bob\"", kDeny},
      {"principal in Group::\"all\"", kAllow},
      {"principal in context.groups", kAllow},
      {"action in Action::\"readers\"", kAllow},
      {"principal.getTag(\"level\") == \"high\"", kAllow},
      {"principal.hasTag(\"age\")", kDeny},  // attributes are not tags
      {"principal has level", kDeny},        // nor tags attributes
  });
  const auto entities_outcome = [](const char* entities) {
    PolicyEvaluationRequest req;
    req.cedar_policy = "permit(principal, action, resource);";
    req.principal = R"(User::"alice")";
    req.action = R"(Action::"read")";
    req.resource = R"(Doc::"d1")";
    req.entities_json = entities;
    return outcome(evaluate_policy(req));
  };
  const char* kEntitiesError = "error cedar_entities_error";
  struct { const char* entities; const char* want; } cases[] = {
      {R"([])", kAllow},
      {R"([{"uid": {"type": "A", "id": "a"}, "attrs": {}, "parents": [], "tags": {}}])", kAllow},
      // The `args` list form calls any extension function, a method with its receiver first.
      {R"([{"uid": {"type": "A", "id": "a"}, "attrs": {"t": {"__extn": {"fn": "offset", "args": [
          {"__extn": {"fn": "datetime", "arg": "1970-01-01"}},
          {"__extn": {"fn": "duration", "arg": "1d"}}]}}}, "parents": []}])", kAllow},
      // Without an argument it is no call: a plain record.
      {R"([{"uid": {"type": "A", "id": "a"}, "attrs": {"t": {"__extn": {"fn": "ip"}}}, "parents": []}])",
       kAllow},
      {R"([{"uid": {"type": "A", "id": "a"}, "attrs": {"t": {"__extn": {"fn": "ip", "arg": "1.2.3"}}}, "parents": []}])",
       kEntitiesError},
      {R"([{"uid": {"type": "A", "id": "a"}, "attrs": {"t": {"__extn": {"fn": "lessThan", "arg": "1.0"}}}, "parents": []}])",
       kEntitiesError},
      {R"([{"uid": {"type": "A ", "id": "a"}, "attrs": {}, "parents": []}])", kEntitiesError},
      {R"([{"uid": {"type": "__cedar::A", "id": "a"}, "attrs": {}, "parents": []}])", kEntitiesError},
      {R"([{"uid": {"type": "A", "id": "a"}, "attrs": {"x": 1.5}, "parents": []}])", kEntitiesError},
      {R"([{"uid": {"type": "A", "id": "a"}, "attrs": {"x": null}, "parents": []}])", kEntitiesError},
      {R"([{"uid": {"type": "A", "id": "a"}, "attrs": {}, "parents": [{"type": "G"}]}])", kEntitiesError},
      {R"([{"uid": {"type": "A", "id": "a"}}, {"uid": {"type": "A", "id": "a"}}])", kEntitiesError},
      // Other keys of an entity object are ignored.
      {R"([{"uid": {"type": "A", "id": "a"}, "attrs": {}, "parents": [], "extra": 1}])", kAllow},
      {R"({"uid": {"type": "A", "id": "a"}})", kEntitiesError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entities);
    EXPECT_EQ(entities_outcome(c.entities), c.want);
  }
}

TEST(CedarReference, ContextMustBeARecord) {
  const auto context_outcome = [](const char* context) {
    PolicyEvaluationRequest req;
    req.cedar_policy = "permit(principal, action, resource);";
    req.principal = R"(User::"alice")";
    req.action = R"(Action::"read")";
    req.resource = R"(Doc::"d1")";
    req.entities_json = "[]";
    req.context_json = context;
    return outcome(evaluate_policy(req));
  };
  const char* kContextError = "error cedar_context_error";
  struct { const char* context; const char* want; } cases[] = {
      {R"({"a": {"__entity": {"type": "A", "id": "a"}}})", kAllow},
      {R"({"a": {"__extn": {"fn": "decimal", "arg": "1.0"}}})", kAllow},
      {R"([])", kContextError},
      {R"("x")", kContextError},
      {R"(null)", kContextError},
      // An escape is an entity or extension value, not a record.
      {R"({"__entity": {"type": "A", "id": "a"}})", kContextError},
      {R"({"__extn": {"fn": "decimal", "arg": "1.0"}})", kContextError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.context);
    EXPECT_EQ(context_outcome(c.context), c.want);
  }
}

TEST(CedarReference, ScopesTemplatesAndAnnotations) {
  run_policies({
      {"permit(principal is User, action, resource);", kAllow},
      {"permit(principal is User in Group::\"all\", action, resource);", kAllow},
      {"permit(principal is Group in Group::\"all\", action, resource);", kDeny},
      {"permit(principal, action in [Action::\"readers\"], resource is Doc);", kAllow},
      {"permit(principal, action == Action::\"readers\", resource);", kDeny},
      {"permit(principal, action in Action::\"readers\", resource == Doc::\"d1\");", kAllow},
      {"permit(principal == ?principal, action, resource);", kDeny},
      {"permit(principal is User in ?principal, action, resource in ?resource);", kDeny},
      {"permit(principal, action, resource) when { ?principal == principal };", kParseError},
      {"permit(principal == ?resource, action, resource);", kParseError},
      {"permit(principal, action is Action, resource);", kParseError},
      {"permit(principal in [Group::\"all\"], action, resource);", kParseError},
      {"permit(principal, action, resource is Doc::\"d1\");", kParseError},
      {"@id(\"p1\") @advice(\"x\") permit(principal, action, resource);", kAllow},
      {"@id(\"p1\") @id(\"p2\") permit(principal, action, resource);", kParseError},
      {"@id(1) permit(principal, action, resource);", kParseError},
      {"permit(principal, action, resource) when { true } unless { false } when { 1 == 1 };",
       kAllow},
      {"permit(principal, action, resource) when { };", kParseError},
      {"permit(principal, action, resource)", kParseError},
      {"permit(principal, action, resource); forbid(principal, action, resource);", kDeny},
      {"forbid(principal, action, resource) when { principal.nope };"
       "permit(principal, action, resource);", kEvalError},
      {"", kDeny},
      {"// nothing but a comment", kDeny},
      {"permit(action, principal, resource);", kParseError},
      {"Permit(principal, action, resource);", kParseError},
  });
}

TEST(CedarReference, RequestIdentifiersAreNormalized) {
  struct { const char* principal; const char* want; } cases[] = {
      {R"(User::"alice")", kAllow},
      {R"(User::"al\u{69}ce")", kAllow},
      {"User::\"alice\"\n", "error cedar_request_error"},
      {" User::\"alice\"", "error cedar_request_error"},
      {"User ::\"alice\"", "error cedar_request_error"},
      {"User:: \"alice\"", "error cedar_request_error"},
      {R"(User::"alice"//")", "error cedar_request_error"},
      {R"(User::"alice" "x")", "error cedar_request_error"},
      {R"(User::"alice)", "error cedar_request_error"},
      {R"(if::"alice")", "error cedar_request_error"},
      {R"(::"alice")", "error cedar_request_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.principal);
    PolicyEvaluationRequest req;
    req.cedar_policy = R"(permit(principal == User::"alice", action, resource);)";
    req.principal = c.principal;
    req.action = R"(Action::"read")";
    req.resource = R"(Doc::"d1")";
    req.entities_json = "[]";
    EXPECT_EQ(outcome(evaluate_policy(req)), c.want);
  }
}

TEST(CedarReference, OperatorsOnStoredData) {
  run_conditions({
      // Precedence: unary, then *, then + -, then relations, then && and ||.
      {"-2 * -3 + 1 == 7", kAllow},
      {"1 - -1 == 2 && 5 - 3 - 1 == 1", kAllow},
      {"!false && false || true", kAllow},
      {"if false then 1 else 2 + 1 == 3", kAllow},
      {"(if true then 1 else 2) + 1 == 2", kAllow},
      {"1 + if true then 1 else 2 == 2", kParseError},
      {"principal in Group::\"all\" == true", kParseError},
      {"- 9223372036854775808 == -9223372036854775807 - 1", kAllow},
      {"--9223372036854775808 == 0", kEvalError},
      {"!!!!true", kAllow},
      {"!!!!!true", kParseError},
      // A unary prefix is a run of one operator, `!` or `-`, not a mix.
      {"!-1 == 1", kParseError},
      {"-!true == 1", kParseError},
      {"!(-1 == 1)", kAllow},
      {"----1 == 1", kAllow},
      // Hierarchy and attributes of stored and missing entities.
      {"principal.boss has age", kDeny},
      {"principal.boss.age == 1", kEvalError},
      {"principal has addr.city && principal.addr.city like \"D*\"", kAllow},
      {"context.groups.contains(Group::\"all\")", kAllow},
      {"User::\"nobody\".hasTag(\"level\")", kDeny},
      {"User::\"nobody\".getTag(\"level\") == 1", kEvalError},
      {"1 in []", kEvalError},
      {"principal in []", kDeny},
      // Extension values from the data compare by value.
      {"principal.ip == ip(\"10.0.0.7/32\")", kAllow},
      {"ip(\"10.0.0.1/24\") == ip(\"10.0.0.2/24\")", kDeny},
      {"principal.score == decimal(\"1.5000\")", kAllow},
      {"principal.score < decimal(\"2.0\")", kEvalError},
      {"principal.born.toDate() == principal.born", kAllow},
      {"principal.born.offset(principal.ttl).toTime() == duration(\"1h30m\")", kAllow},
      {"principal.ttl.toMinutes() == 90", kAllow},
      {"principal.ttl > duration(\"1h\") && principal.born <= datetime(\"1990-05-01\")", kAllow},
      {"principal.ttl > principal.born", kEvalError},
  });
}

}  // namespace
}  // namespace moxary::security
