#include "objects/p256.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <vector>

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

using SValue = std::array<std::uint8_t, 32>;

SValue s_value_from_hex(const char* hex) {
  SValue out{};
  for (std::size_t i = 0; i < 32; ++i) {
    out[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  }
  return out;
}

// A signature text with s (r = 1: only s matters to the batch).
std::string with_s(const SValue& s) {
  Bytes rs(64, 0);
  rs[31] = 1;
  std::copy(s.begin(), s.end(), rs.begin() + 32);
  return base64url_encode(rs);
}

std::vector<std::uint8_t> prepared_bytes(P256SignatureBatch& batch, const SValue& s) {
  const auto* p = static_cast<const std::uint8_t*>(batch.prepared(s.data()));
  if (p == nullptr) return {};
  return {p, p + P256SignatureBatch::prepared_size()};
}

// Edge values of s (1, 2, n-1, n-2, (n-1)/2, 2^255, the top word of n followed by zeros) and
// pseudo-random ones with repeats, prepared in batches of several lengths (runs of one, two,
// three values, a full run and one more, several runs): every prepared value has the digits a
// verification computes for itself.
TEST(P256PreparedS, RunsGiveTheDigitsOfAVerificationsOwn) {
  std::vector<SValue> values = {
      s_value_from_hex("0000000000000000000000000000000000000000000000000000000000000001"),
      s_value_from_hex("0000000000000000000000000000000000000000000000000000000000000002"),
      s_value_from_hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550"),
      s_value_from_hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc63254f"),
      s_value_from_hex("7fffffff800000007fffffffffffffffde737d56d38bcf4279dce5617e3192a8"),
      s_value_from_hex("8000000000000000000000000000000000000000000000000000000000000000"),
      s_value_from_hex("ffffffff00000000000000000000000000000000000000000000000000000000"),
  };
  std::mt19937 random(20261217);
  while (values.size() < 200) {
    SValue v;
    for (auto& b : v) b = static_cast<std::uint8_t>(random());
    if (values.size() % 3 == 0) v[0] &= 0x7f;  // some below 2^255
    if (std::memcmp(v.data(), "\xff\xff\xff\xff", 4) == 0) v[4] = 0;  // below n
    values.push_back(v);
    if (values.size() % 17 == 0) values.push_back(values[values.size() / 2]);
  }
  for (std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{3},
                             P256SignatureBatch::kRun + 1, values.size()}) {
    for (std::size_t first = 0; first + length <= values.size(); first += length) {
      P256SignatureBatch batch;
      for (std::size_t k = 0; k < length; ++k) batch.expect(with_s(values[first + k]));
      for (std::size_t k = 0; k < length; ++k) {
        const SValue& s = values[first + k];
        ASSERT_EQ(prepared_bytes(batch, s), p256_s_prepared_alone(s))
            << "batch of " << length << ", value " << first + k;
      }
      EXPECT_EQ(batch.inversions(), (length + P256SignatureBatch::kRun - 1) / P256SignatureBatch::kRun);
    }
  }
}

// s prepared alone takes only values in [1, n-1], as a verification does: 0 and values of n
// and above are refused (an inversion of 0 never ends).
TEST(P256PreparedS, AloneRefusesValuesOutsideTheGroup) {
  for (const char* hex : {"0000000000000000000000000000000000000000000000000000000000000000",
                          "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551",
                          "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632552",
                          "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"}) {
    EXPECT_TRUE(p256_s_prepared_alone(s_value_from_hex(hex)).empty()) << hex;
  }
  EXPECT_FALSE(p256_s_prepared_alone(s_value_from_hex(
                   "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550"))
                   .empty());
}

// A call's batch: only expected, well-formed s values are prepared, a run is inverted once and
// only when one of its values is needed, and verifications through it answer as without it.
TEST(P256PreparedS, BatchPreparesExpectedValuesRunByRun) {
  set_verification_memo_enabled(true);
  const forge::SigningKey signer("prepared-s");
  const std::size_t count = P256SignatureBatch::kRun + 6;
  std::vector<std::string> messages, signatures;
  P256SignatureBatch batch;
  for (std::size_t i = 0; i < count; ++i) {
    messages.push_back("{\"n\":" + std::to_string(i) + "}");
    signatures.push_back(signer.sign_bytes(messages.back()));
    batch.expect(signatures.back());
  }
  // Not r||s of 64 bytes, or s out of range: left out.
  Bytes high_s(64, 0xff);
  for (const std::string& bad : {std::string("not base64url!"), base64url_encode(Bytes(63, 1)),
                                 base64url_encode(Bytes(64, 0)), base64url_encode(high_s)}) {
    batch.expect(bad);
  }
  EXPECT_EQ(batch.inversions(), 0u);
  const Bytes last = *base64url_decode(signatures.back());
  SValue s;
  std::copy(last.begin() + 32, last.end(), s.begin());
  EXPECT_EQ(prepared_bytes(batch, s), p256_s_prepared_alone(s));
  EXPECT_EQ(batch.inversions(), 1u);  // the second run only
  EXPECT_EQ(batch.prepared(&high_s[32]), nullptr);
  Bytes unexpected = *base64url_decode(signer.sign_bytes("{\"n\":-1}"));
  EXPECT_EQ(batch.prepared(&unexpected[32]), nullptr);

  const std::string key = signer.public_key();
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_TRUE(verify_p256_digest(key, signatures[i], sha256(messages[i]), &batch)) << i;
    EXPECT_FALSE(verify_p256_digest(key, signatures[i], sha256(messages[(i + 1) % count]), &batch)) << i;
  }
  EXPECT_EQ(batch.inversions(), 2u);
}

}  // namespace
}  // namespace moxary::security
