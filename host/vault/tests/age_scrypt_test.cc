#include "age_scrypt.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "client_id.h"
#include "test_support.h"

namespace moxary::vault {
namespace {

using testing::as_bytes;
using testing::as_text;
using testing::Bytes;
using testing::kTestWorkFactor;

Bytes random_bytes(std::size_t n) {
  EXPECT_GE(sodium_init(), 0);
  Bytes b(n);
  if (n > 0) randombytes_buf(b.data(), b.size());
  return b;
}

Bytes encrypt(const Bytes& plain, const Bytes& key) {
  auto file = age_scrypt_encrypt(plain, key, kTestWorkFactor);
  EXPECT_TRUE(file.ok());
  return file.value();
}

TEST(AgeScrypt, RoundTripsAcrossChunkBoundaries) {
  const Bytes key = random_bytes(32);
  for (std::size_t size : {0, 1, 65'535, 65'536, 65'537, 3 * 65'536, 200'000}) {
    SCOPED_TRACE(size);
    const Bytes plain = random_bytes(size);
    const Bytes file = encrypt(plain, key);
    const std::size_t chunks = std::max<std::size_t>(1, (size + 65'535) / 65'536);
    auto got = age_scrypt_decrypt(file, key);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(Bytes(got.value().begin(), got.value().end()), plain);
    // The payload is the 16-byte nonce plus one 16-byte tag per chunk.
    const std::size_t header = as_text(file).find("\n", as_text(file).find("---")) + 1;
    EXPECT_EQ(file.size() - header, 16 + size + 16 * chunks);
  }
}

TEST(AgeScrypt, HeaderHasExactlyOneScryptStanzaWithTheWorkFactor) {
  const std::string file = as_text(encrypt(as_bytes("x"), random_bytes(32)));
  const std::string header = file.substr(0, file.find("---"));
  EXPECT_TRUE(header.starts_with("age-encryption.org/v1\n-> scrypt ")) << header;
  EXPECT_EQ(header.find("->", 25), std::string::npos) << "a second stanza";
  EXPECT_NE(header.find(" 10\n"), std::string::npos) << header;
}

// Each case changes one thing of a valid two-chunk file.
// A wrapping derived before the write is asked for: the file names its salt and opens with the
// passphrase like any other, and every wrapping has a salt of its own.
TEST(AgeScrypt, APreparedWrappingWritesAFileThatOpens) {
  const Bytes key = random_bytes(32);
  const Bytes plain = random_bytes(70'000);
  auto first = ScryptWrap::prepare(key, kTestWorkFactor);
  auto second = ScryptWrap::prepare(key, kTestWorkFactor);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first.value()->salt(), second.value()->salt());
  const auto salt = first.value()->salt();
  auto file = age_scrypt_encrypt(plain, std::move(first.value()));
  ASSERT_TRUE(file.ok());
  const std::string header = as_text(file.value()).substr(0, 120);
  std::string salt_b64(sodium_base64_encoded_len(salt.size(), sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
  sodium_bin2base64(salt_b64.data(), salt_b64.size(), salt.data(), salt.size(), sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  salt_b64.resize(std::strlen(salt_b64.c_str()));
  EXPECT_NE(header.find("-> scrypt " + salt_b64 + " " + std::to_string(kTestWorkFactor) + "\n"), std::string::npos) << header;
  auto opened = age_scrypt_decrypt(file.value(), key);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(Bytes(opened.value().begin(), opened.value().end()), plain);
}

TEST(AgeScrypt, RefusesDamagedOrForeignFiles) {
  const Bytes key = random_bytes(32);
  const Bytes good = encrypt(random_bytes(70'000), key);
  const std::string g = as_text(good);
  const std::size_t mac_at = g.find("--- ") + 4;
  const std::size_t payload_at = g.find('\n', mac_at) + 1;
  const std::size_t wf_at = g.find(" 10\n") + 1;

  const auto replace = [&](std::size_t at, std::size_t len, std::string_view with) {
    std::string s = g;
    s.replace(at, len, with);
    return as_bytes(s);
  };
  const auto flip = [&](std::size_t at) {
    Bytes b = good;
    b[at] ^= 0x01;
    return b;
  };
  const std::size_t body_at = g.find('\n', 22) + 1;

  struct Case {
    std::string name;
    Bytes file;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"other format", replace(0, 21, "age-encryption.org/v2"), "UnknownFormat"},
      {"work factor above the limit", replace(wf_at, 2, "24"),
       "WorkFactorTooBig { required: 24, allowed: 23 }"},
      {"work factor with a leading zero", replace(wf_at, 2, "010"), "BadHeader"},
      {"second stanza beside scrypt", replace(body_at + 44, 0, "-> X25519 abc\nAAAA\n"), "BadHeader"},
      {"no scrypt stanza", replace(22, 9, "-> foo"), "NoMatchingKeys"},
      {"salt of the wrong length", replace(g.find("scrypt ") + 7, 4, ""), "BadHeader"},
      {"body not base64", replace(body_at, 1, "!"), "BadHeader"},
      {"wrapped key altered", replace(body_at, 1, g[body_at] == 'A' ? "B" : "A"), "BadFileKey"},
      {"header mac altered", replace(mac_at, 1, g[mac_at] == 'A' ? "B" : "A"), "BadHeaderMac"},
      {"no newline after the mac", Bytes(good.begin(), good.begin() + payload_at - 1), "BadHeader"},
      {"payload shorter than its nonce", Bytes(good.begin(), good.begin() + payload_at + 15), "BadNonce"},
      {"nonce but no chunk", Bytes(good.begin(), good.begin() + payload_at + 16), "BadChunk"},
      {"payload byte flipped", flip(payload_at + 100), "BadChunk"},
      {"last byte dropped", Bytes(good.begin(), good.end() - 1), "BadChunk"},
      {"trailing byte added", [&] { Bytes b = good; b.push_back(0); return b; }(), "BadChunk"},
      {"final chunk dropped", Bytes(good.begin(), good.begin() + payload_at + 16 + 65'536 + 16),
       "BadChunk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = age_scrypt_decrypt(c.file, key);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.want);
  }
}

TEST(AgeScrypt, WrongPassphraseIsBadFileKey) {
  const Bytes file = encrypt(as_bytes("secret"), random_bytes(32));
  auto got = age_scrypt_decrypt(file, random_bytes(32));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "BadFileKey");
}

// The refusal must come before the work: a file naming 2^30 would otherwise ask for 1 TiB.
TEST(AgeScrypt, TooBigWorkFactorIsRefusedWithoutRunningScrypt) {
  std::string file = as_text(encrypt(as_bytes("x"), random_bytes(32)));
  file.replace(file.find(" 10\n") + 1, 2, "30");
  const auto t0 = std::chrono::steady_clock::now();
  auto got = age_scrypt_decrypt(as_bytes(file), random_bytes(32));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "WorkFactorTooBig { required: 30, allowed: 23 }");
}

// --- Interoperability with an independent implementation (Go filippo.io/age). ---

class AgeInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    checker_ = MOXARY_AGE_CHECKER;
    if (checker_.empty() || !std::filesystem::exists(checker_)) {
      GTEST_SKIP() << "Go age checker not built (needs golang-go and golang-filippo-age-dev); "
                      "interop not checked";
    }
  }

  // Runs the checker with `input` on stdin; returns its stdout, or fails the test.
  Bytes run(const std::string& args, const Bytes& input, bool expect_ok = true) {
    const auto in = dir_ / "in";
    const auto out = dir_ / "out";
    testing::write_file(in, input);
    const std::string cmd = checker_ + " " + args + " < " + in.string() + " > " + out.string() +
                            " 2> " + (dir_ / "err").string();
    const int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc == 0, expect_ok) << as_text(testing::read_file(dir_ / "err"));
    return testing::read_file(out);
  }

  std::string checker_;
  testing::TempDir dir_;
};

TEST_F(AgeInterop, GoDecryptsOurFiles) {
  const Bytes key = random_bytes(32);
  for (std::size_t size : {0, 5, 65'536, 150'000}) {
    SCOPED_TRACE(size);
    const Bytes plain = random_bytes(size);
    EXPECT_EQ(run("decrypt " + to_hex(key), encrypt(plain, key)), plain);
  }
  // And it, too, refuses the wrong key.
  run("decrypt " + to_hex(random_bytes(32)), encrypt(as_bytes("x"), key), false);
}

TEST_F(AgeInterop, WeDecryptGoFiles) {
  const Bytes key = random_bytes(32);
  for (std::size_t size : {0, 5, 65'536, 150'000}) {
    SCOPED_TRACE(size);
    const Bytes plain = random_bytes(size);
    const Bytes file = run("encrypt " + to_hex(key) + " " + std::to_string(kTestWorkFactor), plain);
    auto got = age_scrypt_decrypt(file, key);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(Bytes(got.value().begin(), got.value().end()), plain);
  }
}

}  // namespace
}  // namespace moxary::vault
