// Canonical JSON: the one byte form in which every security object is hashed and signed.
// Compact, object keys sorted by their UTF-8 bytes, integers only, depth at most 32, at most
// 131,072 bytes. Signer and verifier must agree to the byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "objects/json_value.h"
#include "objects/security_error.h"

namespace moxary::security {

inline constexpr int kMaxCanonicalDepth = 32;
inline constexpr std::size_t kMaxCanonicalSize = 131072;

inline constexpr std::string_view kTooDeeplyNested = "canonical object is too deeply nested";
inline constexpr std::string_view kFloatNotCanonical = "floating-point numbers are not canonical";
inline constexpr std::string_view kTooLarge = "canonical object is too large";

// The canonical bytes of a value. The depth and number check walks the whole value first, so a
// value both too deep and too large fails for its depth. If an object still holds a repeated
// key, its last value is the one written.
Result<std::string> canonical_json(const JsonValue& value);

// Whether canonical_json(value) would answer exactly `text`, without writing it out; its
// failures as canonical_json's.
Result<bool> canonical_json_equals(const JsonValue& value, std::string_view text);

// The first step of canonical_json alone (depth, then no floating-point number, in member
// order) for a value written inside `outer_levels` containers.
Result<void> check_canonical_value(const JsonValue& value, int outer_levels);

// The canonical bytes of a text taken as one JSON string value (quotes and escapes included).
Result<std::string> canonical_json_string(std::string_view text);

// base64url (no padding) of SHA-256 over the canonical bytes: always 43 characters.
Result<std::string> object_hash(const JsonValue& value);
Result<std::string> object_hash_string(std::string_view text);

// The hash of canonical bytes already written.
std::string object_hash_of_canonical(std::string_view canonical_bytes);

// Appends `text` as a JSON string with the canonical escapes (only quote, backslash and the
// controls U+0000..U+001F are escaped; everything else is written raw).
void append_canonical_string(std::string& out, std::string_view text);

}  // namespace moxary::security
