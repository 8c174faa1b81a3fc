// Project Wycheproof's ECDSA P-256 / SHA-256 vectors (tests/data/wycheproof_p256_sha256.json,
// made by make_wycheproof_p256.mjs): edge values of r and s, points at infinity and duplication
// during the verification, x-coordinates above n, keys with extreme coordinates. Each case is
// asked with the key in both SEC1 forms, through the library's verification, through a key's
// precomputed table, and with s prepared in a call's batch.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "objects/base64url.h"
#include "objects/p256.h"
#include "objects/security_error.h"
#include "objects/sha256.h"
#include "objects/verification_memo.h"

namespace moxary::security {
namespace {

std::string hex_bytes(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The compressed SEC1 form of an uncompressed key.
std::string compressed(const std::string& uncompressed_key) {
  const Bytes full = *base64url_decode(uncompressed_key);
  Bytes out(full.begin(), full.begin() + 33);
  out[0] = static_cast<std::uint8_t>(0x02 | (full[64] & 1));
  return base64url_encode(out);
}

std::string answer_of(const Result<void>& r) {
  return r ? "ok" : std::string(error_code(r.error().kind()));
}

class P256Wycheproof : public ::testing::Test {
 protected:
  void TearDown() override { set_verification_memo_enabled(true); }

  // Asks every case with both key forms through `ask`, which answers one verification.
  template <class Ask>
  void ask_every_case(Ask ask) {
    std::ifstream in(std::string(MOXARY_TEST_DATA_DIR) + "/wycheproof_p256_sha256.json");
    std::stringstream text;
    text << in.rdbuf();
    const auto table = nlohmann::json::parse(text.str());
    std::map<std::string, int> seen;
    for (const auto& c : table["cases"]) {
      const std::string label = c[0];
      const std::string key = table["keys"][c[1].get<std::size_t>()];
      const std::string message = hex_bytes(c[2]);
      const std::string signature = c[3];
      const std::string want = c[4];
      for (const std::string& form : {key, compressed(key)}) {
        EXPECT_EQ(ask(form, signature, sha256(message), want), want)
            << label << (form == key ? "" : " (compressed key)");
      }
      ++seen[want];
    }
    // All three answers are exercised, in the numbers the generator reported.
    EXPECT_EQ(seen, (table["counts"].get<std::map<std::string, int>>()));
    EXPECT_EQ(seen.size(), 3u);
  }
};

TEST_F(P256Wycheproof, EveryCaseGetsItsAnswerWithBothKeyForms) {
  // Every verification computed by the library's own verification: no facts, no key tables.
  set_verification_memo_enabled(false);
  ask_every_case([](const std::string& key, const std::string& signature,
                    const Sha256Digest& digest, const std::string&) {
    return answer_of(verify_p256_digest(key, signature, digest));
  });
}

TEST_F(P256Wycheproof, EveryCaseGetsItsAnswerThroughTheKeysTable) {
  set_verification_memo_enabled(true);
  // r = s = 1 over a digest no case signs: a verification that fails, counted as a use.
  Bytes one_one(64, 0);
  one_one[31] = one_one[63] = 1;
  const std::string warm_signature = base64url_encode(one_one);
  const Sha256Digest warm_digest = sha256("a digest no case signs");
  ask_every_case([&](const std::string& key, const std::string& signature,
                     const Sha256Digest& digest, const std::string& want) {
    // The key's table is made (again, if another key's pushed it out) before the case.
    for (std::uint32_t i = 0; i < kKeyTableUses; ++i) {
      (void)verify_p256_digest(key, warm_signature, warm_digest);
    }
    const std::size_t before = p256_key_table_stats().tabled_verifications;
    const std::string got = answer_of(verify_p256_digest(key, signature, digest));
    // Every case that reaches the curve arithmetic went through the table.
    const bool computed = want == "ok" || want == "signature_verification_failed";
    EXPECT_EQ(p256_key_table_stats().tabled_verifications - before, computed ? 1u : 0u) << key;
    return got;
  });
  EXPECT_LE(p256_key_table_stats().tables_held, kKeyTableCapacity);
}

TEST_F(P256Wycheproof, EveryCaseGetsItsAnswerWithItsSPreparedInABatch) {
  set_verification_memo_enabled(true);
  // As a call does: every signature expected first, the verifications after.
  std::ifstream in(std::string(MOXARY_TEST_DATA_DIR) + "/wycheproof_p256_sha256.json");
  std::stringstream text;
  text << in.rdbuf();
  const auto table = nlohmann::json::parse(text.str());
  P256SignatureBatch batch;
  for (const auto& c : table["cases"]) batch.expect(c[3].get<std::string>());
  ask_every_case([&](const std::string& key, const std::string& signature,
                     const Sha256Digest& digest, const std::string& want) {
    // Every case that reaches the curve arithmetic has its s prepared.
    const bool computed = want == "ok" || want == "signature_verification_failed";
    if (computed) {
      const Bytes rs = *base64url_decode(signature);
      EXPECT_NE(batch.prepared(&rs[32]), nullptr) << signature;
    }
    return answer_of(verify_p256_digest(key, signature, digest, &batch));
  });
  EXPECT_EQ(batch.inversions(), batch.runs());
}

}  // namespace
}  // namespace moxary::security
