#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "objects/sha256.h"

namespace moxary::security {
namespace {

// ByteArrayLess keys the memo and the node cache: it must order exactly as std::array's
// operator< (byte by byte, unsigned), or a lookup could miss or find the wrong entry.
TEST(ByteArrayLess, OrdersAsByteComparison) {
  struct Case {
    const char* name;
    std::size_t at;  // the byte that differs
    std::uint8_t a;
    std::uint8_t b;
  };
  const Case cases[] = {
      {"first byte", 0, 1, 2},
      {"high bit is larger, not negative", 0, 0x80, 0x7F},
      {"last byte of the first word", 7, 0xFF, 0x00},
      {"first byte of the second word", 8, 0x00, 0x01},
      {"last byte", 63, 0x10, 0x01},
      {"same byte, the next decides", 5, 0x42, 0x42},
  };
  const ByteArrayLess less;
  for (const auto& c : cases) {
    std::array<std::uint8_t, 64> a{};
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i * 29 + 3);
    auto b = a;
    a[c.at] = c.a;
    b[c.at] = c.b;
    // A later byte that disagrees the other way must not matter.
    if (c.at + 1 < a.size()) b[c.at + 1] = static_cast<std::uint8_t>(a[c.at + 1] + 1);
    EXPECT_EQ(less(a, b), a < b) << c.name;
    EXPECT_EQ(less(b, a), b < a) << c.name;
    EXPECT_FALSE(less(a, a)) << c.name;
  }
  Sha256Digest x{};
  Sha256Digest y{};
  y[31] = 1;
  EXPECT_TRUE(less(x, y));
  EXPECT_FALSE(less(y, x));
}

}  // namespace
}  // namespace moxary::security
