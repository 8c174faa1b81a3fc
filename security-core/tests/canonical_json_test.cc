#include "objects/canonical_json.h"

#include <gtest/gtest.h>

#include <string>

#include "objects/json_reader.h"
#include "objects/sha256.h"
#include "objects/base64url.h"

namespace moxary::security {
namespace {

JsonValue nest(int depth, JsonValue inner) {
  for (int i = 0; i < depth; ++i) inner = JsonValue::array({std::move(inner)});
  return inner;
}

TEST(CanonicalJson, ErrorsCarryTheirKindAndMessage) {
  struct Case {
    const char* name;
    JsonValue value;
    ErrorKind kind;
    std::string_view message;
  };
  const Case cases[] = {
      {"float", JsonValue::array({JsonValue::floating("1.5")}), ErrorKind::InvalidObject, kFloatNotCanonical},
      {"too deep", nest(33, JsonValue::integer(1)), ErrorKind::LimitExceeded, kTooDeeplyNested},
      {"too large", JsonValue::string(std::string(kMaxCanonicalSize, 'x')), ErrorKind::LimitExceeded, kTooLarge},
      // The walk runs over the whole value before writing, so depth wins over size...
      {"too deep and too large",
       JsonValue::array({JsonValue::string(std::string(kMaxCanonicalSize, 'x')), nest(33, JsonValue())}),
       ErrorKind::LimitExceeded, kTooDeeplyNested},
      // ...and the first violation in member order decides between depth and float.
      {"float before depth", JsonValue::array({JsonValue::floating("1e2"), nest(33, JsonValue())}),
       ErrorKind::InvalidObject, kFloatNotCanonical},
      {"float after a large string",
       JsonValue::array({JsonValue::string(std::string(kMaxCanonicalSize, 'x')), JsonValue::floating("-0")}),
       ErrorKind::InvalidObject, kFloatNotCanonical},
  };
  for (const auto& c : cases) {
    auto r = canonical_json(c.value);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
}

// Comparing a value's canonical form with a text answers as writing it and comparing would:
// the same failures (the text plays no part in them), and equal only for exactly those bytes.
TEST(CanonicalJson, EqualsAnswersAsWritingAndComparing) {
  auto value = *read_json(R"({"b":[1,"q\"x\u0001"],"a":{"z":null,"\u00e9":true},"c":-5})", JsonReadMode::FreeValue);
  const std::string canonical = *canonical_json(value);
  const std::string large(kMaxCanonicalSize - 2, 'x');
  const std::string too_large(kMaxCanonicalSize - 1, 'x');
  struct Case {
    const char* name;
    JsonValue value;
    std::string text;
  };
  const Case cases[] = {
      {"the canonical bytes", value, canonical},
      {"first byte differs", value, "[" + canonical.substr(1)},
      {"last byte differs", value, canonical.substr(0, canonical.size() - 1) + "]"},
      {"a prefix of them", value, canonical.substr(0, canonical.size() - 1)},
      {"longer by a space", value, canonical + " "},
      {"members out of order", value, R"({"b":[1,"q\"x\u0001"],"a":{"z":null,"é":true},"c":-5})"},
      {"empty text", value, ""},
      {"at the size limit", JsonValue::string(large), "\"" + large + "\""},
      {"over the size limit, same bytes", JsonValue::string(too_large), "\"" + too_large + "\""},
      {"over the size limit, other bytes", JsonValue::string(too_large), "\"x\""},
      {"float", JsonValue::array({JsonValue::floating("1.5")}), "[1.5]"},
      {"too deep", nest(33, JsonValue::integer(1)), std::string(33, '[') + "1" + std::string(33, ']')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto equals = canonical_json_equals(c.value, c.text);
    const auto written = canonical_json(c.value);
    ASSERT_EQ(equals.ok(), written.ok());
    if (written.ok()) {
      EXPECT_EQ(*equals, *written == c.text);
    } else {
      EXPECT_EQ(equals.error().kind(), written.error().kind());
      EXPECT_EQ(equals.error().message(), written.error().message());
    }
  }
  EXPECT_TRUE(*canonical_json_equals(value, canonical));
  EXPECT_FALSE(*canonical_json_equals(value, canonical + " "));
}

TEST(CanonicalJson, ProgrammaticValuesWithRepeatedKeysWriteTheLast) {
  JsonValue v = JsonValue::object();
  v.add("b", JsonValue::integer(1));
  v.add("a", JsonValue::integer(2));
  v.add("b", JsonValue::integer(-3));
  EXPECT_EQ(*canonical_json(v), R"({"a":2,"b":-3})");
}

TEST(CanonicalJson, SortsByUnsignedBytesAtEveryLevel) {
  auto v = read_json(R"([{"aa":1,"b":2,"a":{"\u00e9":0,"~":1,"A":2}}])", JsonReadMode::FreeValue);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*canonical_json(*v), "[{\"a\":{\"A\":2,\"~\":1,\"\xC3\xA9\":0},\"aa\":1,\"b\":2}]");
}

TEST(CanonicalJson, StringVariantCountsQuotesAndEscapes) {
  // 131,070 characters plus two quotes is exactly the limit...
  EXPECT_TRUE(canonical_json_string(std::string(kMaxCanonicalSize - 2, 'p')).ok());
  // ...but a shorter text can grow past it through its escapes.
  const std::string text = std::string(kMaxCanonicalSize - 10, 'p') + "\n\n\n\n\n";
  ASSERT_LT(text.size(), kMaxCanonicalSize);
  auto r = canonical_json_string(text);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::LimitExceeded);
  EXPECT_EQ(*canonical_json_string("a\x01\"b"), "\"a\\u0001\\\"b\"");
}

TEST(CanonicalJson, CanonicalOutputReadsBackToTheSameBytes) {
  const char* texts[] = {
      R"({"z":[true,false,null,{"y":"\u0007\t"}],"a":-12,"m":"\u00e9\ud83d\ude00/"})",
      R"([[],{},"",0,18446744073709551615,-9223372036854775808])",
  };
  for (const char* text : texts) {
    auto first = canonical_json(*read_json(text, JsonReadMode::FreeValue));
    ASSERT_TRUE(first.ok()) << text;
    auto again = canonical_json(*read_json(*first, JsonReadMode::FreeValue));
    ASSERT_TRUE(again.ok()) << text;
    EXPECT_EQ(*first, *again) << text;
  }
}

TEST(ObjectHash, IsBase64urlOfSha256OverCanonicalBytes) {
  // SHA-256("{}") from FIPS 180-4 test tooling: 44136fa3...
  EXPECT_EQ(*object_hash(JsonValue::object()), "RBNvo1WzZ4oRRq0W9-hknpT7T8If536DEMBg9hyq_4o");
  EXPECT_EQ(object_hash(JsonValue::object())->size(), 43u);
  EXPECT_EQ(*object_hash_string("policy"), object_hash_of_canonical("\"policy\""));
  EXPECT_FALSE(object_hash(JsonValue::floating("1.5")).ok());
}

TEST(Sha256, KnownAnswers) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    const Sha256Digest d = sha256(c.input);
    std::string hex;
    for (auto b : d) {
      static const char kHex[] = "0123456789abcdef";
      hex += kHex[b >> 4];
      hex += kHex[b & 15];
    }
    EXPECT_EQ(hex, c.hex) << c.input.size();
  }
}

// Hashing in parts answers the hash of the parts joined, wherever the joins fall: inside a
// block, on its edges and around the length's place in the last block, with empty parts.
TEST(Sha256, PartsHashAsTheirJoin) {
  std::string text;
  for (int i = 0; i < 200; ++i) text.push_back(static_cast<char>(i * 7 + 1));
  for (std::size_t first : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 128u, 200u}) {
    for (std::size_t second : {0u, 1u, 9u, 64u}) {
      const std::size_t b = std::min(text.size(), first + second);
      const std::string_view all(text);
      EXPECT_EQ(sha256_of_parts({all.substr(0, first), all.substr(first, b - first), all.substr(b)}), sha256(text))
          << first << " " << second;
    }
  }
  EXPECT_EQ(sha256_of_parts({}), sha256(""));
  EXPECT_EQ(sha256_of_parts({std::string_view("\0", 1), "abc"}), sha256(std::string_view("\0abc", 4)));
}

}  // namespace
}  // namespace moxary::security
