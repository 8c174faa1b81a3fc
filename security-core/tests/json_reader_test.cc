#include "objects/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace moxary::security {
namespace {

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReader, AcceptsAndRefusesTexts) {
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  };
  const Case cases[] = {
      {"white space around", " \t\r\n{} \n", true},
      {"127 levels", nested_arrays(127), true},
      {"128 levels", nested_arrays(128), false},
      {"127 levels of objects", std::string(126, '[') + "{\"a\":1}" + std::string(126, ']'), true},
      {"128 levels of objects", std::string(127, '[') + "{\"a\":1}" + std::string(127, ']'), false},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"form feed is no white space", "\f1", false},
      {"trailing comma", "[1,]", false},
      {"single quotes", "'a'", false},
      {"comment", "1 // x", false},
      {"NaN", "NaN", false},
      {"plus sign", "+1", false},
      {"bare fraction", ".5", false},
      {"fraction without digits", "1.", false},
      {"exponent without digits", "1e", false},
      {"lone high surrogate then text", R"("\ud800abc")", false},
      {"high surrogate then non-low escape", R"("\ud800\u0041")", false},
      {"lone low surrogate", R"("\udfff")", false},
      {"valid surrogate pair", R"("\ud83d\ude00")", true},
      {"escaped NUL", R"("\u0000")", true},
      {"unknown escape", R"("\x")", false},
      {"raw NUL in string", std::string("\"a\0b\"", 5), false},
      {"raw DEL in string", "\"\x7F\"", true},
      {"valid two-byte UTF-8", "\"\xC3\xA9\"", true},
      {"overlong UTF-8", "\"\xC0\xAF\"", false},
      {"UTF-8 encoded surrogate", "\"\xED\xA0\x80\"", false},
      {"UTF-8 above U+10FFFF", "\"\xF4\x90\x80\x80\"", false},
      {"truncated UTF-8", "\"\xE2\x82\"", false},
      {"stray continuation byte", "\"\x80\"", false},
      {"key without value", "{\"a\"}", false},
      {"non-string key", "{1:2}", false},
      {"NUL after the value", std::string("{}\0", 3), false},
      {"empty text", "", false},
      {"only white space", "  ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_json(c.text, JsonReadMode::FreeValue).ok(), c.reads) << c.name;
  }
}

TEST(JsonReader, KeepsIntegersApartFromFloats) {
  struct Case {
    const char* text;
    JsonValue::Type type;
  };
  const Case cases[] = {
      {"0", JsonValue::Type::Integer},
      {"-1", JsonValue::Type::Integer},
      {"18446744073709551615", JsonValue::Type::Integer},
      {"18446744073709551616", JsonValue::Type::Float},
      {"-9223372036854775808", JsonValue::Type::Integer},
      {"-9223372036854775809", JsonValue::Type::Float},
      {"99999999999999999999999", JsonValue::Type::Float},
      {"-0", JsonValue::Type::Float},
      {"1.0", JsonValue::Type::Float},
      {"1e0", JsonValue::Type::Float},
      {"1E+2", JsonValue::Type::Float},
      {"0.5e-3", JsonValue::Type::Float},
  };
  for (const auto& c : cases) {
    auto v = read_json(c.text, JsonReadMode::FreeValue);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(v->type(), c.type) << c.text;
  }
  EXPECT_EQ(read_json("-9223372036854775808", JsonReadMode::FreeValue)->as_i64(), INT64_MIN);
  EXPECT_EQ(read_json("18446744073709551615", JsonReadMode::FreeValue)->as_u64(), UINT64_MAX);
  EXPECT_EQ(read_json("18446744073709551615", JsonReadMode::FreeValue)->as_i64(), std::nullopt);
}

TEST(JsonReader, RepeatedKeysByMode) {
  const std::string text = R"({"a":1,"b":{"x":1,"x":2},"a":3})";
  auto free_value = read_json(text, JsonReadMode::FreeValue);
  ASSERT_TRUE(free_value.ok());
  ASSERT_EQ(free_value->as_object().size(), 2u);
  EXPECT_EQ(free_value->as_object()[0].key, "a");
  EXPECT_EQ(free_value->find("a")->as_u64(), 3u);
  EXPECT_EQ(free_value->find("b")->as_object().size(), 1u);
  EXPECT_EQ(free_value->find("b")->find("x")->as_u64(), 2u);

  // Record mode keeps every member, in text order, for the record reader to judge.
  auto record = read_json(text, JsonReadMode::Record);
  ASSERT_TRUE(record.ok());
  ASSERT_EQ(record->as_object().size(), 3u);
  EXPECT_EQ(record->as_object()[2].value.as_u64(), 3u);
  EXPECT_EQ(to_free_value(*record), *free_value);
}

TEST(JsonReader, ManyRepeatedKeysInOneObjectKeepTheLast) {
  // Large objects take the sorting path of the de-duplication.
  std::string text = "{";
  for (int i = 0; i < 200; ++i) text += "\"k" + std::to_string(i % 50) + "\":" + std::to_string(i) + ",";
  text.back() = '}';
  auto v = read_json(text, JsonReadMode::FreeValue);
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v->as_object().size(), 50u);
  EXPECT_EQ(v->as_object()[0].key, "k0");
  EXPECT_EQ(v->find("k0")->as_u64(), 150u);
  EXPECT_EQ(v->find("k49")->as_u64(), 199u);
}

// Free reading keeps the last of repeated keys whatever the order of the keys around them:
// ascending, ascending up to a repeat, repeated at the ends, small and large objects.
TEST(JsonReader, RepeatedKeysInEveryOrderKeepTheLast) {
  std::string large_ascending = "{";
  std::string large_repeat_at_end = "{";
  for (int i = 0; i < 40; ++i) {
    const std::string member = "\"k" + std::to_string(100 + i) + "\":" + std::to_string(i) + ",";
    large_ascending += member;
    large_repeat_at_end += member;
  }
  large_ascending.back() = '}';
  large_repeat_at_end += R"("k139":"last"})";
  const struct {
    const char* text;
    const char* free_value;  // the value read freely, written back in its member order
  } cases[] = {
      {R"({"a":1,"b":2,"c":3})", R"({"a":1,"b":2,"c":3})"},
      {R"({"a":1,"b":2,"b":3,"c":4})", R"({"a":1,"b":3,"c":4})"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"":1,"a":{"y":1,"y":2},"b":0})", R"({"":1,"a":{"y":2},"b":0})"},
      {large_ascending.c_str(), large_ascending.c_str()},
  };
  auto written = [](const JsonValue& v) {
    std::string out = "{";
    for (const auto& m : v.as_object()) {
      out += "\"" + m.key + "\":";
      if (m.value.type() == JsonValue::Type::Object) {
        out += "{";
        for (const auto& n : m.value.as_object()) out += "\"" + n.key + "\":" + std::to_string(*n.value.as_u64()) + ",";
        out.back() = '}';
      } else {
        out += std::to_string(*m.value.as_u64());
      }
      out += ",";
    }
    out.back() = '}';
    return out;
  };
  for (const auto& c : cases) {
    auto v = read_json(c.text, JsonReadMode::FreeValue);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(written(*v), c.free_value) << c.text;
  }
  auto v = read_json(large_repeat_at_end, JsonReadMode::FreeValue);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->as_object().size(), 40u);
  EXPECT_EQ(v->find("k139")->as_string(), "last");
}

TEST(JsonReader, DecodesEscapes) {
  auto v = read_json(R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")", JsonReadMode::FreeValue);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->as_string(), "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace moxary::security

namespace moxary::security {
namespace {

// The reading budget counts the same sizes on every platform, so a text reads (or answers
// "limit_exceeded") alike natively and in WebAssembly.
// Plain ASCII is skipped eight bytes at a time: each byte that needs a look must stop the skip
// wherever it sits in or across an eight-byte group, at the start and the end of a string.
TEST(JsonReader, StringBytesThatNeedALookAtEveryPosition) {
  struct Byte {
    std::string bytes;
    const char* decoded;  // nullptr: the text does not read
  };
  const Byte bytes[] = {
      {std::string(1, '\0'), nullptr},  {"\x1f", nullptr},   {"\x7f", "\x7f"},  {" ", " "},
      {"!", "!"},                      {"#", "#"},           {"[", "["},          {"]", "]"},
      {"\\n", "\n"},                  {"\\q", nullptr},     {"\"", nullptr},      {"\x80", nullptr},
      {"\xff", nullptr},               {"\xc3\xa9", "\xc3\xa9"}, {"\xed\xa0\x80", nullptr},
  };
  for (const auto& b : bytes) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after : {0, 1, 7, 8, 9}) {
        const std::string text =
            "\"" + std::string(before, 'a') + b.bytes + std::string(after, 'z') + "\"";
        auto value = read_json(text, JsonReadMode::FreeValue);
        SCOPED_TRACE(testing::Message() << "byte " << testing::PrintToString(b.bytes) << " after "
                                        << before << ", then " << after);
        if (b.decoded == nullptr) {
          EXPECT_FALSE(value);
          continue;
        }
        ASSERT_TRUE(value);
        EXPECT_EQ(value->as_string(), std::string(before, 'a') + b.decoded + std::string(after, 'z'));
      }
    }
  }
  // A string that ends with the text, and long plain runs of every printable byte.
  EXPECT_FALSE(read_json("\"" + std::string(16, 'a'), JsonReadMode::FreeValue));
  std::string printable;
  for (char c = 0x20; c < 0x7f; ++c) {
    if (c != '"' && c != '\\') printable.push_back(c);
  }
  auto value = read_json("\"" + printable + printable + "\"", JsonReadMode::FreeValue);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->as_string(), printable + printable);
}

TEST(JsonReadBudget, CountsFixedSizesAndStopsHostileTextsOnly) {
  // The root, then list capacity 1, 2, 4 as three values arrive: 32 + 4 × 32.
  EXPECT_EQ(json_tree_bytes("[1,2,3]"), 160u);
  // A key and a long string: the root, one member, and the string's 44 + 1 bytes.
  EXPECT_EQ(json_tree_bytes(R"({"k":"0123456789012345678901234567890123456789abcd"})"), 32u + 48u + 45u);

  // Honest evidence is mostly long strings (hashes, signatures, proofs): it reads.
  std::string siblings = "[";
  for (int i = 0; i < 100000; ++i) {
    siblings += std::string(i ? "," : "") + "\"" + std::string(43, 'A') + "\"";
  }
  siblings += "]";
  EXPECT_TRUE(read_json(siblings, JsonReadMode::Record).ok());

  // Tiny values cost far more than their text: past the budget the read stops as over budget.
  std::string zeros = "[0";
  for (int i = 0; i < 2000000; ++i) zeros += ",0";
  zeros += "]";
  auto hostile = read_json(zeros, JsonReadMode::FreeValue);
  ASSERT_FALSE(hostile.ok());
  EXPECT_TRUE(hostile.error().over_budget);
  EXPECT_STREQ(reading_failure_code(hostile.error()), "limit_exceeded");
  // Unreadable text is still unreadable, not over budget.
  auto broken = read_json("[0,", JsonReadMode::FreeValue);
  ASSERT_FALSE(broken.ok());
  EXPECT_STREQ(reading_failure_code(broken.error()), "invalid_json");
}

}  // namespace
}  // namespace moxary::security
