#include "objects/json_reader.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace moxary::security {
namespace {

// What the budget counts for each piece of a tree: the sizes of the WebAssembly build (32-bit
// pointers), on every platform, so that a text reads or does not read alike everywhere.
constexpr std::size_t kNodeBytes = 32;         // a value in a list
constexpr std::size_t kMemberBytes = 48;       // a key and its value in an object
constexpr std::size_t kInlineStringBytes = 10;  // longer strings take a block of their own
#ifdef __EMSCRIPTEN__
static_assert(sizeof(JsonValue) == kNodeBytes && sizeof(JsonMember) == kMemberBytes,
              "the reading budget counts the WebAssembly build's node sizes");
#endif

class Reader {
 public:
  Reader(std::string_view text, JsonReadMode mode, std::size_t budget)
      : p_(text.data()), end_(text.data() + text.size()), mode_(mode), budget_(budget) {}

  ReadResult<JsonValue> read_document() {
    skip_ws();
    JsonValue v;
    if (!charge(kNodeBytes) || !read_value(v, 0)) return JsonReadError{reason_, over_budget_};
    skip_ws();
    if (p_ != end_) return JsonReadError{"trailing characters"};
    return v;
  }

  std::size_t charged() const { return charged_; }

 private:
  bool fail(const char* reason) {
    reason_ = reason;
    return false;
  }

  bool charge(std::size_t bytes) {
    if (bytes > budget_ - charged_) {
      over_budget_ = true;
      return fail("over the reading budget");
    }
    charged_ += bytes;
    return true;
  }

  // A list about to take one more element: a full list reallocates to twice its capacity; the
  // capacity it gains is counted, and while it moves its old block must fit beside it too.
  bool charge_growth(std::size_t size, std::size_t& capacity, std::size_t element_bytes) {
    if (size < capacity) return true;
    const std::size_t old_bytes = capacity * element_bytes;
    const std::size_t grown = capacity == 0 ? 1 : capacity * 2;
    const std::size_t gained = grown - capacity;
    capacity = grown;
    if (!charge(gained * element_bytes)) return false;
    if (old_bytes > budget_ - charged_) {
      over_budget_ = true;
      return fail("over the reading budget");
    }
    return true;
  }

  // A string's block of its own, when it outgrows the inline buffer.
  bool charge_string(const std::string& s) { return charge_text(s.size()); }
  bool charge_text(std::size_t size) { return size <= kInlineStringBytes || charge(size + 1); }

  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word) {
      return fail("invalid literal");
    }
    p_ += word.size();
    return true;
  }

  // What follows an element of an array (`close` ']') or an object ('}'): a comma, another
  // element to come, or the closing bracket (`closed`).
  bool after_element(char close, bool& closed) {
    const bool array = close == ']';
    skip_ws();
    if (p_ == end_) return fail(array ? "unterminated array" : "unterminated object");
    if (*p_ != ',' && *p_ != close) return fail(array ? "expected , or ]" : "expected , or }");
    closed = *p_++ == close;
    return true;
  }

  // `depth` counts the containers around this value.
  bool read_value(JsonValue& out, int depth) {
    if (p_ == end_) return fail("unexpected end of text");
    switch (*p_) {
      case 'n':
        out = JsonValue::null();
        return literal("null");
      case 't':
        out = JsonValue::boolean(true);
        return literal("true");
      case 'f':
        out = JsonValue::boolean(false);
        return literal("false");
      case '"': {
        std::string s;
        if (!read_string(s) || !charge_string(s)) return false;
        out = JsonValue::string(std::move(s));
        return true;
      }
      case '[':
        return read_array(out, depth + 1);
      case '{':
        return read_object(out, depth + 1);
      default:
        return read_number(out);
    }
  }

  bool read_array(JsonValue& out, int depth) {
    if (depth > kMaxJsonTextDepth) return fail("nested too deeply");
    ++p_;  // [
    JsonValue::Array elements;
    skip_ws();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      out = JsonValue::array(std::move(elements));
      return true;
    }
    std::size_t counted = 0;  // the capacity counted so far
    if (mode_ == JsonReadMode::RecordTextLists) {
      bool ended = false;
      if (!read_text_list(out, counted, ended)) return false;
      if (ended) return true;
      // An element that is no string: the texts so far become elements and the read goes on
      // from that element as for any array.
      elements.reserve(texts_.count() + 1);
      for (std::size_t i = 0; i < texts_.count(); ++i) {
        elements.push_back(JsonValue::string(std::string(texts_.text(i))));
      }
      texts_.clear();
    }
    for (;;) {
      skip_ws();
      if (!charge_growth(elements.size(), counted, kNodeBytes)) return false;
      elements.emplace_back();
      if (!read_value(elements.back(), depth)) return false;
      bool closed = false;
      if (!after_element(']', closed)) return false;
      if (closed) break;
    }
    out = JsonValue::array(std::move(elements));
    return true;
  }

  // The elements of an array, past its '[' and known not to be empty, for as long as they are
  // strings: each is checked and charged as read_array and read_value would, in the same order,
  // so the same text fails at the same place for the same reason. `ended` when the array closed
  // (`out` is then its text list); otherwise p_ is at the first element that is no string and
  // texts_ holds those before it.
  bool read_text_list(JsonValue& out, std::size_t& counted, bool& ended) {
    for (;;) {
      skip_ws();
      if (p_ == end_ || *p_ != '"') return true;
      if (!charge_growth(texts_.count(), counted, kNodeBytes)) return false;
      std::string& bytes = texts_.bytes();
      const std::size_t before = bytes.size();
      if (!read_string(bytes) || !charge_text(bytes.size() - before)) return false;
      if (!texts_.end_text()) return fail("text list over 4 GiB");
      if (!after_element(']', ended)) return false;
      if (ended) {
        out = JsonValue::text_list(texts_.finish());
        return true;
      }
    }
  }

  bool read_object(JsonValue& out, int depth) {
    if (depth > kMaxJsonTextDepth) return fail("nested too deeply");
    ++p_;  // {
    JsonValue::Object members;
    skip_ws();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      out = JsonValue::object(std::move(members));
      return true;
    }
    std::size_t counted = 0;
    for (;;) {
      skip_ws();
      if (p_ == end_ || *p_ != '"') return fail("expected a key");
      if (!charge_growth(members.size(), counted, kMemberBytes)) return false;
      members.emplace_back();
      if (!read_string(members.back().key) || !charge_string(members.back().key)) return false;
      skip_ws();
      if (p_ == end_ || *p_ != ':') return fail("expected :");
      ++p_;
      skip_ws();
      if (!read_value(members.back().value, depth)) return false;
      bool closed = false;
      if (!after_element('}', closed)) return false;
      if (closed) break;
    }
    if (mode_ == JsonReadMode::FreeValue) keep_last_of_repeated_keys(members);
    out = JsonValue::object(std::move(members));
    return true;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool read_hex4(std::uint32_t& unit) {
    if (end_ - p_ < 4) return fail("short unicode escape");
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      int d = hex_digit(p_[i]);
      if (d < 0) return fail("bad unicode escape");
      unit = unit * 16 + static_cast<std::uint32_t>(d);
    }
    p_ += 4;
    return true;
  }

  static void append_utf8(std::string& s, std::uint32_t cp) {
    if (cp < 0x80) {
      s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Checks one UTF-8 sequence starting at p_ (a lead byte of 0x80 or more) and copies it.
  // Refuses overlong forms, encoded surrogates and code points above U+10FFFF.
  bool copy_utf8(std::string& s) {
    const auto b0 = static_cast<unsigned char>(*p_);
    int len;
    std::uint32_t min;
    std::uint32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2, min = 0x80, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3, min = 0x800, cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4, min = 0x10000, cp = b0 & 0x07;
    } else {
      return fail("invalid UTF-8");
    }
    if (end_ - p_ < len) return fail("truncated UTF-8");
    for (int i = 1; i < len; ++i) {
      const auto b = static_cast<unsigned char>(p_[i]);
      if ((b & 0xC0) != 0x80) return fail("invalid UTF-8");
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail("invalid UTF-8");
    s.append(p_, static_cast<std::size_t>(len));
    p_ += len;
    return true;
  }

  bool read_string(std::string& s) {
    ++p_;  // opening quote
    for (;;) {
      // Copy the longest run of plain ASCII at once: eight bytes at a time while none of them
      // needs a look (most strings are hashes and keys), then byte by byte.
      const char* run = p_;
      while (end_ - p_ >= 8) {
        const std::uint64_t flagged = bytes_needing_a_look8(p_);
        if (flagged == 0) {
          p_ += 8;
          continue;
        }
        // The lowest flagged byte is the first that needs a look (the byte loop below checks
        // it again either way).
        if constexpr (std::endian::native == std::endian::little) {
          p_ += std::countr_zero(flagged) / 8;
        }
        break;
      }
      while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      s.append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return fail("unterminated string");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return fail("control character in string");
      if (c >= 0x80) {
        if (!copy_utf8(s)) return false;
        continue;
      }
      // Backslash escape.
      ++p_;
      if (p_ == end_) return fail("unterminated escape");
      const char e = *p_++;
      switch (e) {
        case '"': s.push_back('"'); break;
        case '\\': s.push_back('\\'); break;
        case '/': s.push_back('/'); break;
        case 'b': s.push_back('\b'); break;
        case 'f': s.push_back('\f'); break;
        case 'n': s.push_back('\n'); break;
        case 'r': s.push_back('\r'); break;
        case 't': s.push_back('\t'); break;
        case 'u': {
          std::uint32_t unit;
          if (!read_hex4(unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone low surrogate");
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail("lone high surrogate");
            p_ += 2;
            if (!read_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone high surrogate");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(s, unit);
          break;
        }
        default:
          return fail("unknown escape");
      }
    }
  }

  // The eight bytes at `at` (in memory order from the lowest) with the high bit of each byte
  // that is a quote, a backslash, a control character or 0x80 or more; 0 when there is none.
  // A byte is flagged only by a borrow that starts at a byte that really matches, at or below
  // it, so "none flagged" is exact and the lowest flagged byte is a match.
  static std::uint64_t bytes_needing_a_look8(const char* at) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    std::uint64_t x;
    std::memcpy(&x, at, sizeof x);
    const std::uint64_t quote = x ^ (kOnes * '"');
    const std::uint64_t backslash = x ^ (kOnes * '\\');
    const std::uint64_t flagged = ((x - kOnes * 0x20) & ~x) | ((quote - kOnes) & ~quote) |
                                  ((backslash - kOnes) & ~backslash) | x;
    return flagged & kHigh;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  bool read_number(JsonValue& out) {
    const char* start = p_;
    bool negative = false;
    if (*p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_ || !is_digit(*p_)) return fail("invalid value");
    const char* digits = p_;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    const char* digits_end = p_;
    bool is_float = false;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return fail("invalid fraction");
      while (p_ != end_ && is_digit(*p_)) ++p_;
      is_float = true;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return fail("invalid exponent");
      while (p_ != end_ && is_digit(*p_)) ++p_;
      is_float = true;
    }
    if (!is_float) {
      // Integer digits without leading zeros; accumulate with an overflow check.
      std::uint64_t magnitude = 0;
      bool overflow = false;
      for (const char* d = digits; d != digits_end; ++d) {
        const auto digit = static_cast<std::uint64_t>(*d - '0');
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          overflow = true;
          break;
        }
        magnitude = magnitude * 10 + digit;
      }
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;  // of INT64_MIN
      if (!overflow && !negative) {
        out = JsonValue::unsigned_integer(magnitude);
        return true;
      }
      // -0 is no integer: it would not survive a round trip as one.
      if (!overflow && negative && magnitude != 0 && magnitude <= kMinMagnitude) {
        out = JsonValue::integer(magnitude == kMinMagnitude
                                     ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(magnitude));
        return true;
      }
    }
    out = JsonValue::floating(std::string(start, static_cast<std::size_t>(p_ - start)));
    return charge_string(out.as_string());
  }

  const char* p_;
  const char* end_;
  JsonReadMode mode_;
  std::size_t budget_;
  std::size_t charged_ = 0;
  bool over_budget_ = false;
  const char* reason_ = "invalid json";
  // The texts of the array being read as a text list; reused, so its scratch grows once.
  TextListBuilder texts_;
};

}  // namespace

ReadResult<JsonValue> read_json(std::string_view text, JsonReadMode mode) {
  return read_json(text, mode, default_read_budget(text.size()));
}

ReadResult<JsonValue> read_json(std::string_view text, JsonReadMode mode, std::size_t budget) {
  return Reader(text, mode, budget).read_document();
}

ReadResult<JsonValue> read_json(std::string_view text, JsonReadMode mode, std::size_t budget,
                                std::size_t& tree_bytes) {
  Reader reader(text, mode, budget);
  auto value = reader.read_document();
  tree_bytes = reader.charged();
  return value;
}

std::size_t json_tree_bytes(std::string_view text) {
  Reader reader(text, JsonReadMode::Record, static_cast<std::size_t>(-1));
  (void)reader.read_document();
  return reader.charged();
}

}  // namespace moxary::security
