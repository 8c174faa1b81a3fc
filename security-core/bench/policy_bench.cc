// Evaluations per second of evaluate_policy_json: the fixed Den template on a
// small request, and a 50-policy set over 200 entities. Prints one line per
// case; never asserted. With `--write-requests DIR` it writes the two request
// texts instead, for the same measurement through the WebAssembly module
// (policy_bench.mjs).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "cedar/policy_evaluation.h"
#include "exports/object_exports.h"
#include "exports/policy_exports.h"
#include "objects/canonical_json.h"

namespace {

using moxary::security::JsonValue;

std::string request_text(const std::string& policy, const std::string& principal,
                         const std::string& entities, const std::string& context) {
  JsonValue v = JsonValue::object();
  v.add("cedarPolicy", JsonValue::string(policy));
  v.add("principal", JsonValue::string(principal));
  v.add("action", JsonValue::string("Action::\"admit\""));
  v.add("resource", JsonValue::string("Room::\"r0\""));
  v.add("entitiesJson", JsonValue::string(entities));
  v.add("contextJson", JsonValue::string(context));
  return *moxary::security::canonical_json(v);
}

std::string template_request() {
  return request_text(std::string(moxary::security::kDenPolicyTemplate), "Member::\"m1\"",
                      R"([{"uid":{"type":"Member","id":"m1"},"attrs":{"eligible":true},"parents":[]},
                          {"uid":{"type":"Room","id":"r0"},"attrs":{"policyHash":"h"},"parents":[]}])",
                      R"({"policyHash":"h"})");
}

// 200 entities: 150 members in 40 groups nested five deep, 10 rooms; 50
// policies mixing scope constraints, attribute tests, sets and extensions.
std::string large_request() {
  std::string entities = "[";
  for (int i = 0; i < 150; ++i) {
    entities += "{\"uid\":{\"type\":\"Member\",\"id\":\"m" + std::to_string(i) +
                "\"},\"attrs\":{\"eligible\":true,\"level\":" + std::to_string(i % 7) +
                ",\"ip\":{\"__extn\":{\"fn\":\"ip\",\"arg\":\"10.0." + std::to_string(i % 250) +
                ".1\"}},\"roles\":[\"r" + std::to_string(i % 5) + "\",\"any\"]},\"parents\":[{\"type\":\"Group\",\"id\":\"g" +
                std::to_string(i % 40) + "\"}]},";
  }
  for (int g = 0; g < 40; ++g) {
    entities += "{\"uid\":{\"type\":\"Group\",\"id\":\"g" + std::to_string(g) +
                "\"},\"attrs\":{},\"parents\":[" +
                (g >= 8 ? "{\"type\":\"Group\",\"id\":\"g" + std::to_string(g - 8) + "\"}" : "") +
                "]},";
  }
  for (int r = 0; r < 10; ++r) {
    entities += "{\"uid\":{\"type\":\"Room\",\"id\":\"r" + std::to_string(r) +
                "\"},\"attrs\":{\"policyHash\":\"h\",\"minLevel\":" + std::to_string(r % 4) +
                "},\"parents\":[]}";
    entities += r < 9 ? "," : "]";
  }
  std::string policies;
  for (int p = 0; p < 50; ++p) {
    const std::string g = std::to_string(p % 8);
    switch (p % 5) {
      case 0:
        policies += "permit(principal in Group::\"g" + g + "\", action == Action::\"admit\", resource)"
                    " when { principal.eligible && principal.level >= resource.minLevel };\n";
        break;
      case 1:
        policies += "permit(principal is Member, action in [Action::\"admit\", Action::\"x\"], resource)"
                    " when { principal.roles.contains(\"r" + std::to_string(p % 5) + "\") &&"
                    " principal.ip.isInRange(ip(\"10.0.0.0/16\")) };\n";
        break;
      case 2:
        policies += "forbid(principal, action, resource == Room::\"r9\") unless"
                    " { principal has level && context.when < datetime(\"2030-01-01\") };\n";
        break;
      case 3:
        policies += "permit(principal, action, resource) when { resource.policyHash == context.policyHash"
                    " && [\"any\", \"none\"].containsAny(principal.roles) && context.score.greaterThan(decimal(\"0.5\")) };\n";
        break;
      default:
        policies += "forbid(principal in Group::\"g" + std::to_string(30 + p % 10) +
                    "\", action, resource) when { principal.level * 3 + 1 > 100 };\n";
        break;
    }
  }
  return request_text(policies, "Member::\"m77\"", entities,
                      R"({"policyHash":"h","when":{"__extn":{"fn":"datetime","arg":"2026-05-01T10:00:00Z"}},)"
                      R"("score":{"__extn":{"fn":"decimal","arg":"0.75"}}})");
}

// The shape that once made `in` walk the hierarchy again for every test: a policy text of
// about 64 KB holding ~2,900 `in` terms, over 512 entities in a deep hierarchy (groups of 8 in
// a chain 64 long, members under the last group).
std::string hierarchy_request() {
  std::string entities = "[";
  for (int g = 0; g < 64; ++g) {
    entities += "{\"uid\":{\"type\":\"Group\",\"id\":\"g" + std::to_string(g) +
                "\"},\"attrs\":{},\"parents\":[" +
                (g > 0 ? "{\"type\":\"Group\",\"id\":\"g" + std::to_string(g - 1) + "\"}" : "") +
                "]},";
  }
  for (int m = 0; m < 448; ++m) {
    entities += "{\"uid\":{\"type\":\"Member\",\"id\":\"m" + std::to_string(m) +
                "\"},\"attrs\":{},\"parents\":[{\"type\":\"Group\",\"id\":\"g" +
                std::to_string(56 + m % 8) + "\"}]}";
    entities += m < 447 ? "," : "]";
  }
  std::string policies;
  int terms = 0;
  while (policies.size() < 64'000) {
    std::string cond;
    for (int k = 0; k < 40 && policies.size() + cond.size() < 64'000; ++k, ++terms) {
      if (k > 0) cond += " || ";
      cond += "principal in Group::\"g" + std::to_string((terms * 7) % 64) + "\"";
    }
    policies += "permit(principal, action, resource) when { " + cond + " };\n";
  }
  std::fprintf(stderr, "hierarchy request: %zu policy bytes, %d in terms, 512 entities\n",
               policies.size(), terms);
  return request_text(policies, "Member::\"m5\"", entities, "{}");
}

void run(const char* name, const std::string& request) {
  using clock = std::chrono::steady_clock;
  const auto first = moxary::security::evaluate_policy_json(request);
  int iterations = 0;
  const auto start = clock::now();
  double elapsed = 0;
  do {
    for (int i = 0; i < 50; ++i) (void)moxary::security::evaluate_policy_json(request);
    iterations += 50;
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  } while (elapsed < 1.0);
  std::printf("%-34s %10.0f evaluations/s  (%s)\n", name, iterations / elapsed, first.data.c_str());
}

// One evaluation against the anchor of reading the same text: canonicalising it reads every
// byte of the request (and writes it again), which the evaluation must do at least once.
void run_against_reading(const char* name, const std::string& request) {
  using clock = std::chrono::steady_clock;
  const auto time = [&](auto&& fn) {
    double best = 1e9;
    for (int round = 0; round < 20; ++round) {
      const auto start = clock::now();
      fn();
      best = std::min(best, std::chrono::duration<double>(clock::now() - start).count());
    }
    return best;
  };
  const double project = time([&] { (void)moxary::security::evaluate_policy_json(request); });
  const double anchor = time([&] { (void)moxary::security::canonicalize_json(request); });
  std::printf("%-34s project %8.3f ms  anchor (read the request) %8.3f ms  ratio %5.2f\n", name,
              project * 1e3, anchor * 1e3, project / anchor);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-requests") == 0) {
    std::ofstream(std::string(argv[2]) + "/template.json") << template_request();
    std::ofstream(std::string(argv[2]) + "/large.json") << large_request();
    std::ofstream(std::string(argv[2]) + "/hierarchy.json") << hierarchy_request();
    return 0;
  }
  run("policy: fixed template", template_request());
  run("policy: 50 policies, 200 entities", large_request());
  run_against_reading("policy: 2,900 in over 512 entities", hierarchy_request());
  return 0;
}
