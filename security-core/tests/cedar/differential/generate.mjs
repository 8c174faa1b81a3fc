// Random policy-evaluation requests for the differential run: policies, entity graphs, contexts
// and request identifiers over every value type, extension function, hierarchy shape and JSON
// escape form the evaluator reads. Deterministic for a seed.

export function rng(seed) {
  // xorshift32: small, seedable, good enough to spread cases.
  let s = seed >>> 0 || 1;
  const next = () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s / 0x100000000;
  };
  return {
    next,
    int: (lo, hi) => lo + Math.floor(next() * (hi - lo + 1)),
    pick: (list) => list[Math.floor(next() * list.length)],
    chance: (p) => next() < p,
  };
}

const TYPES = ["User", "Group", "Doc", "Ns::User"];
const IDS = ["a", "b", "c", "", "é", "x\"y"];
const ATTRS = ["name", "age", "eligible", "tags", "owner", "level", "ip", "r"];
const STRINGS = ["", "a", "abc", "a*c", "héllo", "x\\y", "line\nfeed"];
// Mostly well-formed texts; the last of each list does not read.
const DECIMALS = ["1.0", "0.0001", "-2.5", "922337203685477.5807", "2.50", "1.00001"];
const IPS = ["127.0.0.1", "10.0.0.0/8", "192.168.0.1/24", "::1", "::", "::/0", "ff02::1", "1::/16", "1:2::3:4/64", "256.0.0.1"];
const DATETIMES = ["2024-01-01", "2024-01-01T10:00:00Z", "2024-01-01T10:00:00.123Z", "2024-01-01T10:00:00+0130", "1969-12-31T23:59:59Z", "2024-13-01"];
const DURATIONS = ["1h", "-2d3h", "1d2h3m4s5ms", "0ms", "9223372036854775807ms", "1h1d"];
const mostly = (r, list) => (r.chance(0.97) ? list[Math.floor(r.next() * (list.length - 1))] : list[list.length - 1]);

function quote(s) {
  return JSON.stringify(s);
}

export function uidText(uid) {
  return `${uid.type}::${quote(uid.id)}`;
}

function randomUid(r, types = TYPES) {
  return { type: r.pick(types), id: r.pick(IDS) };
}

// ---- policy text ----

function literal(r, depth) {
  switch (r.int(0, 11)) {
    case 0:
      return r.pick(["0", "1", "-1", "7", "9223372036854775807", "4611686018427387904"]);
    case 1:
      return quote(r.pick(STRINGS));
    case 2:
      return r.pick(["true", "false"]);
    case 3:
      return uidText(randomUid(r));
    case 4:
      return `decimal(${quote(mostly(r, DECIMALS))})`;
    case 5:
      return `ip(${quote(mostly(r, IPS))})`;
    case 6:
      return `datetime(${quote(mostly(r, DATETIMES))})`;
    case 7:
      return `duration(${quote(mostly(r, DURATIONS))})`;
    case 8: {
      const n = r.int(0, 3);
      const items = Array.from({ length: n }, () => expr(r, depth + 1));
      return `[${items.join(", ")}${n > 0 && r.chance(0.15) ? "," : ""}]`;
    }
    case 9: {
      const n = r.int(0, 3);
      const keys = [...new Set(Array.from({ length: n }, () => r.pick(ATTRS)))];
      const body = keys.map((k) => `${r.chance(0.5) ? k : quote(k)}: ${expr(r, depth + 1)}`);
      return `{${body.join(", ")}${keys.length > 0 && r.chance(0.15) ? "," : ""}}`;
    }
    case 10:
      return "9223372036854775807";
    default:
      return r.pick(["principal", "resource", "action", "context"]);
  }
}

function access(r, depth) {
  const base = r.pick(["principal", "resource", "context", "action", "principal.owner", "context.r"]);
  const attr = r.pick(ATTRS);
  return r.chance(0.5) ? `${base}.${attr}` : `${base}[${quote(attr)}]`;
}

function expr(r, depth = 0) {
  if (depth > 3) return r.chance(0.5) ? literal(r, 9) : access(r, depth);
  // Sub-expressions mostly in parentheses, so that most texts parse and reach evaluation.
  const a = () => (r.chance(0.8) ? `(${expr(r, depth + 1)})` : expr(r, depth + 1));
  switch (r.int(0, 24)) {
    case 0:
    case 1:
      return literal(r, depth);
    case 2:
    case 3:
      return access(r, depth);
    case 4:
      return `${a()} ${r.pick(["==", "!=", "<", "<=", ">", ">="])} ${a()}`;
    case 5:
      return `${a()} ${r.pick(["+", "-", "*"])} ${a()}`;
    case 6:
      return `${a()} ${r.pick(["&&", "||"])} ${a()}`;
    case 7:
      return `${r.pick(["!", "-", "!!", "--"])}(${a()})`;
    case 8:
      return `${r.pick(["principal", "resource", "action"])} in ${r.chance(0.6) ? uidText(randomUid(r)) : a()}`;
    case 9:
      return `${access(r, depth)} has ${r.pick(ATTRS)}`;
    case 10:
      return `${a()} like ${quote(r.pick(["*", "a*", "*c", "a\\*c", "", "h*o"]))}`;
    case 11:
      return `${r.pick(["principal", "resource", "action"])} is ${r.pick(TYPES)}${r.chance(0.3) ? ` in ${uidText(randomUid(r))}` : ""}`;
    case 12:
      return `if ${a()} then ${a()} else ${a()}`;
    case 13:
      return `${a()}.${r.pick(["contains", "containsAll", "containsAny"])}(${a()}${r.chance(0.1) ? "," : ""})`;
    case 14:
      return `${a()}.isEmpty()`;
    case 15:
      return `${r.pick(["principal", "resource"])}.${r.pick(["hasTag", "getTag"])}(${quote(r.pick(ATTRS))})`;
    case 16:
      return `${a()}.${r.pick(["lessThan", "lessThanOrEqual", "greaterThan", "greaterThanOrEqual"])}(${a()})`;
    case 17:
      return `${a()}.${r.pick(["isIpv4", "isIpv6", "isLoopback", "isMulticast"])}()`;
    case 18:
      return `${a()}.isInRange(${a()})`;
    case 19:
      return `${a()}.${r.pick(["offset", "durationSince"])}(${a()})`;
    case 20:
      return `${a()}.${r.pick(["toDate", "toTime", "toMilliseconds", "toSeconds", "toMinutes", "toHours", "toDays"])}()`;
    case 21:
      return `${r.pick(["decimal", "ip", "datetime", "duration"])}(${a()})`;
    case 22:
      return `(${a()})`;
    default:
      return `${access(r, depth)} == ${literal(r, depth)}`;
  }
}

function scope(r, variable) {
  switch (r.int(0, 5)) {
    case 0:
      return `${variable} == ${uidText(randomUid(r))}`;
    case 1:
      return `${variable} in ${uidText(randomUid(r))}`;
    case 2:
      return `${variable} is ${r.pick(TYPES)}`;
    case 3:
      return `${variable} is ${r.pick(TYPES)} in ${uidText(randomUid(r))}`;
    default:
      return variable;
  }
}

function actionScope(r) {
  const act = () => uidText({ type: r.chance(0.95) ? "Action" : r.pick(["Ns::Action", "User", "Action::Ns"]), id: r.pick(["view", "edit", "a"]) });
  switch (r.int(0, 4)) {
    case 0:
      return `action == ${act()}`;
    case 1:
      return `action in ${act()}`;
    case 2: {
      const n = r.int(0, 3);
      const items = Array.from({ length: n }, act);
      return `action in [${items.join(", ")}${n > 0 && r.chance(0.2) ? "," : ""}]`;
    }
    default:
      return "action";
  }
}

export function policyText(r) {
  const n = r.int(1, 3);
  const out = [];
  for (let i = 0; i < n; i += 1) {
    const effect = r.chance(0.75) ? "permit" : "forbid";
    const conds = Array.from({ length: r.int(0, 2) }, () => `${r.chance(0.8) ? "when" : "unless"} { ${expr(r)} }`);
    out.push(`${effect}(${scope(r, "principal")}, ${actionScope(r)}, ${scope(r, "resource")}${r.chance(0.05) ? "," : ""}) ${conds.join(" ")};`);
  }
  return out.join("\n");
}

// ---- entities and context (JSON) ----

function extension(r) {
  const [fn, values] = r.pick([
    ["decimal", DECIMALS],
    ["ip", IPS],
    ["datetime", DATETIMES],
    ["duration", DURATIONS],
  ]);
  const arg = r.pick(values);
  switch (r.int(0, 5)) {
    case 0:
      return { __extn: { fn, args: [arg] } };
    case 1:
      return {
        __extn: {
          fn: r.pick(["offset", "durationSince"]),
          args: [{ __extn: { fn: "datetime", arg: mostly(r, DATETIMES) } }, { __extn: { fn: "duration", arg: mostly(r, DURATIONS) } }],
        },
      };
    case 2:
      return { __extn: { fn, arg }, other: 1 };
    default:
      return { __extn: { fn, arg } };
  }
}

function jsonValue(r, depth = 0) {
  switch (r.int(0, depth > 2 ? 4 : 8)) {
    case 0:
      return r.pick([0, 1, -5, 42, Number.MAX_SAFE_INTEGER]);
    case 1:
      return r.pick(STRINGS);
    case 2:
      return r.chance(0.5);
    case 3:
      return r.chance(0.5) ? { __entity: randomUid(r) } : r.chance(0.5) ? randomUid(r) : { __entity: { ...randomUid(r) }, extra: true };
    case 4:
      return r.chance(0.5) ? extension(r) : r.pick(STRINGS);
    case 5:
    case 6:
      return Array.from({ length: r.int(0, 3) }, () => jsonValue(r, depth + 1));
    default: {
      const rec = {};
      for (let i = r.int(0, 3); i > 0; i -= 1) rec[r.pick(ATTRS)] = jsonValue(r, depth + 1);
      return rec;
    }
  }
}

function record(r) {
  const rec = {};
  for (let i = r.int(0, 4); i > 0; i -= 1) rec[r.pick(ATTRS)] = jsonValue(r);
  return rec;
}

export function entities(r, principal, action, resource) {
  const all = [principal, resource, action, randomUid(r), randomUid(r), { type: "Action", id: "edit" }];
  const uids = all.filter((u, i) => all.findIndex((v) => v.type === u.type && v.id === u.id) === i);
  const list = [];
  uids.forEach((uid, i) => {
    if (r.chance(0.1)) return;
    // Parents among the later identifiers (or unknown ones): a hierarchy without cycles.
    const later = uids.slice(i + 1).filter((u) => (uid.type === "Action") === (u.type === "Action"));
    const parents = [];
    for (let k = r.int(0, 2); k > 0; k -= 1) {
      if (later.length > 0 && r.chance(0.7)) parents.push(r.pick(later));
      else parents.push(uid.type === "Action" ? { type: "Action", id: r.pick(["all", "any"]) } : randomUid(r));
    }
    const e = { uid: r.chance(0.1) ? { __entity: uid } : uid, attrs: record(r), parents };
    if (r.chance(0.3)) e.tags = record(r);
    list.push(e);
  });
  // At most one structural oddity per graph.
  if (list.length > 0 && r.chance(0.3)) {
    const e = r.pick(list);
    switch (r.int(0, 7)) {
      case 0:
        delete e.attrs;
        break;
      case 1:
        delete e.parents;
        break;
      case 2:
        e.extra = 1;
        break;
      case 3:
        list.push(structuredClone(e));
        break;
      case 4:
        list.push({ ...structuredClone(e), attrs: { changed: 1 } });
        break;
      case 5:
        // A cycle: the first entity becomes a parent of one of its descendants (or of itself).
        e.parents = [...(e.parents ?? []), list[0].uid.__entity ?? list[0].uid];
        break;
      case 6:
        list.push({ uid: { type: "Action", id: "odd" }, attrs: {}, parents: [randomUid(r)] });
        break;
      default:
        list.push({ uid: structuredClone(e.uid), attrs: structuredClone(e.attrs), parents: [...(e.parents ?? [])].reverse(), tags: e.tags ?? {} });
    }
  }
  return list;
}

export function request(r) {
  const principal = randomUid(r);
  const action = r.chance(0.95) ? { type: "Action", id: r.pick(["view", "edit"]) } : randomUid(r);
  const resource = randomUid(r);
  return { principal, action, resource, entities: entities(r, principal, action, resource), context: record(r), policy: policyText(r) };
}
