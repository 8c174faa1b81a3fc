#include "objects/canonical_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "objects/base64url.h"
#include "objects/sha256.h"

namespace moxary::security {
namespace {

// Step one: depth and number class, depth first in member order; the first violation decides.
Result<void> check_value(const JsonValue& v, int depth) {
  if (depth > kMaxCanonicalDepth) return SecurityError::limit_exceeded(std::string(kTooDeeplyNested));
  switch (v.type()) {
    case JsonValue::Type::Float:
      return SecurityError::invalid_object(std::string(kFloatNotCanonical));
    case JsonValue::Type::Array:
      for (const auto& e : v.as_array()) {
        if (auto r = check_value(e, depth + 1); !r) return r;
      }
      return {};
    case JsonValue::Type::Object:
      for (const auto& m : v.as_object()) {
        if (auto r = check_value(m.value, depth + 1); !r) return r;
      }
      return {};
    default:
      return {};
  }
}

// Which bytes a canonical string escapes: quote, backslash and the controls below 0x20.
constexpr std::array<bool, 256> make_escaped_table() {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}
constexpr auto kEscaped = make_escaped_table();

// A growable byte buffer written by index. Under WebAssembly, std::string's append and
// push_back are out-of-line library calls, and they dominated the writer's time.
class Buffer {
 public:
  std::size_t size() const { return size_; }
  void put(char c) {
    reserve_more(1);
    bytes_[size_++] = c;
  }
  void put(std::string_view text) {
    reserve_more(text.size());
    std::memcpy(bytes_.data() + size_, text.data(), text.size());
    size_ += text.size();
  }
  // Room for `n` more bytes, so that up to `n` unchecked `put_reserved` calls follow.
  void reserve_more(std::size_t n) {
    if (size_ + n <= bytes_.size()) return;
    bytes_.resize(std::max(bytes_.size() * 2, size_ + n + 256));
  }
  void put_reserved(char c) { bytes_[size_++] = c; }
  std::string take() {
    bytes_.resize(size_);
    return std::move(bytes_);
  }

 private:
  std::string bytes_;  // bytes_[0, size_) are written; the rest is spare room
  std::size_t size_ = 0;
};

// Appends to a caller's std::string through the same interface as Buffer: room is made by
// resizing (std::string grows its capacity geometrically), and `finish` drops what is unused.
class StringSink {
 public:
  explicit StringSink(std::string& out) : out_(out), size_(out.size()) {}
  void reserve_more(std::size_t n) {
    if (size_ + n > out_.size()) out_.resize(size_ + n);
  }
  void put_reserved(char c) { out_[size_++] = c; }
  void finish() { out_.resize(size_); }

 private:
  std::string& out_;
  std::size_t size_;  // out_[0, size_) are written
};

// Compares what is written with `expected` instead of keeping it: answers whether a value's
// canonical bytes are a given text without writing them out. Past the first difference nothing
// more is compared.
class CompareSink {
 public:
  explicit CompareSink(std::string_view expected) : expected_(expected) {}
  std::size_t size() const { return size_; }
  bool differs() const { return differs_; }
  void put(char c) { put_reserved(c); }
  void put(std::string_view text) {
    if (differs_ || text.size() > expected_.size() - size_ ||
        std::memcmp(expected_.data() + size_, text.data(), text.size()) != 0) {
      differs_ = true;
      return;
    }
    size_ += text.size();
  }
  void reserve_more(std::size_t) {}
  void put_reserved(char c) {
    if (differs_ || size_ == expected_.size() || expected_[size_] != c) {
      differs_ = true;
      return;
    }
    ++size_;
  }

 private:
  std::string_view expected_;
  std::size_t size_ = 0;  // expected_[0, size_) matched
  bool differs_ = false;
};

// Writes `text` as a canonical JSON string into a Buffer, a StringSink or a CompareSink.
template <class Out>
void write_canonical_string(Out& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve_more(text.size() + 2);
  out.put_reserved('"');
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!kEscaped[c]) {
      out.put_reserved(ch);
      continue;
    }
    // At most six bytes for this one, and the rest of the text and the closing quote still fit.
    out.reserve_more(6 + text.size() + 1);
    out.put_reserved('\\');
    switch (c) {
      case '"': out.put_reserved('"'); break;
      case '\\': out.put_reserved('\\'); break;
      case '\b': out.put_reserved('b'); break;
      case '\f': out.put_reserved('f'); break;
      case '\n': out.put_reserved('n'); break;
      case '\r': out.put_reserved('r'); break;
      case '\t': out.put_reserved('t'); break;
      default:
        out.put_reserved('u');
        out.put_reserved('0');
        out.put_reserved('0');
        out.put_reserved(kHex[c >> 4]);
        out.put_reserved(kHex[c & 0xF]);
    }
  }
  out.put_reserved('"');
}

template <class Out>
class Writer {
 public:
  Writer() = default;
  explicit Writer(Out sink) : out(std::move(sink)) {}

  Out out;
  // Writing stops once the output is over the limit: the answer is then the size failure
  // whatever the rest would have been, and a hostile value cannot make us buffer much more.
  // A comparison also stops at its first difference.
  bool over_limit() const {
    if constexpr (std::is_same_v<Out, CompareSink>) {
      if (out.differs()) return true;
    }
    return out.size() > kMaxCanonicalSize;
  }

  void write(const JsonValue& v) {
    if (over_limit()) return;
    switch (v.type()) {
      case JsonValue::Type::Null: out.put("null"); break;
      case JsonValue::Type::Bool: out.put(v.as_bool() ? "true" : "false"); break;
      case JsonValue::Type::Integer: write_integer(v); break;
      case JsonValue::Type::String: write_canonical_string(out, v.as_string()); break;
      case JsonValue::Type::Array: {
        out.put('[');
        bool first = true;
        for (const auto& e : v.as_array()) {
          if (!first) out.put(',');
          first = false;
          write(e);
          if (over_limit()) return;
        }
        out.put(']');
        break;
      }
      case JsonValue::Type::Object: write_object(v.as_object()); break;
      case JsonValue::Type::Float: break;  // refused by the check before writing
    }
  }

 private:
  void write_integer(const JsonValue& v) {
    char buf[24];
    std::to_chars_result r;
    if (v.integer_is_negative()) {
      r = std::to_chars(buf, buf + sizeof buf, *v.as_i64());
    } else {
      r = std::to_chars(buf, buf + sizeof buf, *v.as_u64());
    }
    out.put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
  }

  void write_object(const JsonValue::Object& members) {
    // Keys compare as unsigned bytes (std::string's ordering); a stable sort keeps repeated
    // keys in text order so the last one can win. The order lives in one scratch stack shared
    // by all levels (read by index: nested objects push onto it), so no object allocates.
    const std::size_t base = order_.size();
    for (const auto& m : members) order_.push_back(&m);
    const std::size_t end = order_.size();
    const auto by_key = [](const JsonMember* a, const JsonMember* b) { return a->key < b->key; };
    if (end - base <= 16) {
      // Insertion sort: stable, and no temporary buffer for the common small object.
      for (std::size_t i = base + 1; i < end; ++i) {
        const JsonMember* m = order_[i];
        std::size_t j = i;
        for (; j > base && by_key(m, order_[j - 1]); --j) order_[j] = order_[j - 1];
        order_[j] = m;
      }
    } else {
      std::stable_sort(order_.begin() + static_cast<std::ptrdiff_t>(base), order_.end(), by_key);
    }
    out.put('{');
    bool first = true;
    for (std::size_t i = base; i < end; ++i) {
      const JsonMember* member = order_[i];
      if (i + 1 < end && order_[i + 1]->key == member->key) continue;
      if (!first) out.put(',');
      first = false;
      write_canonical_string(out, member->key);
      out.put(':');
      write(member->value);
      if (over_limit()) break;
    }
    order_.resize(base);
    if (!over_limit()) out.put('}');
  }

  std::vector<const JsonMember*> order_;
};

}  // namespace

void append_canonical_string(std::string& out, std::string_view text) {
  StringSink sink(out);
  write_canonical_string(sink, text);
  sink.finish();
}

Result<std::string> canonical_json(const JsonValue& value) {
  if (auto r = check_value(value, 0); !r) return std::move(r).error();
  Writer<Buffer> w;
  w.write(value);
  if (w.over_limit()) return SecurityError::limit_exceeded(std::string(kTooLarge));
  return w.out.take();
}

Result<bool> canonical_json_equals(const JsonValue& value, std::string_view text) {
  if (text.size() <= kMaxCanonicalSize) {
    if (auto r = check_value(value, 0); !r) return std::move(r).error();
    Writer<CompareSink> w{CompareSink(text)};
    w.write(value);
    if (!w.out.differs() && w.out.size() == text.size()) return true;
  }
  // Different bytes, or a text over the size limit: the written form decides between the size
  // failure and a plain difference.
  auto bytes = canonical_json(value);
  if (!bytes) return std::move(bytes).error();
  return *bytes == text;
}

Result<void> check_canonical_value(const JsonValue& value, int outer_levels) {
  return check_value(value, outer_levels);
}

Result<std::string> canonical_json_string(std::string_view text) {
  // The written form is at least the text and its two quotation marks: a text that long is
  // refused before any of it is escaped.
  if (text.size() > kMaxCanonicalSize - 2) {
    return SecurityError::limit_exceeded(std::string(kTooLarge));
  }
  Buffer out;
  write_canonical_string(out, text);
  if (out.size() > kMaxCanonicalSize) return SecurityError::limit_exceeded(std::string(kTooLarge));
  return out.take();
}

std::string object_hash_of_canonical(std::string_view canonical_bytes) {
  const Sha256Digest digest = sha256(canonical_bytes);
  return base64url_encode(digest);
}

Result<std::string> object_hash(const JsonValue& value) {
  auto bytes = canonical_json(value);
  if (!bytes) return std::move(bytes).error();
  return object_hash_of_canonical(*bytes);
}

Result<std::string> object_hash_string(std::string_view text) {
  auto bytes = canonical_json_string(text);
  if (!bytes) return std::move(bytes).error();
  return object_hash_of_canonical(*bytes);
}

}  // namespace moxary::security
