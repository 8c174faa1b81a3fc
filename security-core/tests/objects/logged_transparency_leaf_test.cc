// A logged entry's leaf built from the entry already read must answer exactly what rebuilding
// the leaf from the text and reading it back answers: the same bytes, or the same first failure.
// The near misses include entries whose leaf no longer fits its reading budget when read back,
// although the entry alone did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/json_reader.h"
#include "objects/transparency_leaf.h"

namespace moxary::security {
namespace {

// "bytes:<leaf>" or "<code>:<message>".
std::string answer(const Result<std::string>& r) {
  return r ? "bytes:" + *r : std::string(r.error().code()) + ":" + r.error().message();
}

// What the admission check did before the entry was read only once.
std::string rebuilt_and_read_back(std::string_view type, std::string_view text) {
  auto leaf = canonical_transparency_leaf(type, text);
  if (!leaf) return answer(leaf);
  auto committed = committed_transparency_entry(*leaf);
  if (!committed) return answer(Result<std::string>(std::move(committed).error()));
  EXPECT_EQ(committed->entry_type, type);
  EXPECT_EQ(committed->canonical_entry, text);
  return answer(leaf);
}

std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// An array of `count` small arrays "[0,0,0]", the last one replaced by `last`: the tree costs
// about 17 bytes of budget per byte of text, so around 7,560 of them the entry fills its budget
// to within a few hundred bytes (past 7,562 it does not read at all).
std::string small_arrays(int count, std::string_view last) {
  std::string text = "[";
  for (int i = 0; i + 1 < count; ++i) text += "[0,0,0],";
  text += last;
  text += "]";
  return text;
}

TEST(LoggedTransparencyLeaf, AnswersAsTheRebuiltAndReadBackLeaf) {
  struct Case {
    std::string type;
    std::string text;
  };
  std::vector<Case> cases = {
      {"device_credential", R"({"a":1})"},
      {"device_credential", R"({"b":1,"a":2})"},        // keys out of order
      {"device_credential", R"({"a":1,"a":1})"},        // a repeated key
      {"device_credential", R"({"a":1.5})"},            // not canonical: a float
      {"device_credential", R"({"a":"\u00e9"})"},       // an escape canonical JSON writes raw
      {"device_credential", R"({"a":"x\ty"})"},         // a raw control written escaped
      {"Device", R"({"a":1})"},                          // the type's form
      {"", R"({"a":1})"},
      {std::string(64, 'a'), R"({"a":1})"},
      {std::string(65, 'a'), R"({"a":1})"},
      {"x", "7"},
      {"x", nested(32)},  // the leaf is one level too deep
      {"x", nested(31)},
      {"x", nested(33)},
      {"x", "[\"" + std::string(65000, 'a') + "\"]"},
      {"x", "[\"" + std::string(131068, 'a') + "\"]"},  // the leaf is too large
  };
  for (int count = 7556; count <= 7564; ++count) {
    for (std::string_view last : {"[0,0,0]", "[0,0]", "[0]", "0"}) {
      cases.push_back({"device_credential", small_arrays(count, last)});
      cases.push_back({"x", small_arrays(count, last)});
    }
  }
  int read_back_over_budget = 0;
  int unread = 0;
  for (const auto& c : cases) {
    std::size_t tree_bytes = 0;
    auto entry = read_json(c.text, JsonReadMode::FreeValue, default_read_budget(c.text.size()), tree_bytes);
    if (!entry) {  // refused before any leaf is built
      ++unread;
      continue;
    }
    EXPECT_EQ(tree_bytes, json_tree_bytes(c.text));
    const std::string expected = rebuilt_and_read_back(c.type, c.text);
    EXPECT_EQ(answer(logged_transparency_leaf(c.type, c.text, *entry, tree_bytes)), expected)
        << c.type << " " << c.text.size() << " bytes: " << c.text.substr(0, 80);
    if (expected == "invalid_object:" + std::string(kInvalidCommittedLeaf)) ++read_back_over_budget;
  }
  // The table reaches the edge where only the read-back leaf is over its budget, and past it.
  EXPECT_GT(read_back_over_budget, 0);
  EXPECT_GT(unread, 0);
}

}  // namespace
}  // namespace moxary::security
