// Project Wycheproof's ECDSA P-256 / SHA-256 vectors (tests/data/wycheproof_p256_sha256.json,
// made by make_wycheproof_p256.mjs): edge values of r and s, points at infinity and duplication
// during the verification, x-coordinates above n, keys with extreme coordinates. Each case is
// asked with the key in both SEC1 forms.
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
  // Every verification computed, not answered from facts an earlier case left.
  void SetUp() override { set_verification_memo_enabled(false); }
  void TearDown() override { set_verification_memo_enabled(true); }
};

TEST_F(P256Wycheproof, EveryCaseGetsItsAnswerWithBothKeyForms) {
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
      EXPECT_EQ(answer_of(verify_p256_digest(form, signature, sha256(message))), want)
          << label << (form == key ? "" : " (compressed key)");
    }
    ++seen[want];
  }
  // All three answers are exercised, in the numbers the generator reported.
  EXPECT_EQ(seen, (table["counts"].get<std::map<std::string, int>>()));
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace moxary::security
