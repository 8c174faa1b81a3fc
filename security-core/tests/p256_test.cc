#include "objects/p256.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "objects/base64url.h"
#include "objects/canonical_json.h"
#include "objects/sha256.h"
#include "objects/json_reader.h"
#include "objects/verification_memo.h"
#include "tests/forge/p256_signer.h"

namespace moxary::security {
namespace {

// Keys and signatures made by Web Crypto (tests/data/make_signature_fixture.mjs).
class P256 : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(std::string(MOXARY_TEST_DATA_DIR) + "/signature_fixture.json");
    std::stringstream text;
    text << in.rdbuf();
    fixture_ = nlohmann::json::parse(text.str());
    key_ = fixture_["publicKey"];
    compressed_ = fixture_["publicKeyCompressed"];
    const auto& first = fixture_["cases"][0];
    canonical_ = first["canonical"];
    signature_ = first["signature"];
  }
  nlohmann::json fixture_;
  std::string key_, compressed_, canonical_, signature_;
};

TEST_F(P256, EveryFixtureSignatureVerifiesWithBothKeyForms) {
  for (const auto& c : fixture_["cases"]) {
    auto payload = read_json(c["payload"].dump(), JsonReadMode::FreeValue);
    ASSERT_TRUE(payload.ok());
    for (const std::string& key : {key_, compressed_}) {
      EXPECT_TRUE(verify_p256(key, c["signature"].get<std::string>(), *payload).ok()) << key;
      EXPECT_TRUE(verify_p256_canonical(key, c["signature"].get<std::string>(),
                                        c["canonical"].get<std::string>()).ok());
    }
  }
}

TEST_F(P256, AnyFlippedSignatureBitFails) {
  const Bytes sig = *base64url_decode(signature_);
  for (std::size_t i = 0; i < sig.size(); ++i) {
    for (std::uint8_t bit : {0x01, 0x80}) {
      Bytes bad = sig;
      bad[i] ^= bit;
      auto r = verify_p256_canonical(key_, base64url_encode(bad), canonical_);
      ASSERT_FALSE(r.ok()) << i;
      // A flip in the top byte may push r or s out of range; otherwise the check itself fails.
      EXPECT_TRUE(r.error().kind() == ErrorKind::SignatureVerificationFailed ||
                  r.error().kind() == ErrorKind::InvalidSignature);
    }
  }
}

TEST_F(P256, CompressedKeyWithTheOtherParityIsAnotherKey) {
  Bytes compressed = *base64url_decode(compressed_);
  compressed[0] ^= 0x01;  // 0x02 <-> 0x03: the point -Q, valid but not the signer
  auto r = verify_p256_canonical(base64url_encode(compressed), signature_, canonical_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::SignatureVerificationFailed);
}

TEST_F(P256, PublicKeyValidation) {
  const Bytes full = *base64url_decode(key_);
  Bytes off_curve = full;
  off_curve[64] ^= 0x01;
  Bytes x_not_on_curve(33, 0);
  x_not_on_curve[0] = 0x02;
  x_not_on_curve[32] = 0x01;  // x = 1: x^3 - 3x + b has no square root mod p
  EXPECT_TRUE(is_p256_public_key(full));
  EXPECT_TRUE(is_p256_public_key(*base64url_decode(compressed_)));
  EXPECT_FALSE(is_p256_public_key(off_curve));
  EXPECT_FALSE(is_p256_public_key(x_not_on_curve));
  EXPECT_FALSE(is_p256_public_key(Bytes(65, 0)));
  EXPECT_FALSE(is_p256_public_key(Bytes{}));
}

// The digest entry point must answer exactly as the ordinary one (success, or the same error kind
// and detail) whenever it is given the SHA-256 of the bytes the ordinary one would hash.
void expect_same_answer(const Result<void>& ordinary, const Result<void>& from_digest,
                        const std::string& name) {
  ASSERT_EQ(ordinary.ok(), from_digest.ok()) << name;
  if (ordinary.ok()) return;
  EXPECT_EQ(ordinary.error().kind(), from_digest.error().kind()) << name;
  EXPECT_EQ(ordinary.error().message(), from_digest.error().message()) << name;
}

Result<void> verify_from_digest(std::string_view key, std::string_view signature,
                                const JsonValue& payload) {
  auto canonical = canonical_json(payload);
  EXPECT_TRUE(canonical.ok());
  return verify_p256_digest(key, signature, sha256(*canonical));
}

// Every signature case of the export table (valid, n - s, changed payloads, bad keys, bad
// signatures, the check order) whose payload has canonical bytes.
TEST_F(P256, DigestPathAnswersAsTheOrdinaryPathOnTheExportTable) {
  std::ifstream in(std::string(MOXARY_TEST_DATA_DIR) + "/export_cases.json");
  std::stringstream text;
  text << in.rdbuf();
  int compared = 0;
  int verified = 0;
  for (const auto& c : nlohmann::json::parse(text.str())) {
    if (c["export"] != "verify_signature_json" || !c["input"].is_string()) continue;
    auto root = read_json(c["input"].get<std::string>(), JsonReadMode::FreeValue);
    if (!root || !root->is_object()) continue;
    const JsonValue* value = root->find("value");
    const JsonValue* key = root->find("publicKey");
    const JsonValue* signature = root->find("signature");
    if (value == nullptr || key == nullptr || signature == nullptr || !key->is_string() ||
        !signature->is_string() || !canonical_json(*value).ok()) {
      continue;
    }
    const auto ordinary = verify_p256(key->as_string(), signature->as_string(), *value);
    expect_same_answer(ordinary, verify_from_digest(key->as_string(), signature->as_string(), *value),
                       c["name"]);
    ++compared;
    verified += ordinary.ok() ? 1 : 0;
  }
  EXPECT_GE(compared, 25);
  EXPECT_GE(verified, 5);
}

TEST_F(P256, DigestPathAnswersAsTheOrdinaryPathOnFixturesAndFlippedBits) {
  for (const auto& c : fixture_["cases"]) {
    auto payload = read_json(c["payload"].dump(), JsonReadMode::FreeValue);
    ASSERT_TRUE(payload.ok());
    const std::string signature = c["signature"];
    for (const std::string& key : {key_, compressed_}) {
      const auto ordinary = verify_p256(key, signature, *payload);
      EXPECT_TRUE(ordinary.ok());
      expect_same_answer(ordinary, verify_from_digest(key, signature, *payload), key);
    }
    const Bytes sig = *base64url_decode(signature);
    for (std::size_t i = 0; i < sig.size(); ++i) {
      Bytes bad = sig;
      bad[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
      const std::string flipped = base64url_encode(bad);
      const auto ordinary = verify_p256(key_, flipped, *payload);
      EXPECT_FALSE(ordinary.ok()) << i;
      expect_same_answer(ordinary, verify_from_digest(key_, flipped, *payload), std::to_string(i));
    }
  }
  // A digest of other bytes is another payload: the check fails as for a changed payload.
  Sha256Digest other = sha256(canonical_);
  other[0] ^= 0x01;
  auto r = verify_p256_digest(key_, signature_, other);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::SignatureVerificationFailed);
}

// Keys that sign many messages verify through their table: the answers stay those of the
// library's verification, a key gets its table on its kKeyTableUses-th verification (memo hits
// do not count), the tables held stay within their capacity, and switching the memo forgets them.
TEST(P256KeyTables, UsesCapacityAndTheMemoSwitch) {
  set_verification_memo_enabled(true);
  const forge::SigningKey signer("key-table");
  const std::string key = signer.public_key();
  std::vector<std::string> messages, signatures;
  for (int i = 0; i < 40; ++i) {
    messages.push_back("{\"n\":" + std::to_string(i) + "}");
    signatures.push_back(signer.sign_bytes(messages.back()));
  }
  for (std::uint32_t i = 0; i + 1 < kKeyTableUses; ++i) {
    ASSERT_TRUE(verify_p256_canonical(key, signatures[i], messages[i]));
  }
  // Remembered facts are not uses.
  for (std::uint32_t i = 0; i + 1 < kKeyTableUses; ++i) {
    ASSERT_TRUE(verify_p256_canonical(key, signatures[i], messages[i]));
  }
  EXPECT_EQ(p256_key_table_stats().tables_built, 0u);
  for (std::size_t i = kKeyTableUses - 1; i < messages.size(); ++i) {
    EXPECT_TRUE(verify_p256_canonical(key, signatures[i], messages[i])) << i;
    EXPECT_FALSE(verify_p256_canonical(key, signatures[i], messages[(i + 1) % 40])) << i;
    // The compressed form is another key text, with its own count.
    EXPECT_TRUE(verify_p256_canonical(signer.compressed_public_key(), signatures[i], messages[i]));
  }
  P256KeyTableStats stats = p256_key_table_stats();
  EXPECT_EQ(stats.tables_built, 2u);
  EXPECT_EQ(stats.tables_held, 2u);
  // Each key's use that built its table and every later one.
  EXPECT_EQ(stats.tabled_verifications, 2 * (messages.size() - kKeyTableUses + 1) +
                                            (messages.size() - 2 * kKeyTableUses + 2));

  // More keys with tables than the capacity: the least recently used go.
  for (std::size_t k = 0; k < kKeyTableCapacity + 4; ++k) {
    const forge::SigningKey other("key-table-" + std::to_string(k));
    for (std::uint32_t i = 0; i < kKeyTableUses; ++i) {
      ASSERT_TRUE(verify_p256_canonical(other.public_key(), other.sign_bytes(messages[i]),
                                        messages[i]));
    }
  }
  stats = p256_key_table_stats();
  EXPECT_EQ(stats.tables_built, 2 + kKeyTableCapacity + 4);
  EXPECT_EQ(stats.tables_held, kKeyTableCapacity);

  // Off: nothing counted, nothing built, the same answers.
  set_verification_memo_enabled(false);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_TRUE(verify_p256_canonical(key, signatures[i], messages[i]));
  }
  stats = p256_key_table_stats();
  EXPECT_EQ(stats.tables_built, 0u);
  EXPECT_EQ(stats.tabled_verifications, 0u);
  set_verification_memo_enabled(true);
}

}  // namespace
}  // namespace moxary::security
