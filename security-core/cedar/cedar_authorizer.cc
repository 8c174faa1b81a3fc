#include "cedar/cedar_authorizer.h"

#include <algorithm>
#include <limits>

#include "cedar/cedar_extensions.h"

namespace moxary::cedar {

namespace {

bool like_match(const std::string& s, const Pattern& p) {
  // Greedy matching with backtracking to the last star: linear in practice.
  size_t si = 0, pi = 0;
  size_t star = std::string::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] >= 0 && static_cast<unsigned char>(s[si]) == p[pi]) {
      ++si;
      ++pi;
    } else if (pi < p.size() && p[pi] < 0) {
      star = pi++;
      mark = si;
    } else if (star != std::string::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] < 0) ++pi;
  return pi == p.size();
}

bool set_contains(const std::vector<Value>& sorted, const Value& v) {
  return std::binary_search(sorted.begin(), sorted.end(), v);
}

class Evaluator {
 public:
  Evaluator(const Request& request, const EntityStore& entities)
      : request_(request),
        entities_(entities),
        principal_(Value::entity(request.principal)),
        action_(Value::entity(request.action)),
        resource_(Value::entity(request.resource)) {}

  bool eval(const Expr& e, Value& out) {
    switch (e.kind) {
      case ExprKind::kLiteral:
      case ExprKind::kEntityRef:
        out = e.value;
        return true;
      case ExprKind::kVar:
        switch (e.var) {
          case Var::kPrincipal: out = principal_; break;
          case Var::kAction: out = action_; break;
          case Var::kResource: out = resource_; break;
          case Var::kContext: out = request_.context; break;
        }
        return true;
      case ExprKind::kIf: {
        bool c;
        if (!eval_bool(*e.kids[0], c)) return false;
        return eval(*e.kids[c ? 1 : 2], out);
      }
      case ExprKind::kAnd:
      case ExprKind::kOr: {
        const bool stop_on = e.kind == ExprKind::kOr;
        for (const auto& k : e.kids) {
          bool b;
          if (!eval_bool(*k, b)) return false;
          if (b == stop_on) {
            out = Value::boolean(stop_on);
            return true;
          }
        }
        out = Value::boolean(!stop_on);
        return true;
      }
      case ExprKind::kNot: {
        bool b;
        if (!eval_bool(*e.kids[0], b)) return false;
        out = Value::boolean(!b);
        return true;
      }
      case ExprKind::kNeg: {
        Value v;
        if (!eval(*e.kids[0], v) || v.kind() != ValueKind::kLong) return false;
        if (v.as_long() == std::numeric_limits<int64_t>::min()) return false;
        out = Value::integer(-v.as_long());
        return true;
      }
      case ExprKind::kCompare:
        return compare_op(e, out);
      case ExprKind::kArith:
        return arith(e, out);
      case ExprKind::kIn:
        return in_op(e, out);
      case ExprKind::kHas:
        return has_op(e, out);
      case ExprKind::kLike: {
        Value v;
        if (!eval(*e.kids[0], v) || v.kind() != ValueKind::kString) return false;
        out = Value::boolean(like_match(v.as_string(), e.pattern));
        return true;
      }
      case ExprKind::kIs: {
        Value v;
        if (!eval(*e.kids[0], v) || v.kind() != ValueKind::kEntity) return false;
        if (v.as_entity().type != e.name) {
          out = Value::boolean(false);
          return true;
        }
        if (e.kids.size() == 1) {
          out = Value::boolean(true);
          return true;
        }
        Value target;
        if (!eval(*e.kids[1], target)) return false;
        return in_values(v, target, out);
      }
      case ExprKind::kMember:
        return member(e, out);
      case ExprKind::kCall:
        return call(e, out);
      case ExprKind::kSet: {
        std::vector<Value> elements(e.kids.size());
        for (size_t i = 0; i < e.kids.size(); ++i) {
          if (!eval(*e.kids[i], elements[i])) return false;
        }
        out = Value::set(std::move(elements));
        return true;
      }
      case ExprKind::kRecord: {
        Record r;
        for (size_t i = 0; i < e.kids.size(); ++i) {
          Value v;
          if (!eval(*e.kids[i], v)) return false;
          r.emplace(e.keys[i], std::move(v));
        }
        out = Value::record(std::move(r));
        return true;
      }
    }
    return false;
  }

  bool eval_bool(const Expr& e, bool& out) {
    Value v;
    if (!eval(e, v) || v.kind() != ValueKind::kBool) return false;
    out = v.as_bool();
    return true;
  }

 private:
  bool compare_op(const Expr& e, Value& out) {
    Value a, b;
    if (!eval(*e.kids[0], a) || !eval(*e.kids[1], b)) return false;
    if (e.cmp == CompareOp::kEq || e.cmp == CompareOp::kNe) {
      out = Value::boolean((a == b) == (e.cmp == CompareOp::kEq));
      return true;
    }
    // Ordering exists for longs, datetimes and durations, each only with its own kind.
    const ValueKind k = a.kind();
    if (k != b.kind() ||
        (k != ValueKind::kLong && k != ValueKind::kDatetime && k != ValueKind::kDuration)) {
      return false;
    }
    const int64_t x = a.as_long(), y = b.as_long();
    bool r = false;
    switch (e.cmp) {
      case CompareOp::kLt: r = x < y; break;
      case CompareOp::kLe: r = x <= y; break;
      case CompareOp::kGt: r = x > y; break;
      case CompareOp::kGe: r = x >= y; break;
      default: break;
    }
    out = Value::boolean(r);
    return true;
  }

  bool arith(const Expr& e, Value& out) {
    Value acc;
    if (!eval(*e.kids[0], acc)) return false;
    for (size_t i = 1; i < e.kids.size(); ++i) {
      Value next;
      if (!eval(*e.kids[i], next)) return false;
      if (acc.kind() != ValueKind::kLong || next.kind() != ValueKind::kLong) return false;
      const __int128 x = acc.as_long(), y = next.as_long();
      __int128 r = 0;
      switch (e.ops[i - 1]) {
        case ArithOp::kAdd: r = x + y; break;
        case ArithOp::kSub: r = x - y; break;
        case ArithOp::kMul: r = x * y; break;
      }
      int64_t n;
      if (!checked_i64(r, n)) return false;
      acc = Value::integer(n);
    }
    out = std::move(acc);
    return true;
  }

  bool in_values(const Value& left, const Value& right, Value& out) {
    if (left.kind() != ValueKind::kEntity) return false;
    std::vector<EntityUid> targets;
    if (right.kind() == ValueKind::kEntity) {
      targets.push_back(right.as_entity());
    } else if (right.kind() == ValueKind::kSet) {
      for (const Value& v : right.as_set()) {
        if (v.kind() != ValueKind::kEntity) return false;
        targets.push_back(v.as_entity());
      }
    } else {
      return false;
    }
    out = Value::boolean(entities_.is_descendant_of_any(left.as_entity(), targets));
    return true;
  }

  bool in_op(const Expr& e, Value& out) {
    Value a, b;
    if (!eval(*e.kids[0], a) || !eval(*e.kids[1], b)) return false;
    return in_values(a, b, out);
  }

  // The attributes of an entity or a record: `attrs` is null for an entity missing from the
  // store. Any other kind of value has no attributes (false).
  bool attributes_of(const Value& v, const Record*& attrs) const {
    if (v.kind() == ValueKind::kEntity) {
      const Entity* ent = entities_.find(v.as_entity());
      attrs = ent == nullptr ? nullptr : &ent->attrs;
      return true;
    }
    if (v.kind() == ValueKind::kRecord) {
      attrs = &v.as_record();
      return true;
    }
    return false;
  }

  bool has_op(const Expr& e, Value& out) {
    Value v;
    if (!eval(*e.kids[0], v)) return false;
    for (const std::string& name : e.path) {
      const Record* attrs = nullptr;
      if (!attributes_of(v, attrs)) return false;
      if (attrs == nullptr) {
        out = Value::boolean(false);
        return true;
      }
      const auto it = attrs->find(name);
      if (it == attrs->end()) {
        out = Value::boolean(false);
        return true;
      }
      Value next = it->second;
      v = std::move(next);
    }
    out = Value::boolean(true);
    return true;
  }

  bool attribute(const Value& v, const std::string& name, Value& out) {
    const Record* attrs = nullptr;
    if (!attributes_of(v, attrs) || attrs == nullptr) return false;
    const auto it = attrs->find(name);
    if (it == attrs->end()) return false;
    out = it->second;
    return true;
  }

  bool member(const Expr& e, Value& out) {
    Value v;
    if (!eval(*e.kids[0], v)) return false;
    for (const MemberStep& step : e.steps) {
      Value next;
      if (!step.is_call) {
        if (!attribute(v, step.name, next)) return false;
      } else {
        std::vector<Value> args(step.args.size());
        for (size_t i = 0; i < step.args.size(); ++i) {
          if (!eval(*step.args[i], args[i])) return false;
        }
        if (!method(v, step.name, args, next)) return false;
      }
      v = std::move(next);
    }
    out = std::move(v);
    return true;
  }

  bool method(const Value& recv, const std::string& name, const std::vector<Value>& args,
              Value& out) {
    const auto arg_is = [&](ValueKind k) { return args.size() == 1 && args[0].kind() == k; };
    const ValueKind rk = recv.kind();
    if (name == "contains") {
      if (rk != ValueKind::kSet) return false;
      out = Value::boolean(set_contains(recv.as_set(), args[0]));
      return true;
    }
    if (name == "containsAll" || name == "containsAny") {
      if (rk != ValueKind::kSet || !arg_is(ValueKind::kSet)) return false;
      const bool all = name == "containsAll";
      bool r = all;
      for (const Value& x : args[0].as_set()) {
        if (set_contains(recv.as_set(), x) != all) {
          r = !all;
          break;
        }
      }
      out = Value::boolean(r);
      return true;
    }
    if (name == "isEmpty") {
      if (rk != ValueKind::kSet) return false;
      out = Value::boolean(recv.as_set().empty());
      return true;
    }
    if (name == "getTag" || name == "hasTag") {
      if (rk != ValueKind::kEntity || !arg_is(ValueKind::kString)) return false;
      const Entity* ent = entities_.find(recv.as_entity());
      const bool get = name == "getTag";
      if (ent == nullptr) {
        if (get) return false;
        out = Value::boolean(false);
        return true;
      }
      const auto it = ent->tags.find(args[0].as_string());
      if (!get) {
        out = Value::boolean(it != ent->tags.end());
        return true;
      }
      if (it == ent->tags.end()) return false;
      out = it->second;
      return true;
    }
    return extension_method(recv, name, args, out);
  }

  bool call(const Expr& e, Value& out) {
    std::vector<Value> args(e.kids.size());
    for (size_t i = 0; i < e.kids.size(); ++i) {
      if (!eval(*e.kids[i], args[i])) return false;
    }
    return extension_constructor(e.name, args, out);
  }

  const Request& request_;
  const EntityStore& entities_;
  const Value principal_;
  const Value action_;
  const Value resource_;
};

bool scope_matches(const ScopeConstraint& c, const EntityUid& uid, const EntityStore& entities) {
  switch (c.kind) {
    case ScopeConstraint::Kind::kAny:
      return true;
    case ScopeConstraint::Kind::kEq:
      return uid == c.entities[0];
    case ScopeConstraint::Kind::kIn:
    case ScopeConstraint::Kind::kInSet:
      return entities.is_descendant_of_any(uid, c.entities);
    case ScopeConstraint::Kind::kIs:
      return uid.type == c.type;
    case ScopeConstraint::Kind::kIsIn:
      return uid.type == c.type && entities.is_descendant_of_any(uid, c.entities);
  }
  return false;
}

}  // namespace

bool evaluate_expression(const Expr& expr, const Request& request, const EntityStore& entities,
                         Value& out) {
  Evaluator ev(request, entities);
  return ev.eval(expr, out);
}

Authorization is_authorized(const PolicySet& policies, const Request& request,
                            const EntityStore& entities) {
  Evaluator ev(request, entities);
  bool permitted = false;
  bool forbidden = false;
  Authorization result;
  for (const Policy& p : policies.policies) {
    if (p.is_template) continue;
    if (!scope_matches(p.principal, request.principal, entities) ||
        !scope_matches(p.action, request.action, entities) ||
        !scope_matches(p.resource, request.resource, entities)) {
      continue;
    }
    bool satisfied = true;
    bool failed = false;
    for (const Condition& c : p.conditions) {
      bool b;
      if (!ev.eval_bool(*c.body, b)) {
        failed = true;
        break;
      }
      if (b != c.when) {
        satisfied = false;
        break;
      }
    }
    if (failed) {
      ++result.error_count;
      continue;
    }
    if (!satisfied) continue;
    (p.permit ? permitted : forbidden) = true;
  }
  result.allow = permitted && !forbidden;
  return result;
}

}  // namespace moxary::cedar
