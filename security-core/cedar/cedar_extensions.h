// The extension types of the Cedar language: decimal, ipaddr, datetime and
// duration. Constructors read the one string form the language accepts and
// answer nothing for anything else (an evaluation error for the caller).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cedar/cedar_value.h"

namespace moxary::cedar {

// "-?[0-9]+.[0-9]{1,4}" within the signed 64-bit range once scaled by 10^4.
std::optional<int64_t> parse_decimal(std::string_view text);

// Dotted IPv4 (no leading zeros) or IPv6 (no embedded IPv4, no zone), with
// an optional "/prefix" (decimal, no leading zeros, within the family).
std::optional<IpAddr> parse_ip(std::string_view text);

// "YYYY-MM-DD" or "YYYY-MM-DDThh:mm:ss[.SSS](Z|(+|-)hhmm)", in milliseconds
// since the Unix epoch, offsets normalised to UTC.
std::optional<int64_t> parse_datetime(std::string_view text);

// "-?" then quantity-unit pairs in the order d, h, m, s, ms (each at most
// once, at least one), in milliseconds.
std::optional<int64_t> parse_duration(std::string_view text);

// True when the range of `inner` lies wholly inside the range of `outer`
// (never across families).
bool ip_in_range(const IpAddr& inner, const IpAddr& outer);
bool ip_is_loopback(const IpAddr& ip);
bool ip_is_multicast(const IpAddr& ip);

// The datetime at midnight UTC of the same day; nothing on overflow.
std::optional<int64_t> datetime_to_date(int64_t epoch_ms);
// Milliseconds since that midnight (never negative).
int64_t datetime_to_time(int64_t epoch_ms);

// `v` as a 64-bit integer; false when it does not fit (an overflow error).
bool checked_i64(__int128 v, int64_t& out);

// True for the names of the extension functions and methods (not the set,
// tag and entity operations of the language itself).
bool is_extension_name(std::string_view name);

// The constructors `decimal`, `ip`, `datetime` and `duration` applied to
// their one string argument; false when the argument does not read.
bool extension_constructor(std::string_view name, const std::vector<Value>& args, Value& out);

// The extension methods applied to a receiver; false on a type error, an
// arity error or an overflow.
bool extension_method(const Value& recv, std::string_view name, const std::vector<Value>& args,
                      Value& out);

// Any extension function by name, with a method's receiver as its first
// argument: the form the JSON escape `{"__extn": {"fn": ..., "args": [...]}}`
// calls. False for an unknown name, a wrong number of arguments or an error.
bool apply_extension(std::string_view name, const std::vector<Value>& args, Value& out);

}  // namespace moxary::cedar
