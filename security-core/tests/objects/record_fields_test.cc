// The field-table reader and writers on a small record that uses every reading rule, strict and
// open: what reads, what is refused, and the exact text written back (table order, not input
// order; an empty optional as null; an absent list as empty).
#include "objects/record_fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "objects/canonical_json.h"
#include "objects/json_reader.h"

namespace moxary::security {
namespace {

enum class Tone : std::uint8_t { Plain, Loud };
constexpr std::string_view kToneNames[] = {"plain", "loud"};

struct Note {
  std::uint16_t version = 0;
  std::string text;
  std::optional<std::string> title;
  std::vector<std::string> tags;
  Tone tone = Tone::Plain;
  std::vector<std::uint32_t> counts;
};

struct OpenNote {
  std::string text;
  std::optional<std::uint64_t> size;
};

}  // namespace

template <>
struct RecordFields<Note> : FieldsOf<Note> {
  static constexpr auto table = field_table(
      required("version", &R::version), required("text", &R::text), optional("title", &R::title),
      absent_as_empty("tags", &R::tags), enumeration("tone", &R::tone, kToneNames),
      required("counts", &R::counts));
};

template <>
struct RecordFields<OpenNote> : FieldsOf<OpenNote> {
  static constexpr auto table = open_field_table(required("text", &R::text), optional("size", &R::size));
};

namespace {

// The text read back as R and written out; "" when it does not read.
template <class R>
std::string round_trip(const std::string& text) {
  auto value = read_json(text, JsonReadMode::Record);
  if (!value) return "not JSON";
  R r{};
  if (!read_record(*value, r)) return "";
  std::string written;
  append_fields_text(written, r);
  // The tree writer gives the same members in the same order as the text writer.
  const JsonValue tree = write_fields(r);
  const JsonValue reread = read_json(written, JsonReadMode::Record).value();
  std::string keys, text_keys;
  for (const auto& member : tree.as_object()) keys += member.key + ",";
  for (const auto& member : reread.as_object()) text_keys += member.key + ",";
  EXPECT_EQ(keys, text_keys);
  EXPECT_EQ(canonical_json(tree).value(), canonical_json(reread).value());
  return written;
}

struct Case {
  const char* name;
  std::string input;
  std::string want;  // "" : refused
};

TEST(RecordFields, ReadsByTheTableAndWritesInItsOrder) {
  const std::string full = R"({"version":1,"text":"t","title":"T","tags":["a"],"tone":"loud","counts":[7]})";
  const Case cases[] = {
      {"every field, in another order",
       R"({"counts":[7],"tone":"loud","tags":["a"],"title":"T","text":"t","version":1})", full},
      {"absent optional and list", R"({"version":1,"text":"t","tone":"plain","counts":[]})",
       R"({"version":1,"text":"t","title":null,"tags":[],"tone":"plain","counts":[]})"},
      {"null optional", R"({"version":1,"text":"t","title":null,"tone":"plain","counts":[]})",
       R"({"version":1,"text":"t","title":null,"tags":[],"tone":"plain","counts":[]})"},
      {"widest version", R"({"version":65535,"text":"","tone":"plain","counts":[4294967295]})",
       R"({"version":65535,"text":"","title":null,"tags":[],"tone":"plain","counts":[4294967295]})"},
      {"null list that may be absent", R"({"version":1,"text":"t","tags":null,"tone":"plain","counts":[]})", ""},
      {"version past 16 bits", R"({"version":65536,"text":"t","tone":"plain","counts":[]})", ""},
      {"negative version", R"({"version":-1,"text":"t","tone":"plain","counts":[]})", ""},
      {"float version", R"({"version":1.0,"text":"t","tone":"plain","counts":[]})", ""},
      {"count past 32 bits", R"({"version":1,"text":"t","tone":"plain","counts":[4294967296]})", ""},
      {"enumeration by another case", R"({"version":1,"text":"t","tone":"Loud","counts":[]})", ""},
      {"enumeration by number", R"({"version":1,"text":"t","tone":1,"counts":[]})", ""},
      {"missing required", R"({"version":1,"tone":"plain","counts":[]})", ""},
      {"null required", R"({"version":1,"text":null,"tone":"plain","counts":[]})", ""},
      {"optional of another type", R"({"version":1,"text":"t","title":3,"tone":"plain","counts":[]})", ""},
      {"undeclared key", R"({"version":1,"text":"t","tone":"plain","counts":[],"x":1})", ""},
      {"repeated key", R"({"version":1,"text":"t","text":"t","tone":"plain","counts":[]})", ""},
      {"not an object", R"([1])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(round_trip<Note>(c.input), c.want);
  }
}

TEST(RecordFields, OpenTablePassesOverOnlyKeysItDoesNotName) {
  const Case cases[] = {
      {"undeclared keys, one repeated", R"({"x":1,"text":"t","x":[],"size":null})",
       R"({"text":"t","size":null})"},
      {"named key repeated", R"({"text":"t","size":2,"size":2})", ""},
      {"size past 64 bits", R"({"text":"t","size":18446744073709551616})", ""},
      {"widest size", R"({"size":18446744073709551615,"text":"t"})",
       R"({"text":"t","size":18446744073709551615})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(round_trip<OpenNote>(c.input), c.want);
  }
}

}  // namespace
}  // namespace moxary::security
