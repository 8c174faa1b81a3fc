#include "objects/base64url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace moxary::security {
namespace {

TEST(Base64url, EveryByteStringRoundTripsThroughItsOneText) {
  Bytes bytes;
  for (int n = 0; n <= 70; ++n) {
    const std::string text = base64url_encode(bytes);
    EXPECT_EQ(text.size(), (bytes.size() * 4 + 2) / 3);
    EXPECT_EQ(text.find('='), std::string::npos);
    auto back = base64url_decode(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, bytes);
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 250));
  }
}

TEST(Base64url, StrictDecoding) {
  const Bytes digest(32, 0xFF);
  const std::string canonical = base64url_encode(digest);  // 43 characters ending in "8"
  ASSERT_EQ(canonical.size(), 43u);
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"canonical 32 bytes", canonical, true},
      {"non-zero unused bits", canonical.substr(0, 42) + "9", false},
      {"padding", canonical + "=", false},
      {"padding of a 1-byte text", "_w==", false},
      {"one character over", "AAAAA", false},
      {"single character", "A", false},
      {"plus", "+w", false},
      {"slash", "/w", false},
      {"space", "AA AA", false},
      {"newline", "AAAA\n", false},
      {"NUL", std::string("AA\0A", 4), false},
      {"non-ASCII", "AA\xC3\xA9", false},
      {"both URL-safe characters", "-_-_", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64url_decode(c.text).has_value(), c.accepted) << c.name;
  }
  EXPECT_EQ(*base64url_decode("-_-_"), (Bytes{0xFB, 0xFF, 0xBF}));
}

// A plain bit-by-bit decoder with the same rules (no padding, URL-safe alphabet, the unused bits
// of the last character zero), to hold the decoders to.
std::optional<Bytes> reference_decode(std::string_view text) {
  static const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char ch : text) {
    const std::size_t v = alphabet.find(ch);
    if (v == std::string_view::npos) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// Both decoders answer as the reference: the allocating one for any text, the in-place one for
// the length it is given. Every text of lengths around that size, each character in turn
// replaced by a boundary character.
TEST(Base64url, ExactDecodingAgreesWithDecoding) {
  using namespace std::string_view_literals;
  const std::string_view alphabet = "AB89-_+/=. \0\xC3gQw"sv;
  for (std::size_t n : {0u, 1u, 2u, 3u, 31u, 32u, 33u}) {
    Bytes bytes;
    for (std::size_t k = 0; k < n; ++k) bytes.push_back(static_cast<std::uint8_t>(k * 97 + 13 + n));
    const std::string canonical = base64url_encode(bytes);
    std::vector<std::string> texts = {canonical, canonical + "A", canonical + "=",
                                      canonical.empty() ? "" : canonical.substr(1)};
    for (std::size_t at = 0; at < canonical.size(); ++at) {
      for (char c : alphabet) {
        std::string t = canonical;
        t[at] = c;
        texts.push_back(t);
      }
    }
    for (const std::string& t : texts) {
      Bytes out(n, 0xEE);
      const bool exact = base64url_decode_exact(t, out);
      const auto decoded = base64url_decode(t);
      EXPECT_EQ(decoded, reference_decode(t)) << t;
      const bool expected = decoded.has_value() && decoded->size() == n;
      ASSERT_EQ(exact, expected) << n << " bytes, text " << t;
      if (exact) EXPECT_EQ(out, *decoded) << t;
    }
  }
}

}  // namespace
}  // namespace moxary::security
