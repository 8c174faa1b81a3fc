// The strict JSON reader of every export. It accepts exactly one JSON value (RFC 8259) with only
// space, tab, line feed and carriage return around it; no byte-order mark, no comments. Strings
// must be valid UTF-8 and their escapes may not name a lone surrogate. Containers nest at most
// 127 levels. A number with a fraction or an exponent, -0, or an integer outside the 64-bit
// ranges is read as a floating-point number, which canonical JSON and integer fields refuse.
#pragma once

#include <cstddef>
#include <string_view>

#include "objects/json_value.h"
#include "objects/security_error.h"

namespace moxary::security {

inline constexpr int kMaxJsonTextDepth = 127;

enum class JsonReadMode : std::uint8_t {
  // A free value: a repeated key keeps its last value.
  FreeValue,
  // A record's text: repeated keys are kept so that the record reader refuses them.
  Record,
  // The same, with every non-empty array of strings kept as one text list (see TextList): for
  // an input read once into its records (an admission input's 125,000 state proof siblings
  // take one block per proof instead of one each). The reading budget counts it as elements,
  // so a text reads, or runs over its budget, exactly as in Record mode. Texts under 4 GiB.
  RecordTextLists,
};

// Why a text does not read. At the boundary a reading failure is "invalid_json", or
// "limit_exceeded" when the text was over its reading budget; the reason is for tests and
// diagnostics only.
struct JsonReadError {
  const char* reason = "invalid json";
  bool over_budget = false;
};

// The memory a read may build its tree in: the bytes of its nodes, of the lists that hold them
// (as they grow) and of its strings, counted as they are allocated. A hostile text of many tiny
// values (a 12 MB array of zeros is 6 million nodes) would otherwise grow memory tens of times
// its own size before any record check sees it. The default is proportional to the text:
// honest records are mostly strings (the largest honest admission inputs build 1.7 times their
// text, a list's spare capacity and its old block while it grows included); past the budget
// the read stops at once.
inline constexpr std::size_t kReadBudgetPerTextByte = 3;
inline constexpr std::size_t kReadBudgetMargin = std::size_t{1} << 20;

inline std::size_t default_read_budget(std::size_t text_size) {
  return text_size * kReadBudgetPerTextByte + kReadBudgetMargin;
}

// The code a reading failure answers at an export's boundary.
inline const char* reading_failure_code(const JsonReadError& error) {
  return error.over_budget ? "limit_exceeded" : "invalid_json";
}

template <class T>
using ReadResult = Result<T, JsonReadError>;

ReadResult<JsonValue> read_json(std::string_view text, JsonReadMode mode);
// The same within `budget` bytes of tree (see default_read_budget).
ReadResult<JsonValue> read_json(std::string_view text, JsonReadMode mode, std::size_t budget);
// The same, also answering in `tree_bytes` what a successful read counted against its budget.
ReadResult<JsonValue> read_json(std::string_view text, JsonReadMode mode, std::size_t budget,
                                std::size_t& tree_bytes);

// Bytes the tree of `text` takes by the same count (for the benchmark and tests).
std::size_t json_tree_bytes(std::string_view text);

}  // namespace moxary::security
