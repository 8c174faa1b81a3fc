// A list of texts kept in one block of memory: the texts' bytes one after another, then the end
// offset of each text, then the count. A state proof carries 256 sibling hashes of 43
// characters; as strings each took a heap block of its own (longer than the inline buffer),
// 125,000 allocations and frees in one room admission. Read into a list, a proof's siblings
// take one block, built in the reader's reused scratch and moved, not copied, into the proof.
// Equal lists have equal blocks, so comparing the blocks compares the texts.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace moxary::security {

class TextList;

// Builds a list text by text: append a text's bytes to bytes(), then end_text(). Kept and
// reused by a reader across lists, so its scratch grows once per read.
class TextListBuilder {
 public:
  std::string& bytes() { return bytes_; }
  // Ends the text whose bytes were appended since the last end; false (nothing recorded) when
  // the bytes no longer fit a 32-bit offset.
  bool end_text() {
    if (bytes_.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    return true;
  }
  std::size_t count() const { return ends_.size(); }
  // The text ended at `i` (for a caller that changes its mind and wants them one by one).
  std::string_view text(std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(start, ends_[i] - start);
  }
  // The list of the texts ended so far, in one exact allocation; the builder is emptied and
  // keeps its capacity.
  inline TextList finish();
  void clear() {
    bytes_.clear();
    ends_.clear();
  }

 private:
  std::string bytes_;
  std::vector<std::uint32_t> ends_;
};

class TextList {
 public:
  TextList() = default;
  TextList(std::initializer_list<std::string_view> texts) {
    TextListBuilder builder;
    for (std::string_view t : texts) builder.bytes().append(t), builder.end_text();
    *this = builder.finish();
  }
  explicit TextList(const std::vector<std::string>& texts) {
    TextListBuilder builder;
    for (const auto& t : texts) builder.bytes().append(t), builder.end_text();
    *this = builder.finish();
  }

  std::size_t size() const { return block_.empty() ? 0 : word(block_.size() - kWord); }
  bool empty() const { return size() == 0; }

  std::string_view operator[](std::size_t i) const {
    assert(i < size());
    const std::size_t start = i == 0 ? 0 : end_of(i - 1);
    return std::string_view(block_.data() + start, end_of(i) - start);
  }
  std::string_view back() const { return (*this)[size() - 1]; }

  // The bytes of all texts together.
  std::size_t text_bytes() const { return empty() ? 0 : end_of(size() - 1); }

  // Changes rebuild the block: for the writers of tests and forges, not for reading.
  void push_back(std::string_view text) { rebuild(size(), size(), text, 1); }
  void pop_back() {
    assert(!empty());
    rebuild(size() - 1, size(), {}, 0);
  }
  void set(std::size_t i, std::string_view text) {
    assert(i < size());
    rebuild(i, i + 1, text, 1);
  }
  void assign(std::size_t n, std::string_view text) {
    TextListBuilder builder;
    for (std::size_t i = 0; i < n; ++i) builder.bytes().append(text), builder.end_text();
    *this = builder.finish();
  }

  std::vector<std::string> to_strings() const {
    std::vector<std::string> out;
    out.reserve(size());
    for (std::string_view t : *this) out.emplace_back(t);
    return out;
  }

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    Iterator() = default;
    Iterator(const TextList* list, std::size_t i) : list_(list), i_(i) {}
    std::string_view operator*() const { return (*list_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++i_;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.i_ == b.i_; }

   private:
    const TextList* list_ = nullptr;
    std::size_t i_ = 0;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

  friend bool operator==(const TextList& a, const TextList& b) { return a.block_ == b.block_; }

 private:
  friend class TextListBuilder;
  static constexpr std::size_t kWord = sizeof(std::uint32_t);

  std::size_t word(std::size_t at) const {
    std::uint32_t w;
    std::memcpy(&w, block_.data() + at, kWord);
    return w;
  }
  std::size_t end_of(std::size_t i) const {
    const std::size_t n = size();
    return word(block_.size() - kWord * (n + 1) + kWord * i);
  }

  // Replaces texts [from, to) by `count` (0 or 1) copies of `text`.
  void rebuild(std::size_t from, std::size_t to, std::string_view text, std::size_t count) {
    TextListBuilder builder;
    for (std::size_t i = 0; i < from; ++i) builder.bytes().append((*this)[i]), builder.end_text();
    for (std::size_t i = 0; i < count; ++i) builder.bytes().append(text), builder.end_text();
    for (std::size_t i = to; i < size(); ++i) builder.bytes().append((*this)[i]), builder.end_text();
    *this = builder.finish();
  }

  std::string block_;  // the texts' bytes, each text's end (32 bits, host order), the count
};

TextList TextListBuilder::finish() {
  TextList list;
  if (!ends_.empty()) {
    const auto count = static_cast<std::uint32_t>(ends_.size());
    std::string& block = list.block_;
    block.reserve(bytes_.size() + TextList::kWord * (ends_.size() + 1));
    block.append(bytes_);
    block.append(reinterpret_cast<const char*>(ends_.data()), TextList::kWord * ends_.size());
    block.append(reinterpret_cast<const char*>(&count), TextList::kWord);
  }
  clear();
  return list;
}

}  // namespace moxary::security
