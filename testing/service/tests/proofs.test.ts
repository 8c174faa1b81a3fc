// Merkle proofs, state-map proofs and canonical JSON, checked by verifiers written from RFC 9162
// and from the state map's rules (not by re-running the generator), and by the security core.
import { test } from "node:test";
import assert from "node:assert/strict";
import { base64url, canonicalJson, CanonicalError, fromBase64url, sha256 } from "../src/canonical.ts";
import { MerkleTree, nodeHash } from "../src/merkle.ts";
import { EMPTY, StateMap, statePath, stateLeafHash } from "../src/stateMap.ts";
import { TransparencyLog } from "../src/transparency.ts";
import { core, missing } from "./support/securityCore.ts";

// RFC 9162 2.1.3.2, as a reader of the proof would run it.
function verifyInclusion(leaf: Buffer, index: number, size: number, path: Buffer[], root: Buffer): boolean {
  if (index >= size) return false;
  let fn = index, sn = size - 1, r = leaf;
  for (const p of path) {
    if (sn === 0) return false;
    if (fn % 2 === 1 || fn === sn) {
      r = nodeHash(p, r);
      if (fn % 2 === 0) while (fn % 2 === 0 && fn !== 0) { fn >>= 1; sn >>= 1; }
    } else r = nodeHash(r, p);
    fn >>= 1; sn >>= 1;
  }
  return sn === 0 && r.equals(root);
}

// RFC 9162 2.1.4.2.
function verifyConsistency(first: number, second: number, path: Buffer[], r1: Buffer, r2: Buffer): boolean {
  if (first === second) return path.length === 0 && r1.equals(r2);
  let fn = first - 1, sn = second - 1;
  while (fn % 2 === 1) { fn >>= 1; sn >>= 1; }
  let rest = path;
  let fr: Buffer, sr: Buffer;
  if (fn === 0) { fr = r1; sr = r1; } else { if (!path.length) return false; fr = path[0]; sr = path[0]; rest = path.slice(1); }
  for (const c of rest) {
    if (sn === 0) return false;
    if (fn % 2 === 1 || fn === sn) {
      fr = nodeHash(c, fr); sr = nodeHash(c, sr);
      if (fn % 2 === 0) while (fn % 2 === 0 && fn !== 0) { fn >>= 1; sn >>= 1; }
    } else sr = nodeHash(sr, c);
    fn >>= 1; sn >>= 1;
  }
  return sn === 0 && fr.equals(r1) && sr.equals(r2);
}

const SIZES = 20;
const tree = new MerkleTree();
for (let i = 0; i < SIZES; i++) tree.append(`leaf-${i}`);

test("inclusion proofs of every leaf at every tree size verify, and fail for the wrong leaf", () => {
  for (let size = 1; size <= SIZES; size++) {
    for (let i = 0; i < size; i++) {
      const path = tree.inclusionPath(i, size);
      assert.ok(verifyInclusion(tree.leafHashAt(i), i, size, path, tree.root(size)), `leaf ${i} of ${size}`);
      if (size > 1) assert.ok(!verifyInclusion(tree.leafHashAt((i + 1) % size), i, size, path, tree.root(size)));
    }
  }
});

test("consistency proofs between every pair of sizes verify, and not against another root", () => {
  for (let a = 1; a <= SIZES; a++) {
    for (let b = a; b <= SIZES; b++) {
      const path = tree.consistencyPath(a, b);
      assert.ok(verifyConsistency(a, b, path, tree.root(a), tree.root(b)), `${a} -> ${b}`);
      if (b > a) assert.ok(!verifyConsistency(a, b, path, tree.root(a), tree.root(b - 1)), `${a} -> ${b} against ${b - 1}`);
    }
  }
});

test("the known shapes: size 3 leaf 2 and consistency 3 -> 4", () => {
  const l = [0, 1, 2, 3].map((i) => tree.leafHashAt(i));
  assert.deepEqual(tree.inclusionPath(2, 3), [nodeHash(l[0], l[1])]);
  assert.deepEqual(tree.consistencyPath(3, 4), [l[2], l[3], nodeHash(l[0], l[1])]);
  const right = nodeHash(nodeHash(tree.leafHashAt(4), tree.leafHashAt(5)), nodeHash(tree.leafHashAt(6), tree.leafHashAt(7)));
  assert.deepEqual(tree.consistencyPath(4, 8), [right]);
});

test("the security core accepts the log's inclusion and consistency proofs", async (t) => {
  const skip = await missing("verify_inclusion_json", "verify_consistency_json");
  if (skip) return t.skip(skip);
  const c = await core();
  for (let size = 1; size <= SIZES; size += 3) {
    for (let i = 0; i < size; i++) {
      const input = { leafHash: base64url(tree.leafHashAt(i)), proof: { leafIndex: i, treeSize: size, auditPath: tree.inclusionPath(i, size).map(base64url) }, expectedRoot: base64url(tree.root(size)) };
      assert.deepEqual(c.call("verify_inclusion_json", JSON.stringify(input)), { ok: true, value: undefined });
    }
    for (let b = size; b <= SIZES; b++) {
      const input = { firstRoot: base64url(tree.root(size)), secondRoot: base64url(tree.root(b)), proof: { firstSize: size, secondSize: b, auditPath: tree.consistencyPath(size, b).map(base64url) } };
      assert.deepEqual(c.call("verify_consistency_json", JSON.stringify(input)), { ok: true, value: undefined }, `${size} -> ${b}`);
    }
  }
});

// The state map's rule: the leaf (or the empty leaf), then 256 siblings from the bottom up.
function stateRootOf(proof: { key: string; value: string | null; siblings: string[] }): string {
  const path = statePath(proof.key);
  let h = proof.value === null ? EMPTY[256] : stateLeafHash(proof.key, proof.value);
  proof.siblings.forEach((s, j) => {
    const i = 255 - j;
    const sib = fromBase64url(s)!;
    h = (path[i >> 3] >> (7 - (i & 7))) & 1 ? nodeHash(sib, h) : nodeHash(h, sib);
  });
  return base64url(h);
}

test("state proofs of presence and absence lead to the map's root, at every version kept", () => {
  const v1 = StateMap.empty().with("identity:a", '{"x":1}').with("device-index:a", '{"devices":[]}');
  const v2 = v1.with("identity:b", '{"y":2}').with("identity:a", undefined);
  for (const [map, key, value] of [[v1, "identity:a", '{"x":1}'], [v1, "identity:b", null], [v2, "identity:a", null], [v2, "identity:b", '{"y":2}'], [v2, "device-index:a", '{"devices":[]}']] as const) {
    const proof = map.prove(key);
    assert.equal(proof.value, value, key);
    assert.equal(proof.siblings.length, 256);
    assert.equal(stateRootOf(proof), map.root(), key);
  }
  assert.notEqual(v1.root(), v2.root());
  assert.equal(stateRootOf({ ...v2.prove("identity:b"), value: '{"y": 2}' }) === v2.root(), false, "the value is hashed as written");
});

test("the log's state proofs, served again at a size, still lead to that size's root after the key changed", () => {
  const log = new TransparencyLog({ now: () => Date.now() });
  log.commit([{ entryType: "test_entry", entry: { n: 1 } }], [["identity:a", '{"x":1}']]);
  const first = log.tree.size;
  const served = log.stateProof("identity:a", first);
  // A reader that changes what it was given changes nothing for the next one.
  served.siblings[0] = "changed";
  log.commit([{ entryType: "test_entry", entry: { n: 2 } }], [["identity:a", '{"x":2}']]);
  const second = log.tree.size;
  for (const [size, value] of [[first, '{"x":1}'], [second, '{"x":2}'], [first, '{"x":1}']] as const) {
    const proof = log.stateProof("identity:a", size);
    assert.equal(proof.value, value);
    assert.equal(stateRootOf(proof), log.state(size).root(), `size ${size}`);
  }
});

test("the empty map's absence proof is the table of empty subtrees", () => {
  const proof = StateMap.empty().prove("anything");
  assert.equal(StateMap.empty().root(), base64url(EMPTY[0]));
  proof.siblings.forEach((s, j) => assert.equal(s, base64url(EMPTY[256 - j])));
  assert.ok(EMPTY[256].equals(sha256(Buffer.from([0]), "moxary-security-state-empty-leaf-v1")));
});

test("the security core accepts the map's presence and absence proofs", async (t) => {
  const skip = await missing("verify_security_state_proof_json");
  if (skip) return t.skip(skip);
  const c = await core();
  const map = StateMap.empty().with("member:d:a", '{"role":"owner"}').with("member-index:d", '{"accounts":["a"]}');
  for (const key of ["member:d:a", "member-index:d", "member:d:b"]) {
    assert.deepEqual(c.call("verify_security_state_proof_json", JSON.stringify(map.prove(key)), map.root()), { ok: true, value: undefined }, key);
  }
  const forged = { ...map.prove("member:d:b"), value: '{"role":"owner"}' };
  assert.deepEqual(c.call("verify_security_state_proof_json", JSON.stringify(forged), map.root()), { ok: false, code: "invalid_object" });
});

const CANONICAL_CASES: { name: string; value: unknown; want: string | Error }[] = [
  { name: "keys sorted by UTF-8 bytes", value: { b: 1, a: 1, B: 1 }, want: '{"B":1,"a":1,"b":1}' },
  { name: "non-ASCII key after ASCII", value: { "é": 1, z: 2 }, want: '{"z":2,"é":1}' },
  { name: "control characters and slash", value: ["\u001f", "/", "\u007f", "\n\t\"\\"], want: '["\\u001f","/","\u007f","\\n\\t\\"\\\\"]' },
  { name: "nested objects inside arrays", value: [{ y: [true, null], x: -5 }], want: '[{"x":-5,"y":[true,null]}]' },
  { name: "fractions refused", value: { a: 1.5 }, want: new CanonicalError("floating-point numbers are not canonical") },
  { name: "negative zero refused", value: -0, want: new CanonicalError("floating-point numbers are not canonical") },
  { name: "33 levels refused", value: JSON.parse("[".repeat(33) + "1" + "]".repeat(33)), want: new CanonicalError("canonical object is too deeply nested") },
  { name: "33 empty levels pass", value: JSON.parse("[".repeat(33) + "]".repeat(33)), want: "[".repeat(33) + "]".repeat(33) },
  { name: "over 131072 bytes refused", value: "x".repeat(131_071), want: new CanonicalError("canonical object is too large") },
  { name: "exactly 131072 bytes pass", value: "x".repeat(131_070), want: `"${"x".repeat(131_070)}"` },
];

test("canonical JSON writes the exact bytes and refuses what is not canonical", () => {
  for (const c of CANONICAL_CASES) {
    if (c.want instanceof Error) assert.throws(() => canonicalJson(c.value as never), { message: c.want.message }, c.name);
    else assert.equal(canonicalJson(c.value as never), c.want, c.name);
  }
});

test("the security core writes the same canonical bytes", async (t) => {
  const skip = await missing("canonicalize_json");
  if (skip) return t.skip(skip);
  const c = await core();
  for (const k of CANONICAL_CASES.filter((x) => typeof x.want === "string" && x.want.length < 1000)) {
    const got = c.call("canonicalize_json", JSON.stringify(k.value));
    assert.ok(got.ok, k.name);
    assert.equal(Buffer.from(got.value as Uint8Array).toString("utf8"), k.want, k.name);
  }
});

test("strict base64url refuses padding, other alphabets and unused bits", () => {
  const h = base64url(sha256("x"));
  assert.ok(fromBase64url(h));
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const unusedBits = h.slice(0, 42) + alphabet[alphabet.indexOf(h[42]) | 1];
  for (const bad of [h + "=", unusedBits, "a+b/", "abcde", "ab cd"]) assert.equal(fromBase64url(bad), undefined, bad);
});
