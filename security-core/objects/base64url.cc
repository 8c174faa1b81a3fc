#include "objects/base64url.h"

#include <array>

namespace moxary::security {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> make_decode_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& t : table) t = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kDecode = make_decode_table();

}  // namespace

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  // Sized once and written by index: under WebAssembly every push_back is a library call, and
  // a call encodes thousands of hashes.
  std::string out((bytes.size() * 4 + 2) / 3, '\0');
  std::size_t o = 0;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out[o++] = kAlphabet[(n >> 18) & 63];
    out[o++] = kAlphabet[(n >> 12) & 63];
    out[o++] = kAlphabet[(n >> 6) & 63];
    out[o++] = kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    out[o++] = kAlphabet[(n >> 18) & 63];
    out[o++] = kAlphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out[o++] = kAlphabet[(n >> 18) & 63];
    out[o++] = kAlphabet[(n >> 12) & 63];
    out[o++] = kAlphabet[(n >> 6) & 63];
  }
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  return base64url_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<Bytes> base64url_decode(std::string_view text) {
  // A single character left over carries no byte; any other length carries floor(3n / 4).
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out(text.size() / 4 * 3 + (text.size() % 4 == 0 ? 0 : text.size() % 4 - 1));
  if (!base64url_decode_exact(text, out)) return std::nullopt;
  return out;
}

bool base64url_decode_exact(std::string_view text, std::span<std::uint8_t> out) {
  // The one text length that carries out.size() bytes; it never leaves a single character.
  if (text.size() != (out.size() * 4 + 2) / 3) return false;
  auto digit = [&](std::size_t i) { return kDecode[static_cast<unsigned char>(text[i])]; };
  std::size_t i = 0;
  std::size_t o = 0;
  for (; i + 4 <= text.size(); i += 4) {
    const int a = digit(i), b = digit(i + 1), c = digit(i + 2), d = digit(i + 3);
    if ((a | b | c | d) < 0) return false;
    const auto n = static_cast<std::uint32_t>((a << 18) | (b << 12) | (c << 6) | d);
    out[o++] = static_cast<std::uint8_t>(n >> 16);
    out[o++] = static_cast<std::uint8_t>(n >> 8);
    out[o++] = static_cast<std::uint8_t>(n);
  }
  // Two characters end one byte, three end two; the bits past the last byte must be zero.
  if (text.size() - i == 2) {
    const int a = digit(i), b = digit(i + 1);
    if ((a | b) < 0 || (b & 0x0F) != 0) return false;
    out[o] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
  } else if (text.size() - i == 3) {
    const int a = digit(i), b = digit(i + 1), c = digit(i + 2);
    if ((a | b | c) < 0 || (c & 0x03) != 0) return false;
    const auto n = static_cast<std::uint32_t>((a << 12) | (b << 6) | c);
    out[o] = static_cast<std::uint8_t>(n >> 10);
    out[o + 1] = static_cast<std::uint8_t>(n >> 2);
  }
  return true;
}

}  // namespace moxary::security
