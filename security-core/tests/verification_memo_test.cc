// The verification memo: what it remembers (only successes, under every input), its bound, and
// that every export table and fuzz corpus answers byte for byte the same with it off, on and
// cold, and on and warm.
#include "objects/verification_memo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "objects/base64url.h"
#include "objects/p256.h"
#include "objects/state_map.h"
#include "tests/forge/forge.h"

extern "C" {
std::int32_t moxary_canonicalize_json(const char*, std::uint32_t);
std::int32_t moxary_object_hash_json(const char*, std::uint32_t);
std::int32_t moxary_verify_signature_json(const char*, std::uint32_t);
std::int32_t moxary_evaluate_policy_json(const char*, std::uint32_t);
std::int32_t moxary_room_policy_valid_json(const char*, std::uint32_t);
std::int32_t moxary_verify_inclusion_json(const char*, std::uint32_t);
std::int32_t moxary_verify_consistency_json(const char*, std::uint32_t);
std::int32_t moxary_verify_checkpoint_bundle_json(const char*, std::uint32_t);
std::int32_t moxary_verify_security_state_proof_json(const char*, std::uint32_t, const char*, std::uint32_t);
std::int32_t moxary_verify_direct_admission_json(const char*, std::uint32_t);
std::int32_t moxary_verify_room_admission_json(const char*, std::uint32_t);
const char* moxary_answer_data();
std::uint32_t moxary_answer_size();
std::int32_t moxary_answer_boolean();
void moxary_answer_release();
}

namespace moxary::security {
namespace {

namespace fs = std::filesystem;
using CExport = std::int32_t (*)(const char*, std::uint32_t);

const std::map<std::string, CExport>& single_text_exports() {
  static const std::map<std::string, CExport> exports = {
      {"canonicalize_json", moxary_canonicalize_json},
      {"object_hash_json", moxary_object_hash_json},
      {"verify_signature_json", moxary_verify_signature_json},
      {"evaluate_policy_json", moxary_evaluate_policy_json},
      {"room_policy_valid_json", moxary_room_policy_valid_json},
      {"verify_inclusion_json", moxary_verify_inclusion_json},
      {"verify_consistency_json", moxary_verify_consistency_json},
      {"verify_checkpoint_bundle_json", moxary_verify_checkpoint_bundle_json},
      {"verify_direct_admission_json", moxary_verify_direct_admission_json},
      {"verify_room_admission_json", moxary_verify_room_admission_json},
  };
  return exports;
}

// The whole answer of one C ABI call: kind, bytes and boolean.
std::string answer_of(std::int32_t kind) {
  std::string answer = std::to_string(kind) + "|" + std::to_string(moxary_answer_boolean()) + "|" +
                       std::string(moxary_answer_data(), moxary_answer_size());
  moxary_answer_release();
  return answer;
}

struct Call {
  std::string label;
  std::function<std::string()> run;
};

Call single_call(const std::string& label, const std::string& name, std::string input) {
  CExport entry = single_text_exports().at(name);
  return {label, [entry, input = std::move(input)] {
            return answer_of(entry(input.data(), static_cast<std::uint32_t>(input.size())));
          }};
}

Call state_proof_call(const std::string& label, std::string proof, std::string root) {
  return {label, [proof = std::move(proof), root = std::move(root)] {
            return answer_of(moxary_verify_security_state_proof_json(
                proof.data(), static_cast<std::uint32_t>(proof.size()), root.data(),
                static_cast<std::uint32_t>(root.size())));
          }};
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const fs::path kTests = fs::path(MOXARY_TEST_DATA_DIR) / "..";

// Every case of the JSON export tables, and every file of the fuzz corpora given to every
// export (the state proof export split at a NUL as its fuzz target does).
std::vector<Call> table_and_corpus_calls() {
  std::vector<Call> calls;
  for (const char* table : {"data/export_cases.json", "objects/transparency_export_cases.json",
                            "cedar/policy_export_cases.json"}) {
    const auto cases = nlohmann::json::parse(file_text(kTests / table));
    for (const auto& c : cases) {
      const std::string label = std::string(table) + ": " + c.value("name", std::string());
      const std::string name = c["export"];
      const std::string input = c["input"].is_string() ? c["input"].get<std::string>() : c["input"].dump();
      if (name == "verify_security_state_proof_json") {
        calls.push_back(state_proof_call(label, input, c.value("expectedRoot", std::string())));
      } else {
        calls.push_back(single_call(label, name, input));
      }
    }
  }
  const fs::path corpus = kTests / ".." / "fuzz" / "corpus";
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string text = file_text(entry.path());
    const std::string label = "corpus " + entry.path().filename().string();
    for (const auto& [name, entry_point] : single_text_exports()) calls.push_back(single_call(label + " " + name, name, text));
    const auto split = text.find('\0');
    calls.push_back(split == std::string::npos
                        ? state_proof_call(label, text, "")
                        : state_proof_call(label, text.substr(0, split), text.substr(split + 1)));
  }
  EXPECT_GT(files, 0u);
  return calls;
}

class VerificationMemo : public ::testing::Test {
 protected:
  void TearDown() override { set_verification_memo_enabled(true); }
};

TEST_F(VerificationMemo, EveryTableAndCorpusAnswersAlikeOffColdAndWarm) {
  const std::vector<Call> calls = table_and_corpus_calls();
  ASSERT_GT(calls.size(), 120u);
  set_verification_memo_enabled(false);
  std::vector<std::string> off;
  for (const auto& call : calls) off.push_back(call.run());
  EXPECT_EQ(verification_memo_size(), 0u);
  set_verification_memo_enabled(true);  // empty: the first pass runs cold
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      ASSERT_EQ(calls[i].run(), off[i]) << calls[i].label << " (pass " << pass << ")";
    }
  }
  EXPECT_GT(verification_memo_size(), 0u);  // the tables' successes left facts
}

// Keys and signatures made by Web Crypto (tests/data/make_signature_fixture.mjs).
struct Fixture {
  std::string key, compressed, canonical, signature, other_canonical;
};
Fixture signature_fixture() {
  const auto f = nlohmann::json::parse(file_text(kTests / "data" / "signature_fixture.json"));
  return {f["publicKey"], f["publicKeyCompressed"], f["cases"][0]["canonical"], f["cases"][0]["signature"],
          f["cases"][1]["canonical"]};
}

TEST_F(VerificationMemo, RemembersOnlySuccessesUnderEveryInput) {
  const Fixture f = signature_fixture();
  set_verification_memo_enabled(true);
  Bytes flipped = *base64url_decode(f.signature);
  flipped[40] ^= 0x04;
  const std::string bad_signature = base64url_encode(flipped);

  // Failures leave nothing, however often they are asked.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(verify_p256_canonical(f.key, bad_signature, f.canonical));
    EXPECT_FALSE(verify_p256_canonical(f.key, f.signature, f.other_canonical));
  }
  EXPECT_EQ(verification_memo_size(), 0u);

  ASSERT_TRUE(verify_p256_canonical(f.key, f.signature, f.canonical));
  EXPECT_EQ(verification_memo_size(), 1u);
  ASSERT_TRUE(verify_p256_digest(f.key, f.signature, sha256(f.canonical)));  // the same fact
  EXPECT_EQ(verification_memo_size(), 1u);

  // With that success remembered, a change of any one input still answers as without the memo.
  struct Case {
    const char* name;
    std::string key, signature, canonical;
    ErrorKind want;
  };
  const std::vector<Case> cases = {
      {"another signature", f.key, bad_signature, f.canonical, ErrorKind::SignatureVerificationFailed},
      {"another message", f.key, f.signature, f.other_canonical, ErrorKind::SignatureVerificationFailed},
      {"another key", f.key.substr(0, 20) + (f.key[20] == 'A' ? "B" : "A") + f.key.substr(21), f.signature,
       f.canonical, ErrorKind::InvalidPublicKey},
      {"a key text with a stray character", f.key + "=", f.signature, f.canonical, ErrorKind::InvalidPublicKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = verify_p256_digest(c.key, c.signature, sha256(c.canonical));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.want);
  }
  // The same signature under the compressed form of the key is its own fact, and verifies.
  EXPECT_TRUE(verify_p256_canonical(f.compressed, f.signature, f.canonical));
  EXPECT_EQ(verification_memo_size(), 2u);
}

TEST_F(VerificationMemo, DropsTheLeastRecentlyUsedBeyondItsBound) {
  set_verification_memo_enabled(true);
  auto key = [](std::size_t i) { return MemoKey("test").add_number(i).digest(); };
  for (std::size_t i = 0; i < kVerificationMemoCapacity; ++i) memo_remember(key(i), key(i + 1));
  ASSERT_TRUE(memo_find(key(0)));  // now the most recently used
  memo_remember(key(kVerificationMemoCapacity));
  EXPECT_EQ(verification_memo_size(), kVerificationMemoCapacity);
  EXPECT_FALSE(memo_find(key(1)));  // the least recently used went
  EXPECT_EQ(memo_find(key(0)), key(1));
  EXPECT_EQ(memo_find(key(2)), key(3));
  set_verification_memo_enabled(false);
  EXPECT_EQ(verification_memo_size(), 0u);
  memo_remember(key(0));
  EXPECT_FALSE(memo_find(key(0)));
}

// A present key's proof climbs its run of empty siblings from the memo on the next call, also
// under the root of a map that grew; what lies above the run is still checked.
TEST_F(VerificationMemo, StateProofsAfterTheMapGrewAndWithChangedUpperSiblings) {
  set_verification_memo_enabled(true);
  forge::StateMapForge map;
  for (int i = 0; i < 24; ++i) map.set("device:" + std::to_string(i), R"({"state":"active"})");
  const SecurityStateProof first = map.proof("device:7");
  ASSERT_TRUE(verify_security_state_proof(first, map.root()));
  const std::size_t facts = verification_memo_size();
  ASSERT_EQ(facts, 1u);
  map.set("device:24", R"({"state":"active"})");
  const SecurityStateProof grown = map.proof("device:7");
  ASSERT_NE(grown.siblings, first.siblings);
  EXPECT_TRUE(verify_security_state_proof(grown, map.root()));
  EXPECT_EQ(verification_memo_size(), facts);  // the run came from the memo
  EXPECT_FALSE(verify_security_state_proof(first, map.root()));  // the old proof, new root
  // Every sibling above the run changed in turn still fails against the root.
  std::size_t run = 0;
  while (grown.siblings[run] == sparse_empty_hashes()[kStateMapDepth - run]) ++run;
  ASSERT_GT(run, 200u);
  for (std::size_t j = run; j < kStateMapDepth; ++j) {
    SecurityStateProof changed = grown;
    std::string sibling(changed.siblings[j]);
    sibling[5] = sibling[5] == 'A' ? 'B' : 'A';
    changed.siblings.set(j, sibling);
    EXPECT_FALSE(verify_security_state_proof(changed, map.root())) << j;
  }
  // The same leaf with another value climbs its own run.
  SecurityStateProof other_value = grown;
  other_value.value = R"({"state":"revoked"})";
  EXPECT_FALSE(verify_security_state_proof(other_value, map.root()));
}

}  // namespace
}  // namespace moxary::security
