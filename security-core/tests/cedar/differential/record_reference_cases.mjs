// Writes ../reference_cases.json: the interesting cases the differential run and the known
// departures brought up, each with the Cedar reference's outcome and the core's full answer.
// Refuses to write when the two disagree. The table then runs without the reference, natively,
// through the C ABI and in WebAssembly, like the other policy export cases.
//
//   node record_reference_cases.mjs [--core DIR]
import { readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { referenceOutcome } from "./reference.mjs";
import { uidText } from "./generate.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const coreFlag = process.argv.indexOf("--core");
const coreDir = path.resolve(coreFlag > 0 ? process.argv[coreFlag + 1] : path.join(here, "../../../../client/security/wasm"));
const { loadSecurityCore } = await import(pathToFileURL(path.join(coreDir, "index.js")).href);
const core = await loadSecurityCore({ wasmBinary: new Uint8Array(await readFile(path.join(coreDir, "security-core.wasm"))) });

const U = { type: "User", id: "a" };
const A = { type: "Action", id: "view" };
const D = { type: "Doc", id: "d" };
const when = (e) => `permit(principal, action, resource) when { ${e} };`;
const ALL = "permit(principal, action, resource);";
const ent = (uid, attrs = {}, parents = [], extra = {}) => ({ uid, attrs, parents, ...extra });

// name, policy, entities, context; principal/action/resource default to U, A, D.
const CASES = [
  ["extension escape with an argument list in the context", when('context.x == decimal("1.0")'), [], { x: { __extn: { fn: "decimal", args: ["1.0"] } } }],
  ["extension escape calling offset on two escapes", when('context.x == datetime("2024-01-01T01:00:00Z")'), [], { x: { __extn: { fn: "offset", args: [{ __extn: { fn: "datetime", arg: "2024-01-01" } }, { __extn: { fn: "duration", arg: "1h" } }] } } }],
  ["extension escape calling a comparison method", when("context.x"), [], { x: { __extn: { fn: "lessThan", args: [{ __extn: { fn: "decimal", arg: "1.0" } }, { __extn: { fn: "decimal", arg: "2.0" } }] } } }],
  ["extension escape with an argument list in an entity tag", when('principal.getTag("t") == decimal("1.0")'), [ent(U, {}, [], { tags: { t: { __extn: { fn: "decimal", args: ["1.0"] } } } })], {}],
  ["extension escape with an argument list in an attribute", when('principal.d == ip("10.0.0.0/8")'), [ent(U, { d: { __extn: { fn: "ip", args: ["10.0.0.0/8"] } } })], {}],
  ["extension escape with too many arguments", ALL, [], { x: { __extn: { fn: "decimal", args: ["1.0", "2.0"] } } }],
  ["extension escape with no arguments", ALL, [], { x: { __extn: { fn: "decimal", args: [] } } }],
  ["extension escape of an unknown function", ALL, [], { x: { __extn: { fn: "sqrt", arg: "4" } } }],
  ["extension escape with a non-text argument", ALL, [], { x: { __extn: { fn: "decimal", arg: 1 } } }],
  ["extension escape: arg wins over args", when('context.x == decimal("1.0")'), [], { x: { __extn: { fn: "decimal", arg: "1.0", args: ["2.0"] } } }],
  ["extension escape ignores other keys inside", when('context.x == decimal("1.0")'), [], { x: { __extn: { fn: "decimal", arg: "1.0", note: 1 } } }],
  ["extension escape beside other keys is a record", when("context.x.y == 1"), [], { x: { __extn: { fn: "decimal", arg: "1.0" }, y: 1 } }],
  ["extension escape without a function name is a record", when('context.x has __extn'), [], { x: { __extn: { arg: "1.0" } } }],
  ["extension escape that is not an object is a record", when("context.x.__extn == 1"), [], { x: { __extn: 1 } }],
  ["entity escape beside other keys is a record", when("context.x.y == 1"), [], { x: { __entity: U, y: 1 } }],
  ["entity escape ignores other keys inside", when('context.x == User::"a"'), [], { x: { __entity: { type: "User", id: "a", note: 1 } } }],
  ["entity escape without an id is a record", when("context.x has __entity"), [], { x: { __entity: { type: "User" } } }],
  ["entity escape with a type that does not read", ALL, [], { x: { __entity: { type: "1User", id: "a" } } }],
  ["a context that is an entity escape", ALL, [], { __entity: U }],
  ["a context key named like an escape", when('context["__extn"] == 1'), [], { __extn: 1 }],
  ["an entity that is its own parent", ALL, [ent(U, {}, [U])], {}],
  ["a cycle of two entities", ALL, [ent(U, {}, [{ type: "User", id: "b" }]), ent({ type: "User", id: "b" }, {}, [U])], {}],
  ["a cycle of three entities", ALL, [ent(U, {}, [D]), ent(D, {}, [{ type: "X", id: "1" }]), ent({ type: "X", id: "1" }, {}, [U])], {}],
  ["a long chain without a cycle", 'permit(principal in User::"19", action, resource);', Array.from({ length: 20 }, (_, i) => ent({ type: "User", id: String(i) }, {}, i < 19 ? [{ type: "User", id: String(i + 1) }] : [])), {}, { type: "User", id: "0" }],
  ["an entity without attrs", ALL, [{ uid: U, parents: [] }], {}],
  ["an entity without parents", ALL, [{ uid: U, attrs: {} }], {}],
  ["an entity with an unknown key", ALL, [ent(U, {}, [], { note: 1 })], {}],
  ["an entity with null tags", ALL, [ent(U, {}, [], { tags: null })], {}],
  ["an entity identifier with an unknown key", ALL, [ent({ type: "User", id: "a", note: 1 })], {}],
  ["an entity type with white space", ALL, [ent({ type: "User ", id: "a" })], {}],
  ["identical duplicate entities", when("principal.n == 1"), [ent(U, { n: 1 }, [D]), ent(U, { n: 1 }, [D])], {}],
  ["duplicates equal up to order and repeats", when("principal.s.contains(2)"), [ent(U, { s: [1, 2], d: { __extn: { fn: "decimal", arg: "1.0" } } }, [D, { type: "Doc", id: "e" }]), ent(U, { d: { __extn: { fn: "decimal", arg: "1.00" } }, s: [2, 1, 1] }, [{ type: "Doc", id: "e" }, D, D])], {}],
  ["duplicates that differ in attributes", ALL, [ent(U, { n: 1 }), ent(U, { n: 2 })], {}],
  ["duplicates that differ in tags", ALL, [ent(U, {}, [], { tags: { a: 1 } }), ent(U)], {}],
  ["duplicates where one has empty tags", ALL, [ent(U, {}, [], { tags: {} }), ent(U)], {}],
  ["an action with a non-action parent", ALL, [ent(A, {}, [U])], {}],
  ["an action with a namespaced action parent", ALL, [ent(A, {}, [{ type: "Ns::Action", id: "x" }])], {}],
  ["a namespaced action with a non-action parent", ALL, [ent({ type: "Ns::Action", id: "v" }, {}, [U])], {}],
  ["a type merely ending in Action is no action", ALL, [ent({ type: "Actions", id: "v" }, {}, [U])], {}],
  ["action scope naming a non-action entity", 'permit(principal, action == User::"x", resource);', [], {}],
  ["action scope list naming a non-action entity", 'permit(principal, action in [Action::"a", User::"x"], resource);', [], {}],
  ["action scope with a namespaced action", 'permit(principal, action == Ns::Action::"view", resource);', [], {}],
  ["action scope with Action as a namespace", 'permit(principal, action == Action::Ns::"view", resource);', [], {}],
  ["action scope list with a trailing comma", 'permit(principal, action in [Action::"view",], resource);', [], {}],
  ["policy head with a trailing comma", "permit(principal, action, resource,);", [], {}],
  ["policy head with two trailing commas", "permit(principal, action, resource,,);", [], {}],
  ["set literal with a trailing comma", when("[1, 2,].contains(2)"), [], {}],
  ["record literal with a trailing comma", when("{a: 1,}.a == 1"), [], {}],
  ["function call with a trailing comma", when('decimal("1.0",) == decimal("1.0")'), [], {}],
  ["method call with a trailing comma", when("[1].contains(1,)"), [], {}],
  ["a lone comma in a set", when("[,].isEmpty()"), [], {}],
  ["two trailing commas", when("[1,,].isEmpty()"), [], {}],
  ["ip of only the gap", when('ip("::") == ip("::0")'), [], {}],
  ["ip range of only the gap", when('ip("1::").isInRange(ip("::/0"))'), [], {}],
  ["in across a precomputed hierarchy", 'permit(principal in Group::"top", action, resource) when { principal in [Group::"x", Group::"mid"] };', [ent(U, {}, [{ type: "Group", id: "low" }]), ent({ type: "Group", id: "low" }, {}, [{ type: "Group", id: "mid" }]), ent({ type: "Group", id: "mid" }, {}, [{ type: "Group", id: "top" }])], {}],
  ["in through a parent that is not in the store", 'permit(principal in Group::"far", action, resource);', [ent(U, {}, [{ type: "Group", id: "near" }])], {}],
];

const out = [];
let disagreements = 0;
for (const [name, policy, entities, context, principal = U, action = A, resource = D] of CASES) {
  const c = { policy, entities, context, principal, action, resource };
  const input = JSON.stringify({
    cedarPolicy: policy,
    principal: uidText(principal),
    action: uidText(action),
    resource: uidText(resource),
    entitiesJson: JSON.stringify(entities),
    contextJson: JSON.stringify(context),
  });
  const text = core.evaluate_policy_json(input);
  const result = JSON.parse(text);
  const got = result.decision === "error" ? `error:${result.diagnosticCodes[0]}` : [result.decision, ...result.diagnosticCodes].join(":");
  const want = referenceOutcome(c);
  if (got !== want) {
    disagreements += 1;
    console.error(`DEPARTURE ${name}: reference ${want}, core ${got}`);
  }
  out.push({ name, reference: want, export: "evaluate_policy_json", input, want: { text } });
}
if (disagreements > 0) process.exit(1);
await writeFile(path.join(here, "../reference_cases.json"), `${JSON.stringify(out, null, 1)}\n`);
console.log(`${out.length} reference cases written; the core agrees with the reference on all`);
