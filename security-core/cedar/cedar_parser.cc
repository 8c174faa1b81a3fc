#include "cedar/cedar_parser.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace moxary::cedar {

namespace {

enum class Tok : uint8_t {
  kIdent,
  kInt,
  kStr,
  kLParen,
  kRParen,
  kLBracket,
  kRBracket,
  kLBrace,
  kRBrace,
  kComma,
  kSemi,
  kColon,
  kColon2,
  kDot,
  kAt,
  kQuestion,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kAnd,
  kOr,
  kBang,
  kMinus,
  kPlus,
  kStar,
  kEnd,
};

struct Token {
  Tok kind;
  std::string_view text;  // identifier, digits, or raw string body
};

bool is_ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

// Length of a Unicode White_Space character at `s`, or 0.
size_t whitespace_length(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (s.size() < 3) return 0;
  if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xe2 && b(1) == 0x80) {
    const unsigned char d = b(2);
    if ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf) return 3;
  }
  if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;  // U+205F
  if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

bool tokenize(std::string_view s, std::vector<Token>& out) {
  size_t i = 0;
  while (i < s.size()) {
    if (const size_t ws = whitespace_length(s.substr(i)); ws > 0) {
      i += ws;
      continue;
    }
    const char c = s[i];
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
      continue;
    }
    if (is_ident_start(c)) {
      size_t j = i;
      while (j < s.size() && is_ident_char(s[j])) ++j;
      out.push_back({Tok::kIdent, s.substr(i, j - i)});
      i = j;
      continue;
    }
    if (c >= '0' && c <= '9') {
      size_t j = i;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      // "12abc" is not a number followed by a name.
      if (j < s.size() && is_ident_start(s[j])) return false;
      out.push_back({Tok::kInt, s.substr(i, j - i)});
      i = j;
      continue;
    }
    if (c == '"') {
      size_t j = i + 1;
      while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
      if (j >= s.size()) return false;
      out.push_back({Tok::kStr, s.substr(i + 1, j - i - 1)});
      i = j + 1;
      continue;
    }
    const auto two = s.substr(i, 2);
    Tok t;
    size_t len = 2;
    if (two == "::") t = Tok::kColon2;
    else if (two == "==") t = Tok::kEq;
    else if (two == "!=") t = Tok::kNe;
    else if (two == "<=") t = Tok::kLe;
    else if (two == ">=") t = Tok::kGe;
    else if (two == "&&") t = Tok::kAnd;
    else if (two == "||") t = Tok::kOr;
    else {
      len = 1;
      switch (c) {
        case '(': t = Tok::kLParen; break;
        case ')': t = Tok::kRParen; break;
        case '[': t = Tok::kLBracket; break;
        case ']': t = Tok::kRBracket; break;
        case '{': t = Tok::kLBrace; break;
        case '}': t = Tok::kRBrace; break;
        case ',': t = Tok::kComma; break;
        case ';': t = Tok::kSemi; break;
        case ':': t = Tok::kColon; break;
        case '.': t = Tok::kDot; break;
        case '@': t = Tok::kAt; break;
        case '?': t = Tok::kQuestion; break;
        case '<': t = Tok::kLt; break;
        case '>': t = Tok::kGt; break;
        case '!': t = Tok::kBang; break;
        case '-': t = Tok::kMinus; break;
        case '+': t = Tok::kPlus; break;
        case '*': t = Tok::kStar; break;
        default: return false;
      }
    }
    out.push_back({t, s.substr(i, len)});
    i += len;
  }
  out.push_back({Tok::kEnd, {}});
  return true;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Resolves the escapes of a string body. With `pattern`, `\*` is a literal
// star and a bare `*` is a wildcard (written to `pat` as -1).
bool unescape(std::string_view raw, bool pattern, std::string* text, Pattern* pat) {
  std::string buf;
  const auto flush = [&]() {
    if (pat) {
      for (unsigned char ch : buf) pat->push_back(ch);
    } else {
      *text += buf;
    }
    buf.clear();
  };
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '*' && pattern) {
      flush();
      pat->push_back(-1);
      continue;
    }
    if (c != '\\') {
      buf += c;
      continue;
    }
    if (++i >= raw.size()) return false;
    switch (raw[i]) {
      case 'n': buf += '\n'; break;
      case 'r': buf += '\r'; break;
      case 't': buf += '\t'; break;
      case '0': buf += '\0'; break;
      case '\\': buf += '\\'; break;
      case '\'': buf += '\''; break;
      case '"': buf += '"'; break;
      case '*':
        if (!pattern) return false;
        buf += '*';
        break;
      case 'x': {
        // Two hex digits naming an ASCII character.
        if (i + 2 >= raw.size()) return false;
        const int hi = hex_digit(raw[i + 1]);
        const int lo = hex_digit(raw[i + 2]);
        if (hi < 0 || lo < 0 || hi > 7) return false;
        buf += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      case 'u': {
        if (i + 1 >= raw.size() || raw[i + 1] != '{') return false;
        size_t j = i + 2;
        uint32_t cp = 0;
        int digits = 0;
        while (j < raw.size() && raw[j] != '}') {
          const int h = hex_digit(raw[j]);
          if (h < 0 || ++digits > 6) return false;
          cp = cp * 16 + static_cast<uint32_t>(h);
          ++j;
        }
        if (j >= raw.size() || digits == 0) return false;
        if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        append_utf8(buf, cp);
        i = j;
        break;
      }
      default:
        return false;
    }
  }
  flush();
  return true;
}

// Words that are never identifiers: not attribute names, record keys or type names.
bool is_keyword(std::string_view id) {
  return id == "true" || id == "false" || id == "if" || id == "then" || id == "else" ||
         id == "in" || id == "like" || id == "has" || id == "is";
}

// Type names additionally may not use `__cedar` as a component; attribute
// names and record keys may.
bool is_reserved(std::string_view id) { return is_keyword(id) || id == "__cedar"; }

bool is_var_name(std::string_view id) {
  return id == "principal" || id == "action" || id == "resource" || id == "context";
}

// Extension functions called as functions, and methods with their arity
// (-1: an extension method whose arity is checked when it runs).
bool is_extension_function(std::string_view n) {
  return n == "ip" || n == "decimal" || n == "datetime" || n == "duration";
}

int method_arity(std::string_view n) {
  if (n == "contains" || n == "containsAll" || n == "containsAny" || n == "getTag" ||
      n == "hasTag") {
    return 1;
  }
  if (n == "isEmpty") return 0;
  static constexpr std::string_view kExtensionMethods[] = {
      "lessThan",   "lessThanOrEqual", "greaterThan", "greaterThanOrEqual", "isIpv4",
      "isIpv6",     "isLoopback",      "isMulticast", "isInRange",          "offset",
      "durationSince", "toDate",       "toTime",      "toMilliseconds",     "toSeconds",
      "toMinutes",  "toHours",         "toDays"};
  for (auto m : kExtensionMethods) {
    if (m == n) return -1;
  }
  return -2;  // unknown
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : toks_(std::move(tokens)) {}

  bool policy_set(PolicySet& out) {
    while (peek().kind != Tok::kEnd) {
      Policy p;
      if (!policy(p)) return false;
      out.policies.push_back(std::move(p));
    }
    return true;
  }

  bool expression_only(ExprPtr& out) {
    out = expr();
    return out != nullptr && peek().kind == Tok::kEnd;
  }

  bool entity_uid_only(EntityUid& out) {
    return entity_uid(out) && peek().kind == Tok::kEnd;
  }

 private:
  const Token& peek(size_t ahead = 0) const {
    const size_t i = pos_ + ahead;
    return i < toks_.size() ? toks_[i] : toks_.back();
  }
  bool at(Tok k) const { return peek().kind == k; }
  bool at_word(std::string_view w) const { return at(Tok::kIdent) && peek().text == w; }
  bool accept(Tok k) {
    if (!at(k)) return false;
    ++pos_;
    return true;
  }
  bool accept_word(std::string_view w) {
    if (!at_word(w)) return false;
    ++pos_;
    return true;
  }

  bool string_literal(std::string& out) {
    if (!at(Tok::kStr)) return false;
    out.clear();
    if (!unescape(peek().text, false, &out, nullptr)) return false;
    ++pos_;
    return true;
  }

  bool plain_ident(std::string& out) {
    if (!at(Tok::kIdent) || is_reserved(peek().text)) return false;
    out = std::string(peek().text);
    ++pos_;
    return true;
  }

  // Path '::' STR
  bool entity_uid(EntityUid& out) {
    std::string type;
    if (!plain_ident(type)) return false;
    while (accept(Tok::kColon2)) {
      if (at(Tok::kStr)) {
        out.type = std::move(type);
        return string_literal(out.id);
      }
      std::string part;
      if (!plain_ident(part)) return false;
      type += "::";
      type += part;
    }
    return false;
  }

  bool type_path(std::string& out) {
    if (!plain_ident(out)) return false;
    while (at(Tok::kColon2) && peek(1).kind == Tok::kIdent) {
      ++pos_;
      std::string part;
      if (!plain_ident(part)) return false;
      out += "::";
      out += part;
    }
    return true;
  }

  bool policy(Policy& p) {
    std::set<std::string> annotations;
    while (accept(Tok::kAt)) {
      if (!at(Tok::kIdent)) return false;
      if (!annotations.insert(std::string(peek().text)).second) return false;
      ++pos_;
      if (accept(Tok::kLParen)) {
        std::string value;
        if (!string_literal(value) || !accept(Tok::kRParen)) return false;
      }
    }
    if (accept_word("permit")) {
      p.permit = true;
    } else if (accept_word("forbid")) {
      p.permit = false;
    } else {
      return false;
    }
    if (!accept(Tok::kLParen)) return false;
    if (!head_constraint("principal", p.principal)) return false;
    if (!accept(Tok::kComma)) return false;
    if (!action_constraint(p.action)) return false;
    if (!accept(Tok::kComma)) return false;
    if (!head_constraint("resource", p.resource)) return false;
    accept(Tok::kComma);  // one trailing comma closes the head as well
    if (!accept(Tok::kRParen)) return false;
    while (at_word("when") || at_word("unless")) {
      Condition c;
      c.when = peek().text == "when";
      ++pos_;
      if (!accept(Tok::kLBrace)) return false;
      c.body = expr();
      if (!c.body || !accept(Tok::kRBrace)) return false;
      p.conditions.push_back(std::move(c));
    }
    if (!accept(Tok::kSemi)) return false;
    p.is_template = p.principal.slot || p.resource.slot;
    return true;
  }

  bool entity_or_slot(std::string_view var, ScopeConstraint& c) {
    if (accept(Tok::kQuestion)) {
      if (!at_word(var)) return false;
      ++pos_;
      c.slot = true;
      return true;
    }
    EntityUid uid;
    if (!entity_uid(uid)) return false;
    c.entities.push_back(std::move(uid));
    return true;
  }

  bool head_constraint(std::string_view var, ScopeConstraint& c) {
    if (!accept_word(var)) return false;
    if (accept(Tok::kEq)) {
      c.kind = ScopeConstraint::Kind::kEq;
      return entity_or_slot(var, c);
    }
    if (accept_word("in")) {
      c.kind = ScopeConstraint::Kind::kIn;
      return entity_or_slot(var, c);
    }
    if (accept_word("is")) {
      c.kind = ScopeConstraint::Kind::kIs;
      if (!type_path(c.type)) return false;
      if (accept_word("in")) {
        c.kind = ScopeConstraint::Kind::kIsIn;
        return entity_or_slot(var, c);
      }
    }
    return true;
  }

  // An entity of an action type (`Action` or `Ns::Action`): the only kind the action scope names.
  bool action_uid(std::vector<EntityUid>& out) {
    out.emplace_back();
    return entity_uid(out.back()) && is_action_type(out.back().type);
  }

  bool action_constraint(ScopeConstraint& c) {
    if (!accept_word("action")) return false;
    if (accept(Tok::kEq)) {
      c.kind = ScopeConstraint::Kind::kEq;
      return action_uid(c.entities);
    }
    if (accept_word("in")) {
      if (accept(Tok::kLBracket)) {
        c.kind = ScopeConstraint::Kind::kInSet;
        if (accept(Tok::kRBracket)) return true;
        do {
          if (!c.entities.empty() && accept(Tok::kRBracket)) return true;
          if (!action_uid(c.entities)) return false;
        } while (accept(Tok::kComma));
        return accept(Tok::kRBracket);
      }
      c.kind = ScopeConstraint::Kind::kIn;
      return action_uid(c.entities);
    }
    return true;
  }

  // ---- expressions ----

  static ExprPtr node(ExprKind kind) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    return e;
  }

  ExprPtr expr() {
    if (++depth_ > kMaxExpressionDepth) return nullptr;
    ExprPtr e;
    if (accept_word("if")) {
      auto n = node(ExprKind::kIf);
      auto c = expr();
      if (!c || !accept_word("then")) return nullptr;
      auto t = expr();
      if (!t || !accept_word("else")) return nullptr;
      auto f = expr();
      if (!f) return nullptr;
      n->kids.push_back(std::move(c));
      n->kids.push_back(std::move(t));
      n->kids.push_back(std::move(f));
      e = std::move(n);
    } else {
      e = or_expr();
    }
    --depth_;
    return e;
  }

  ExprPtr or_expr() {
    auto first = and_expr();
    if (!first || !at(Tok::kOr)) return first;
    auto n = node(ExprKind::kOr);
    n->kids.push_back(std::move(first));
    while (accept(Tok::kOr)) {
      auto k = and_expr();
      if (!k) return nullptr;
      n->kids.push_back(std::move(k));
    }
    return n;
  }

  ExprPtr and_expr() {
    auto first = relation();
    if (!first || !at(Tok::kAnd)) return first;
    auto n = node(ExprKind::kAnd);
    n->kids.push_back(std::move(first));
    while (accept(Tok::kAnd)) {
      auto k = relation();
      if (!k) return nullptr;
      n->kids.push_back(std::move(k));
    }
    return n;
  }

  ExprPtr relation() {
    auto left = add_expr();
    if (!left) return nullptr;
    CompareOp op;
    bool is_cmp = true;
    switch (peek().kind) {
      case Tok::kEq: op = CompareOp::kEq; break;
      case Tok::kNe: op = CompareOp::kNe; break;
      case Tok::kLt: op = CompareOp::kLt; break;
      case Tok::kLe: op = CompareOp::kLe; break;
      case Tok::kGt: op = CompareOp::kGt; break;
      case Tok::kGe: op = CompareOp::kGe; break;
      default: is_cmp = false; break;
    }
    if (is_cmp) {
      ++pos_;
      auto right = add_expr();
      if (!right) return nullptr;
      auto n = node(ExprKind::kCompare);
      n->cmp = op;
      n->kids.push_back(std::move(left));
      n->kids.push_back(std::move(right));
      return n;
    }
    if (accept_word("in")) {
      auto right = add_expr();
      if (!right) return nullptr;
      auto n = node(ExprKind::kIn);
      n->kids.push_back(std::move(left));
      n->kids.push_back(std::move(right));
      return n;
    }
    if (accept_word("has")) {
      auto n = node(ExprKind::kHas);
      n->kids.push_back(std::move(left));
      if (at(Tok::kStr)) {
        std::string name;
        if (!string_literal(name)) return nullptr;
        n->path.push_back(std::move(name));
        return n;
      }
      // `e has a.b.c` tests each step of the chain in turn.
      do {
        if (!at(Tok::kIdent) || is_keyword(peek().text)) return nullptr;
        n->path.emplace_back(peek().text);
        ++pos_;
      } while (accept(Tok::kDot));
      return n;
    }
    if (accept_word("like")) {
      if (!at(Tok::kStr)) return nullptr;
      auto n = node(ExprKind::kLike);
      if (!unescape(peek().text, true, nullptr, &n->pattern)) return nullptr;
      ++pos_;
      n->kids.push_back(std::move(left));
      return n;
    }
    if (accept_word("is")) {
      auto n = node(ExprKind::kIs);
      if (!type_path(n->name)) return nullptr;
      n->kids.push_back(std::move(left));
      if (accept_word("in")) {
        auto target = add_expr();
        if (!target) return nullptr;
        n->kids.push_back(std::move(target));
      }
      return n;
    }
    return left;
  }

  ExprPtr add_expr() {
    auto first = mul_expr();
    if (!first || !(at(Tok::kPlus) || at(Tok::kMinus))) return first;
    auto n = node(ExprKind::kArith);
    n->kids.push_back(std::move(first));
    while (at(Tok::kPlus) || at(Tok::kMinus)) {
      n->ops.push_back(at(Tok::kPlus) ? ArithOp::kAdd : ArithOp::kSub);
      ++pos_;
      auto k = mul_expr();
      if (!k) return nullptr;
      n->kids.push_back(std::move(k));
    }
    return n;
  }

  ExprPtr mul_expr() {
    auto first = unary();
    if (!first || !at(Tok::kStar)) return first;
    auto n = node(ExprKind::kArith);
    n->kids.push_back(std::move(first));
    while (accept(Tok::kStar)) {
      n->ops.push_back(ArithOp::kMul);
      auto k = unary();
      if (!k) return nullptr;
      n->kids.push_back(std::move(k));
    }
    return n;
  }

  ExprPtr unary() {
    std::vector<Tok> ops;
    while (at(Tok::kBang) || at(Tok::kMinus)) {
      ops.push_back(peek().kind);
      ++pos_;
    }
    // One run of at most four of the same operator: `!-x` and `!!!!!x` do not parse.
    if (ops.size() > 4) return nullptr;
    for (Tok t : ops) {
      if (t != ops.front()) return nullptr;
    }
    ExprPtr e;
    // A minus directly before an integer literal is part of the literal, so
    // the most negative long can be written.
    if (!ops.empty() && ops.back() == Tok::kMinus && at(Tok::kInt) &&
        peek(1).kind != Tok::kDot && peek(1).kind != Tok::kLBracket) {
      const auto digits = peek().text;
      ++pos_;
      int64_t v = 0;
      for (char c : digits) {
        const int d = c - '0';
        if (v < (std::numeric_limits<int64_t>::min() + d) / 10) return nullptr;
        v = v * 10 - d;
      }
      e = node(ExprKind::kLiteral);
      e->value = Value::integer(v);
      ops.pop_back();
    } else {
      e = member();
      if (!e) return nullptr;
    }
    for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
      auto n = node(*it == Tok::kBang ? ExprKind::kNot : ExprKind::kNeg);
      n->kids.push_back(std::move(e));
      e = std::move(n);
    }
    return e;
  }

  // Comma-separated expressions up to `close`; one trailing comma after the last is allowed.
  bool expr_list(Tok close, std::vector<ExprPtr>& out) {
    if (accept(close)) return true;
    do {
      if (!out.empty() && accept(close)) return true;
      auto a = expr();
      if (!a) return false;
      out.push_back(std::move(a));
    } while (accept(Tok::kComma));
    return accept(close);
  }

  bool arguments(std::vector<ExprPtr>& out) { return expr_list(Tok::kRParen, out); }

  ExprPtr member() {
    auto prim = primary();
    if (!prim || !(at(Tok::kDot) || at(Tok::kLBracket))) return prim;
    auto n = node(ExprKind::kMember);
    n->kids.push_back(std::move(prim));
    while (at(Tok::kDot) || at(Tok::kLBracket)) {
      MemberStep step;
      if (accept(Tok::kLBracket)) {
        if (!string_literal(step.name) || !accept(Tok::kRBracket)) return nullptr;
      } else {
        ++pos_;
        if (!at(Tok::kIdent)) return nullptr;
        step.name = std::string(peek().text);
        ++pos_;
        if (accept(Tok::kLParen)) {
          step.is_call = true;
          const int arity = method_arity(step.name);
          if (arity == -2) return nullptr;
          if (!arguments(step.args)) return nullptr;
          if (arity >= 0 && static_cast<int>(step.args.size()) != arity) return nullptr;
        } else if (is_keyword(step.name)) {
          return nullptr;
        }
      }
      n->steps.push_back(std::move(step));
    }
    return n;
  }

  ExprPtr primary() {
    const Token t = peek();
    switch (t.kind) {
      case Tok::kInt: {
        ++pos_;
        int64_t v = 0;
        const auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
        if (r.ec != std::errc() || r.ptr != t.text.data() + t.text.size()) return nullptr;
        auto n = node(ExprKind::kLiteral);
        n->value = Value::integer(v);
        return n;
      }
      case Tok::kStr: {
        std::string s;
        if (!string_literal(s)) return nullptr;
        auto n = node(ExprKind::kLiteral);
        n->value = Value::string(std::move(s));
        return n;
      }
      case Tok::kLParen: {
        ++pos_;
        auto e = expr();
        if (!e || !accept(Tok::kRParen)) return nullptr;
        return e;
      }
      case Tok::kLBracket: {
        ++pos_;
        auto n = node(ExprKind::kSet);
        if (!expr_list(Tok::kRBracket, n->kids)) return nullptr;
        return n;
      }
      case Tok::kLBrace: {
        ++pos_;
        auto n = node(ExprKind::kRecord);
        std::set<std::string> seen;
        if (accept(Tok::kRBrace)) return n;
        while (true) {
          // One trailing comma after the last entry is allowed.
          if (!n->keys.empty() && accept(Tok::kRBrace)) return n;
          std::string key;
          if (at(Tok::kStr)) {
            if (!string_literal(key)) return nullptr;
          } else if (at(Tok::kIdent) && !is_keyword(peek().text)) {
            key = std::string(peek().text);
            ++pos_;
          } else {
            return nullptr;
          }
          if (!seen.insert(key).second || !accept(Tok::kColon)) return nullptr;
          auto e = expr();
          if (!e) return nullptr;
          n->keys.push_back(std::move(key));
          n->kids.push_back(std::move(e));
          if (accept(Tok::kRBrace)) return n;
          if (!accept(Tok::kComma)) return nullptr;
        }
      }
      case Tok::kIdent:
        return name_expr();
      default:
        return nullptr;
    }
  }

  ExprPtr name_expr() {
    const std::string_view first = peek().text;
    if (first == "true" || first == "false") {
      ++pos_;
      auto n = node(ExprKind::kLiteral);
      n->value = Value::boolean(first == "true");
      return n;
    }
    if (is_var_name(first) && peek(1).kind != Tok::kColon2) {
      ++pos_;
      auto n = node(ExprKind::kVar);
      n->var = first == "principal" ? Var::kPrincipal
               : first == "action"  ? Var::kAction
               : first == "resource" ? Var::kResource
                                     : Var::kContext;
      return n;
    }
    std::string path;
    if (!plain_ident(path)) return nullptr;
    while (accept(Tok::kColon2)) {
      if (at(Tok::kStr)) {
        auto n = node(ExprKind::kEntityRef);
        EntityUid uid;
        uid.type = std::move(path);
        if (!string_literal(uid.id)) return nullptr;
        n->value = Value::entity(std::move(uid));
        return n;
      }
      std::string part;
      if (!plain_ident(part)) return nullptr;
      path += "::";
      path += part;
    }
    if (!accept(Tok::kLParen) || !is_extension_function(path)) return nullptr;
    auto n = node(ExprKind::kCall);
    n->name = std::move(path);
    if (!arguments(n->kids)) return nullptr;
    return n;
  }

  std::vector<Token> toks_;
  size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

bool parse_policy_set(std::string_view text, PolicySet& out) {
  std::vector<Token> tokens;
  if (!tokenize(text, tokens)) return false;
  Parser p(std::move(tokens));
  out.policies.clear();
  return p.policy_set(out);
}

bool parse_expression(std::string_view text, ExprPtr& out) {
  std::vector<Token> tokens;
  if (!tokenize(text, tokens)) return false;
  Parser p(std::move(tokens));
  return p.expression_only(out);
}

bool parse_entity_uid(std::string_view text, EntityUid& out) {
  // A request identifier is written in its normalized form: the type name
  // exactly as in JSON, then `::`, then the quoted id, with no white space or
  // comment anywhere outside the quotes.
  const size_t quote = text.find('"');
  if (quote == std::string_view::npos || quote < 3 || text.substr(quote - 2, 2) != "::" ||
      !is_normalized_type_name(text.substr(0, quote - 2))) {
    return false;
  }
  size_t close = quote + 1;
  while (close < text.size() && text[close] != '"') close += text[close] == '\\' ? 2 : 1;
  if (close + 1 != text.size()) return false;
  std::vector<Token> tokens;
  if (!tokenize(text, tokens)) return false;
  Parser p(std::move(tokens));
  return p.entity_uid_only(out);
}

bool is_action_type(std::string_view type) {
  return type == "Action" || type.ends_with("::Action");
}

bool is_normalized_type_name(std::string_view text) {
  while (true) {
    size_t n = 0;
    if (text.empty() || !is_ident_start(text[0])) return false;
    while (n < text.size() && is_ident_char(text[n])) ++n;
    if (is_reserved(text.substr(0, n))) return false;
    text.remove_prefix(n);
    if (text.empty()) return true;
    if (text.substr(0, 2) != "::") return false;
    text.remove_prefix(2);
  }
}

}  // namespace moxary::cedar
