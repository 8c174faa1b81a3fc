#include "cedar/cedar_extensions.h"

#include <limits>
#include <vector>

namespace moxary::cedar {

namespace {

using i128 = __int128;
using u128 = unsigned __int128;

constexpr int64_t kMsPerDay = 86'400'000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool fits_i64(i128 v) {
  return v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max();
}

// A run of decimal digits without a leading zero (a lone "0" is fine), no
// larger than `max`.
std::optional<unsigned> small_decimal(std::string_view s, unsigned max) {
  if (s.empty() || s.size() > 3) return std::nullopt;
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

std::optional<u128> parse_ipv4(std::string_view s) {
  u128 addr = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t dot = s.find('.');
    const std::string_view octet = part < 3 ? s.substr(0, dot) : s;
    if (part < 3 && dot == std::string_view::npos) return std::nullopt;
    const auto v = small_decimal(octet, 255);
    if (!v) return std::nullopt;
    addr = (addr << 8) | *v;
    if (part < 3) s.remove_prefix(dot + 1);
  }
  return addr;
}

// Hex groups separated by ':'; returns false on any malformed group.
bool parse_groups(std::string_view s, std::vector<uint16_t>& out) {
  if (s.empty()) return true;
  while (true) {
    const size_t colon = s.find(':');
    const std::string_view group = s.substr(0, colon);
    if (group.empty() || group.size() > 4) return false;
    unsigned v = 0;
    for (char c : group) {
      const int h = hex_value(c);
      if (h < 0) return false;
      v = (v << 4) | static_cast<unsigned>(h);
    }
    out.push_back(static_cast<uint16_t>(v));
    if (colon == std::string_view::npos) return true;
    s.remove_prefix(colon + 1);
  }
}

std::optional<u128> parse_ipv6(std::string_view s) {
  std::vector<uint16_t> head;
  std::vector<uint16_t> tail;
  const size_t gap = s.find("::");
  if (gap == std::string_view::npos) {
    if (!parse_groups(s, head) || head.size() != 8) return std::nullopt;
  } else {
    if (s.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
    if (!parse_groups(s.substr(0, gap), head)) return std::nullopt;
    if (!parse_groups(s.substr(gap + 2), tail)) return std::nullopt;
    // "::" stands for at least one group of zeros.
    if (head.size() + tail.size() > 7) return std::nullopt;
  }
  u128 addr = 0;
  for (uint16_t g : head) addr = (addr << 16) | g;
  if (gap != std::string_view::npos) {
    // With no group on either side ("::") the whole address is the gap: shifting a 128-bit
    // value by 128 is undefined, and the address is zero anyway.
    const size_t gap_bits = 16 * (8 - head.size() - tail.size());
    addr = gap_bits >= 128 ? 0 : addr << gap_bits;
    for (uint16_t g : tail) addr = (addr << 16) | g;
  }
  return addr;
}

bool leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<int> fixed_digits(std::string_view s, size_t at, size_t count) {
  if (at + count > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::optional<int64_t> parse_decimal(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  const size_t dot = s.find('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view whole = s.substr(0, dot);
  const std::string_view frac = s.substr(dot + 1);
  if (frac.empty() || frac.size() > 4) return std::nullopt;
  i128 v = 0;
  for (char c : whole) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > (static_cast<i128>(1) << 80)) return std::nullopt;
  }
  for (size_t i = 0; i < 4; ++i) {
    int digit = 0;
    if (i < frac.size()) {
      if (!is_digit(frac[i])) return std::nullopt;
      digit = frac[i] - '0';
    }
    v = v * 10 + digit;
  }
  if (negative) v = -v;
  if (!fits_i64(v)) return std::nullopt;
  return static_cast<int64_t>(v);
}

std::optional<IpAddr> parse_ip(std::string_view text) {
  std::string_view address = text;
  std::optional<std::string_view> prefix_text;
  const size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    address = text.substr(0, slash);
    prefix_text = text.substr(slash + 1);
  }
  IpAddr ip;
  const bool has_colon = address.find(':') != std::string_view::npos;
  const bool has_dot = address.find('.') != std::string_view::npos;
  if (has_colon) {
    if (has_dot) return std::nullopt;  // embedded IPv4 is not accepted
    const auto a = parse_ipv6(address);
    if (!a) return std::nullopt;
    ip.v6 = true;
    ip.addr = *a;
    ip.prefix = 128;
  } else {
    const auto a = parse_ipv4(address);
    if (!a) return std::nullopt;
    ip.v6 = false;
    ip.addr = *a;
    ip.prefix = 32;
  }
  if (prefix_text) {
    const auto p = small_decimal(*prefix_text, ip.v6 ? 128 : 32);
    if (!p) return std::nullopt;
    ip.prefix = static_cast<uint8_t>(*p);
  }
  return ip;
}

bool ip_in_range(const IpAddr& inner, const IpAddr& outer) {
  if (inner.v6 != outer.v6) return false;
  return inner.first() >= outer.first() && inner.last() <= outer.last();
}

bool ip_is_loopback(const IpAddr& ip) {
  IpAddr range;
  range.v6 = ip.v6;
  if (ip.v6) {
    range.addr = 1;
    range.prefix = 128;
  } else {
    range.addr = static_cast<u128>(127) << 24;
    range.prefix = 8;
  }
  return ip_in_range(ip, range);
}

bool ip_is_multicast(const IpAddr& ip) {
  IpAddr range;
  range.v6 = ip.v6;
  if (ip.v6) {
    range.addr = static_cast<u128>(0xff) << 120;
    range.prefix = 8;
  } else {
    range.addr = static_cast<u128>(224) << 24;
    range.prefix = 4;
  }
  return ip_in_range(ip, range);
}

std::optional<int64_t> parse_datetime(std::string_view s) {
  const auto year = fixed_digits(s, 0, 4);
  if (!year || s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  const auto month = fixed_digits(s, 5, 2);
  const auto day = fixed_digits(s, 8, 2);
  if (!month || !day || *month < 1 || *month > 12) return std::nullopt;
  if (*day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  i128 ms = static_cast<i128>(days_from_civil(*year, *month, *day)) * kMsPerDay;
  if (s.size() == 10) return static_cast<int64_t>(ms);

  if (s.size() < 20 || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  const auto hh = fixed_digits(s, 11, 2);
  const auto mm = fixed_digits(s, 14, 2);
  const auto ss = fixed_digits(s, 17, 2);
  if (!hh || !mm || !ss || *hh > 23 || *mm > 59 || *ss > 59) return std::nullopt;
  ms += (static_cast<i128>(*hh) * 3600 + *mm * 60 + *ss) * 1000;
  size_t at = 19;
  if (s[at] == '.') {
    const auto frac = fixed_digits(s, at + 1, 3);
    if (!frac) return std::nullopt;
    ms += *frac;
    at += 4;
  }
  if (at >= s.size()) return std::nullopt;
  if (s[at] == 'Z') {
    if (at + 1 != s.size()) return std::nullopt;
  } else if (s[at] == '+' || s[at] == '-') {
    if (at + 5 != s.size()) return std::nullopt;
    const auto oh = fixed_digits(s, at + 1, 2);
    const auto om = fixed_digits(s, at + 3, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    const i128 offset = (static_cast<i128>(*oh) * 60 + *om) * 60'000;
    // A local time ahead of UTC is later on the wall clock than in UTC.
    ms += s[at] == '+' ? -offset : offset;
  } else {
    return std::nullopt;
  }
  if (!fits_i64(ms)) return std::nullopt;
  return static_cast<int64_t>(ms);
}

std::optional<int64_t> parse_duration(std::string_view s) {
  bool negative = false;
  if (!s.empty() && s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Units from largest to smallest; each may appear once, in this order.
  static constexpr struct {
    std::string_view name;
    int64_t ms;
  } kUnits[] = {{"d", kMsPerDay}, {"h", 3'600'000}, {"m", 60'000}, {"s", 1'000}, {"ms", 1}};
  i128 total = 0;
  size_t next_unit = 0;
  while (!s.empty()) {
    size_t n = 0;
    i128 qty = 0;
    while (n < s.size() && is_digit(s[n])) {
      qty = qty * 10 + (s[n] - '0');
      if (qty > (static_cast<i128>(1) << 64)) return std::nullopt;
      ++n;
    }
    if (n == 0) return std::nullopt;
    s.remove_prefix(n);
    // "ms" must be tried before "m".
    size_t unit = 5;
    if (s.substr(0, 2) == "ms") {
      unit = 4;
    } else if (!s.empty()) {
      for (size_t u = 0; u < 4; ++u) {
        if (s[0] == kUnits[u].name[0]) unit = u;
      }
    }
    if (unit == 5 || unit < next_unit) return std::nullopt;
    s.remove_prefix(kUnits[unit].name.size());
    next_unit = unit + 1;
    total += qty * kUnits[unit].ms;
    if (total > (static_cast<i128>(1) << 64)) return std::nullopt;
  }
  if (negative) total = -total;
  if (!fits_i64(total)) return std::nullopt;
  return static_cast<int64_t>(total);
}

std::optional<int64_t> datetime_to_date(int64_t epoch_ms) {
  i128 day = epoch_ms / kMsPerDay;
  if (epoch_ms % kMsPerDay < 0) day -= 1;
  const i128 ms = day * kMsPerDay;
  if (!fits_i64(ms)) return std::nullopt;
  return static_cast<int64_t>(ms);
}

int64_t datetime_to_time(int64_t epoch_ms) {
  const int64_t r = epoch_ms % kMsPerDay;
  return r < 0 ? r + kMsPerDay : r;
}


bool checked_i64(__int128 v, int64_t& out) {
  if (v < std::numeric_limits<int64_t>::min() || v > std::numeric_limits<int64_t>::max()) {
    return false;
  }
  out = static_cast<int64_t>(v);
  return true;
}

namespace {

constexpr std::string_view kConstructors[] = {"ip", "decimal", "datetime", "duration"};

// Extension methods with the number of arguments they take besides the receiver.
constexpr struct {
  std::string_view name;
  size_t arity;
} kMethods[] = {
    {"lessThan", 1},      {"lessThanOrEqual", 1}, {"greaterThan", 1},    {"greaterThanOrEqual", 1},
    {"isIpv4", 0},        {"isIpv6", 0},          {"isLoopback", 0},     {"isMulticast", 0},
    {"isInRange", 1},     {"offset", 1},          {"durationSince", 1},  {"toDate", 0},
    {"toTime", 0},        {"toMilliseconds", 0},  {"toSeconds", 0},      {"toMinutes", 0},
    {"toHours", 0},       {"toDays", 0},
};

}  // namespace

bool is_extension_name(std::string_view name) {
  for (std::string_view c : kConstructors) {
    if (c == name) return true;
  }
  for (const auto& m : kMethods) {
    if (m.name == name) return true;
  }
  return false;
}

bool extension_constructor(std::string_view name, const std::vector<Value>& args, Value& out) {
  if (args.size() != 1 || args[0].kind() != ValueKind::kString) return false;
  const std::string& s = args[0].as_string();
  if (name == "ip") {
    const auto ip = parse_ip(s);
    if (!ip) return false;
    out = Value::ip(*ip);
  } else if (name == "decimal") {
    const auto d = parse_decimal(s);
    if (!d) return false;
    out = Value::decimal(*d);
  } else if (name == "datetime") {
    const auto d = parse_datetime(s);
    if (!d) return false;
    out = Value::datetime(*d);
  } else if (name == "duration") {
    const auto d = parse_duration(s);
    if (!d) return false;
    out = Value::duration(*d);
  } else {
    return false;
  }
  return true;
}

bool extension_method(const Value& recv, std::string_view name, const std::vector<Value>& args,
                      Value& out) {
  const auto arg_is = [&](ValueKind k) { return args.size() == 1 && args[0].kind() == k; };
  const ValueKind rk = recv.kind();
  if (name == "lessThan" || name == "lessThanOrEqual" || name == "greaterThan" ||
      name == "greaterThanOrEqual") {
    if (rk != ValueKind::kDecimal || !arg_is(ValueKind::kDecimal)) return false;
    const int64_t x = recv.as_long(), y = args[0].as_long();
    const bool r = name == "lessThan"          ? x < y
                   : name == "lessThanOrEqual" ? x <= y
                   : name == "greaterThan"     ? x > y
                                               : x >= y;
    out = Value::boolean(r);
    return true;
  }
  if (name == "isIpv4" || name == "isIpv6" || name == "isLoopback" || name == "isMulticast") {
    if (rk != ValueKind::kIp || !args.empty()) return false;
    const IpAddr& ip = recv.as_ip();
    const bool r = name == "isIpv4"       ? !ip.v6
                   : name == "isIpv6"     ? ip.v6
                   : name == "isLoopback" ? ip_is_loopback(ip)
                                          : ip_is_multicast(ip);
    out = Value::boolean(r);
    return true;
  }
  if (name == "isInRange") {
    if (rk != ValueKind::kIp || !arg_is(ValueKind::kIp)) return false;
    out = Value::boolean(ip_in_range(recv.as_ip(), args[0].as_ip()));
    return true;
  }
  if (name == "offset" || name == "durationSince") {
    const bool offset = name == "offset";
    if (rk != ValueKind::kDatetime ||
        !arg_is(offset ? ValueKind::kDuration : ValueKind::kDatetime)) {
      return false;
    }
    const __int128 x = recv.as_long(), y = args[0].as_long();
    int64_t r;
    if (!checked_i64(offset ? x + y : x - y, r)) return false;
    out = offset ? Value::datetime(r) : Value::duration(r);
    return true;
  }
  if (name == "toDate" || name == "toTime") {
    if (rk != ValueKind::kDatetime || !args.empty()) return false;
    if (name == "toTime") {
      out = Value::duration(datetime_to_time(recv.as_long()));
      return true;
    }
    const auto d = datetime_to_date(recv.as_long());
    if (!d) return false;
    out = Value::datetime(*d);
    return true;
  }
  static constexpr struct {
    std::string_view name;
    int64_t ms;
  } kDurationUnits[] = {{"toMilliseconds", 1},
                        {"toSeconds", 1'000},
                        {"toMinutes", 60'000},
                        {"toHours", 3'600'000},
                        {"toDays", 86'400'000}};
  for (const auto& u : kDurationUnits) {
    if (name != u.name) continue;
    if (rk != ValueKind::kDuration || !args.empty()) return false;
    out = Value::integer(recv.as_long() / u.ms);  // truncates toward zero
    return true;
  }
  return false;
}

bool apply_extension(std::string_view name, const std::vector<Value>& args, Value& out) {
  for (std::string_view c : kConstructors) {
    if (c == name) return extension_constructor(name, args, out);
  }
  for (const auto& m : kMethods) {
    if (m.name != name) continue;
    if (args.size() != m.arity + 1) return false;
    const std::vector<Value> rest(args.begin() + 1, args.end());
    return extension_method(args[0], name, rest, out);
  }
  return false;
}

}  // namespace moxary::cedar
