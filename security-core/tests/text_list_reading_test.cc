// Arrays of strings read as text lists (the admission inputs' reading) give the answers the
// plain record reading gives: the same texts read or fail at the same place for the same reason,
// run over the same budgets, and read into the same records.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "admission/admission_boundary.h"
#include "admission/admission_records.h"
#include "objects/json_reader.h"
#include "objects/record_reader.h"
#include "objects/state_map.h"
#include "objects/text_list.h"
#include "tests/forge/admission_forge.h"
#include "tests/forge/den_forge.h"

namespace moxary::security {
namespace {

struct Read {
  bool ok = false;
  std::string reason;
  bool over_budget = false;
  std::size_t charged = 0;
  JsonValue value;
};

Read read(std::string_view text, JsonReadMode mode, std::size_t budget) {
  Read r;
  auto v = read_json(text, mode, budget, r.charged);
  r.ok = v.ok();
  if (v) {
    r.value = std::move(*v);
  } else {
    r.reason = v.error().reason;
    r.over_budget = v.error().over_budget;
  }
  return r;
}

std::string list_of(std::size_t n, const std::string& element) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + element;
  return out + "]";
}

const std::string kHash = "\"" + std::string(43, 'A') + "\"";

struct TextCase {
  const char* name;
  std::string text;
  bool a_text_list;  // the root reads as one
};

const std::vector<TextCase>& text_cases() {
  static const std::vector<TextCase> cases = {
      {"256 hashes", list_of(256, kHash), true},
      {"one hash", "[" + kHash + "]", true},
      {"empty texts", R"(["",""])", true},
      {"10 and 11 bytes: inline and not", R"(["0123456789","0123456789a"])", true},
      {"escapes", R"(["\u0041\n\"q\"\\","\ud83d\ude00\/"])", true},
      {"UTF-8", "[\"\xC3\xA9\",\"\xF0\x9F\x98\x80x\"]", true},
      {"white space around elements", " [ \"a\" ,\n\t\"b\" ] ", true},
      {"empty array", "[]", false},
      {"texts, then a number", R"(["a","b",1,"c"])", false},
      {"a number, then texts", R"([1,"a","b"])", false},
      {"texts, then an array", R"(["a",["b","c"],"d"])", false},
      {"texts, then an object", R"(["a",{"k":["v"]}])", false},
      {"texts, then null", R"(["a",null])", false},
      {"lists in an object, a key twice", R"({"s":["a","b"],"s":["c"],"t":[]})", false},
      {"lists in lists", R"([["a","b"],["c"],[]])", false},
      {"trailing comma", R"(["a",])", false},
      {"missing comma", R"(["a" "b"])", false},
      {"unterminated list", R"(["a")", false},
      {"unterminated after comma", R"(["a",)", false},
      {"unterminated text", R"(["a","b)", false},
      {"lone surrogate", R"(["a","\ud800"])", false},
      {"bad escape", R"(["a","\x"])", false},
      {"control character", "[\"a\",\"\x01\"]", false},
      {"invalid UTF-8", "[\"a\",\"\xC0\xAF\"]", false},
      {"closed by a brace", R"(["a"})", false},
      {"trailing characters", R"(["a"]])", false},
  };
  return cases;
}

void expect_same(const Read& plain, const Read& lists, const std::string& where) {
  EXPECT_EQ(lists.ok, plain.ok) << where;
  EXPECT_EQ(lists.reason, plain.reason) << where;
  EXPECT_EQ(lists.over_budget, plain.over_budget) << where;
  EXPECT_EQ(lists.charged, plain.charged) << where;
  if (plain.ok && lists.ok) EXPECT_TRUE(lists.value == plain.value) << where;
}

TEST(TextListReading, SameAnswersAndBudgetAsPlainArrays) {
  constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);
  for (const auto& c : text_cases()) {
    const Read plain = read(c.text, JsonReadMode::Record, kUnbounded);
    const Read lists = read(c.text, JsonReadMode::RecordTextLists, kUnbounded);
    expect_same(plain, lists, c.name);
    if (lists.ok) {
      EXPECT_EQ(lists.value.as_text_list() != nullptr, c.a_text_list) << c.name;
    }
    // Every budget up to what the plain read counts: both stop (or read) alike, the budget's
    // own edge included.
    const std::size_t last = plain.charged + 1;
    const std::size_t step = last > 4000 ? 97 : 1;
    for (std::size_t budget = 0; budget <= last; budget += step) {
      expect_same(read(c.text, JsonReadMode::Record, budget),
                  read(c.text, JsonReadMode::RecordTextLists, budget),
                  std::string(c.name) + " within " + std::to_string(budget));
    }
    for (const std::size_t budget : {plain.charged - 1, plain.charged}) {
      expect_same(read(c.text, JsonReadMode::Record, budget),
                  read(c.text, JsonReadMode::RecordTextLists, budget),
                  std::string(c.name) + " within " + std::to_string(budget));
    }
  }
}

// What a field reads from a value: whether it read, and what.
template <class T>
std::pair<bool, T> field(const JsonValue& v) {
  T out{};
  const bool ok = read_field(v, out);
  return {ok, ok ? out : T{}};
}

TEST(TextListReading, FieldsReadAlikeFromEitherForm) {
  for (const char* text : {R"(["a","b"])", R"(["",""])", "[]", R"(["a",1])", "[1,2]",
                           R"(["a",["b"]])", R"({"a":"b"})", R"("a")", "null"}) {
    for (const bool taken : {false, true}) {
      // Each field reads from trees of its own: a field that takes its texts empties them.
      const auto both = [&](auto expect) {
        std::optional<TextsTakenFromTree> taking;
        if (taken) taking.emplace();
        expect(*read_json(text, JsonReadMode::Record), *read_json(text, JsonReadMode::RecordTextLists));
      };
      const std::string where = std::string(text) + (taken ? " (taken)" : "");
      both([&](const JsonValue& plain, const JsonValue& lists) {
        EXPECT_EQ(field<TextList>(lists), field<TextList>(plain)) << where;
      });
      both([&](const JsonValue& plain, const JsonValue& lists) {
        EXPECT_EQ(field<std::vector<std::string>>(lists), field<std::vector<std::string>>(plain))
            << where;
      });
      both([&](const JsonValue& plain, const JsonValue& lists) {
        EXPECT_EQ(field<std::vector<std::uint32_t>>(lists),
                  field<std::vector<std::uint32_t>>(plain))
            << where;
      });
      both([&](const JsonValue& plain, const JsonValue& lists) {
        EXPECT_EQ(field<std::vector<SecurityStateProof>>(lists).first,
                  field<std::vector<SecurityStateProof>>(plain).first)
            << where;
      });
    }
  }
}

TEST(TextList, EditsKeepTheTextsOfAListOfStrings) {
  TextList list;
  std::vector<std::string> model;
  const auto same = [&](const char* step) {
    ASSERT_EQ(list.size(), model.size()) << step;
    EXPECT_EQ(list.to_strings(), model) << step;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < model.size(); ++i) {
      EXPECT_EQ(list[i], model[i]) << step << " " << i;
      bytes += model[i].size();
    }
    EXPECT_EQ(list.text_bytes(), bytes) << step;
    EXPECT_TRUE(list == TextList(model)) << step;
  };
  same("empty");
  list.push_back(""), model.push_back("");
  same("one empty text");
  list.push_back(kHash), model.push_back(kHash);
  list.push_back("b"), model.push_back("b");
  same("three");
  list.set(0, "longer than before"), model[0] = "longer than before";
  list.set(1, ""), model[1] = "";
  same("set");
  list.pop_back(), model.pop_back();
  same("popped");
  list.assign(3, "x"), model.assign(3, "x");
  same("assigned");
  list.pop_back(), list.pop_back(), list.pop_back(), model.clear();
  same("emptied");
  // Lists of different texts differ, also where the bytes together are the same.
  EXPECT_FALSE((TextList{"ab", "c"}) == (TextList{"a", "bc"}));
  EXPECT_FALSE((TextList{""}) == TextList());
}

// The admission input read with text lists is the input the plain record reading gives, for the
// forge's input and for edits of one proof's siblings (kept lists and lists that fall back to
// elements alike).
TEST(TextListReading, AdmissionInputsReadAsPlainRecords) {
  const RoomAdmissionInput input = forge::AdmissionForge::shared().room_input();
  const std::string text = forge::DenForge::text(input);
  const std::string first(input.state_proofs.front().siblings[0]);
  const std::string quoted = "\"" + first + "\"";
  const std::size_t at = text.find(quoted);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(text[at - 1], '[');  // the first sibling of the first proof
  const auto edited = [&](const std::string& with) {
    return text.substr(0, at) + with + text.substr(at + quoted.size());
  };
  std::string escaped = "\"\\u00" + std::to_string(first[0] / 16) + "0123456789abcdef"[first[0] % 16];
  escaped += first.substr(1) + "\"";
  struct Edit {
    const char* name;
    std::string text;
  };
  const Edit edits[] = {
      {"unchanged", text},
      {"a sibling escaped", edited(escaped)},
      {"one more sibling", edited(quoted + "," + quoted)},
      {"one sibling fewer", edited("").replace(at, 1, "")},
      {"a number for a sibling", edited("7")},
      {"null for a sibling", edited("null")},
      {"a sibling of 10 bytes", edited("\"0123456789\"")},
      {"an empty sibling", edited("\"\"")},
  };
  for (const auto& e : edits) {
    auto lists = read_room_admission_input(e.text);
    auto root = read_json(e.text, JsonReadMode::Record);
    ASSERT_TRUE(root.ok()) << e.name;
    RoomAdmissionInput plain;
    const bool plain_reads = read_field(*root, plain);
    ASSERT_EQ(lists.ok(), plain_reads) << e.name;
    if (plain_reads) EXPECT_TRUE(*lists == plain) << e.name;
  }
}

}  // namespace
}  // namespace moxary::security
