// SHA-256 (FIPS 180-4), from wolfCrypt.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>

namespace moxary::security {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);
// The SHA-256 of the parts one after the other, without joining them first.
Sha256Digest sha256_of_parts(std::initializer_list<std::string_view> parts);

// Byte-wise (lexicographic) order of fixed-size byte arrays, for ordered maps keyed by digests:
// the same order as std::array's operator<, compared eight bytes at a time (a byte compare
// loop under WebAssembly), so random keys almost always differ in the first word.
struct ByteArrayLess {
  template <std::size_t N>
  bool operator()(const std::array<std::uint8_t, N>& a, const std::array<std::uint8_t, N>& b) const {
    static_assert(N % 8 == 0);
    for (std::size_t i = 0; i < N; i += 8) {
      std::uint64_t x;
      std::uint64_t y;
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x == y) continue;
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x < y;
    }
    return false;
  }
};

}  // namespace moxary::security
