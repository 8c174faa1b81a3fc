// The proofs of one call are checked together (their climbs share each node hash computation):
// each proof's answer, and the answer of the whole set, must be exactly what checking them one
// at a time in input order gives, wherever in the set a proof fails and however.
#include "admission/verified_state_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "objects/base64url.h"
#include "objects/verification_memo.h"
#include "tests/forge/forge.h"

namespace moxary::security {
namespace {

std::string describe(const SecurityError& e) { return std::string(e.code()) + ": " + e.message(); }
std::string describe(const Result<void>& r) { return r ? std::string("ok") : describe(r.error()); }

// The first failure in input order, as a loop over single proofs finds it.
std::string sequential_answer(const std::vector<SecurityStateProof>& proofs, const std::string& root) {
  std::vector<std::string> seen;
  for (const auto& proof : proofs) {
    if (auto r = verify_security_state_proof(proof, root); !r) return describe(r);
    if (std::find(seen.begin(), seen.end(), proof.key) != seen.end()) {
      return "invalid_object: " + std::string(kDuplicateStateProof);
    }
    seen.push_back(proof.key);
  }
  return "ok";
}

TEST(VerifiedStateMap, BatchedProofsAnswerAsOneAtATime) {
  forge::StateMapForge map;
  for (int i = 0; i < 40; ++i) map.set("device:" + std::to_string(i), R"({"state":"active"})");
  const std::string root = map.root();
  // Presence and absence mixed, more than two passes of the lanes and a leftover.
  std::vector<SecurityStateProof> honest;
  for (int i = 0; i < 11; ++i) honest.push_back(map.proof((i % 3 == 2 ? "absent:" : "device:") + std::to_string(i)));

  using Change = std::function<void(SecurityStateProof&)>;
  struct Case {
    const char* name;
    Change change;
  };
  const Case cases[] = {
      {"malformed sibling near the root", [](auto& p) { p.siblings.set(254, std::string(p.siblings[254]) + "A"); }},
      {"malformed sibling in the empty run", [](auto& p) { p.siblings.set(3, "!"); }},
      {"sibling of another value", [](auto& p) { p.siblings.set(255, p.siblings[254]); }},
      {"value changed", [](auto& p) { p.value = p.value ? std::nullopt : std::optional<std::string>("{}"); }},
      {"one level short", [](auto& p) { p.siblings.pop_back(); }},
      {"key too long", [](auto& p) { p.key = std::string(513, 'k'); }},
      {"copy of another proof", [&](auto& p) { p = honest[1]; }},
  };
  const std::size_t positions[] = {0, 3, 4, 5, 10};
  for (const bool memo : {false, true}) {
    set_verification_memo_enabled(memo);
    for (const Case& c : cases) {
      for (const std::size_t k : positions) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(k) + (memo ? ", memo on" : ""));
        std::vector<SecurityStateProof> proofs = honest;
        c.change(proofs[k]);
        // A second, different fault later on must not decide the answer.
        if (k + 2 < proofs.size()) proofs[k + 2].siblings.set(200, "?");
        const auto outcomes = verify_security_state_proofs(proofs, root);
        ASSERT_EQ(outcomes.size(), proofs.size());
        for (std::size_t i = 0; i < proofs.size(); ++i) {
          EXPECT_EQ(describe(outcomes[i]), describe(verify_security_state_proof(proofs[i], root))) << i;
        }
        const auto state = verify_state_proofs(proofs, root);
        const std::string want = sequential_answer(proofs, root);
        ASSERT_NE(want, "ok");
        EXPECT_EQ(state ? std::string("ok") : describe(state.error()), want);
      }
    }
    const auto state = verify_state_proofs(honest, root);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->size(), honest.size());
    EXPECT_EQ(state->find("device:4").presence, VerifiedStateMap::Presence::Value);
    EXPECT_EQ(state->find("absent:5").presence, VerifiedStateMap::Presence::ProvenAbsent);
    EXPECT_EQ(state->find("device:5").presence, VerifiedStateMap::Presence::NotProven);
  }
  set_verification_memo_enabled(true);
}

}  // namespace
}  // namespace moxary::security
