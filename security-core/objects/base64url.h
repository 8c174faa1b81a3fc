// Base64url without padding (RFC 4648 URL-safe alphabet), the form of every binary value in the
// core's JSON. Decoding is strict so that every byte string has exactly one accepted text:
// no padding, no white space, no "+" or "/", no dangling character, unused bits zero.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace moxary::security {

using Bytes = std::vector<std::uint8_t>;

std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);

// The bytes of a strict base64url text, or nothing when the text is not in that exact form.
// Each caller turns the failure into its own error.
std::optional<Bytes> base64url_decode(std::string_view text);

// The same decoding into a buffer of exactly `out.size()` bytes, without allocating: true only
// when base64url_decode(text) would answer exactly that many bytes (then written to `out`).
bool base64url_decode_exact(std::string_view text, std::span<std::uint8_t> out);

}  // namespace moxary::security
