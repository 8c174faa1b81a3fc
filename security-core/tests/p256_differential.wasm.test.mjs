// The module's P-256 verification against OpenSSL (Node's crypto) on random keys and messages:
// OpenSSL signs the module's canonical bytes of a random value with a fresh key; the module must
// accept, and must answer exactly as OpenSSL (and the module's order of checks) says for one-bit
// changes of the signature, of the signed message, and of the key in both SEC1 forms (a compressed
// key often stays on the curve, as another point; the parity bit always does).
// Usage: node p256_differential.wasm.test.mjs [directory of index.js, default client/security/wasm]
// P256_DIFFERENTIAL_CASES sets the number of keys (default 2000, a few seconds);
// tools/p256_differential.sh runs millions on several processes.
import { test } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import { loadP256TestModule } from "./p256_wasm_module.mjs";

const core = await loadP256TestModule();
const withMemo = await loadP256TestModule({ memo: true });

const CASES = Number(process.env.P256_DIFFERENTIAL_CASES ?? 2000);
const N = 0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551n;
// SubjectPublicKeyInfo of a P-256 key, before the point's bytes.
const SPKI_UNCOMPRESSED = Buffer.from("3059301306072a8648ce3d020106082a8648ce3d030107034200", "hex");
const SPKI_COMPRESSED = Buffer.from("3039301306072a8648ce3d020106082a8648ce3d030107032200", "hex");

const randomInt = (n) => crypto.randomInt(n);
const flipBit = (bytes, bit) => {
  const out = Buffer.from(bytes);
  out[bit >> 3] ^= 0x80 >> (bit & 7);
  return out;
};

function answer(value, key, signature, module = core) {
  try {
    module.verify_signature_json(JSON.stringify({ value, publicKey: key.toString("base64url"), signature: signature.toString("base64url") }));
    return "ok";
  } catch (code) {
    return code;
  }
}

// What the module must answer, from OpenSSL's own import and verification and the range of r, s.
function expected(canonical, key, signature) {
  let publicKey;
  try {
    const prefix = key.length === 33 ? SPKI_COMPRESSED : SPKI_UNCOMPRESSED;
    publicKey = crypto.createPublicKey({ key: Buffer.concat([prefix, key]), format: "der", type: "spki" });
  } catch {
    return "invalid_public_key";
  }
  const r = BigInt(`0x${signature.subarray(0, 32).toString("hex")}`);
  const s = BigInt(`0x${signature.subarray(32).toString("hex")}`);
  if (r === 0n || s === 0n || r >= N || s >= N) return "invalid_signature";
  const ok = crypto.verify("sha256", canonical, { key: publicKey, dsaEncoding: "ieee-p1363" }, signature);
  return ok ? "ok" : "signature_verification_failed";
}

test(`${CASES} OpenSSL signatures verify, and one-bit changes answer as OpenSSL says`, () => {
  const tally = {};
  const check = (label, value, canonical, key, signature) => {
    const want = expected(canonical, key, signature);
    const got = answer(value, key, signature);
    tally[`${label}: ${want}`] = (tally[`${label}: ${want}`] ?? 0) + 1;
    assert.equal(got, want, `${label}: key ${key.toString("hex")} signature ${signature.toString("hex")} ` +
      `value ${JSON.stringify(value)}`);
  };
  for (let i = 0; i < CASES; i++) {
    const { privateKey, publicKey } = crypto.generateKeyPairSync("ec", { namedCurve: "P-256" });
    const uncompressed = publicKey.export({ format: "der", type: "spki" }).subarray(SPKI_UNCOMPRESSED.length);
    const compressed = Buffer.concat([Buffer.from([0x02 | (uncompressed[64] & 1)]), uncompressed.subarray(1, 33)]);
    // Letters a to o: flipping the low bit of one gives another plain character.
    const text = Array.from({ length: 1 + randomInt(40) }, () => String.fromCharCode(0x61 + randomInt(15))).join("");
    const value = { m: text, n: randomInt(2 ** 31) };
    const canonical = Buffer.from(core.canonicalize_json(JSON.stringify(value)));
    const signature = crypto.sign("sha256", canonical, { key: privateKey, dsaEncoding: "ieee-p1363" });
    const key = i % 2 ? compressed : uncompressed;

    check("as signed", value, canonical, key, signature);
    check("signature bit", value, canonical, key, flipBit(signature, randomInt(512)));
    const at = randomInt(text.length);
    const changed = { ...value, m: text.slice(0, at) + String.fromCharCode(text.charCodeAt(at) ^ 1) + text.slice(at + 1) };
    check("message bit", changed, Buffer.from(core.canonicalize_json(JSON.stringify(changed))), key, signature);
    // Bits of x and y, or of x and the parity bit of the compressed prefix.
    check("uncompressed key bit", value, canonical, flipBit(uncompressed, 8 + randomInt(512)), signature);
    const bit = randomInt(257);
    check("compressed key bit", value, canonical, flipBit(compressed, bit === 256 ? 7 : 8 + bit), signature);
  }
  console.log(JSON.stringify(tally));
  // The key flips reached both a point on the curve and one off it.
  if (CASES >= 200) {
    assert.ok(tally["compressed key bit: signature_verification_failed"] > 0);
    assert.ok(tally["compressed key bit: invalid_public_key"] > 0);
  }
});

// Keys that sign many messages get a precomputed table in the module (after a few verifications,
// with the memo on): their answers must stay OpenSSL's.
test("keys signing many messages answer as OpenSSL through their tables", () => {
  const KEYS = Math.max(4, Math.round(CASES / 50));
  const tally = {};
  for (let k = 0; k < KEYS; k++) {
    const { privateKey, publicKey } = crypto.generateKeyPairSync("ec", { namedCurve: "P-256" });
    const uncompressed = publicKey.export({ format: "der", type: "spki" }).subarray(SPKI_UNCOMPRESSED.length);
    const key = k % 2 ? Buffer.concat([Buffer.from([0x02 | (uncompressed[64] & 1)]), uncompressed.subarray(1, 33)]) : uncompressed;
    for (let i = 0; i < 30; i++) {
      const value = { k, i, n: randomInt(2 ** 31) };
      const canonical = Buffer.from(core.canonicalize_json(JSON.stringify(value)));
      const signature = crypto.sign("sha256", canonical, { key: privateKey, dsaEncoding: "ieee-p1363" });
      const other = { ...value, n: value.n ^ 1 };
      for (const [label, v, c, sig] of [
        ["as signed", value, canonical, signature],
        ["signature bit", value, canonical, flipBit(signature, randomInt(512))],
        ["message bit", other, Buffer.from(core.canonicalize_json(JSON.stringify(other))), signature],
      ]) {
        const want = expected(c, key, sig);
        assert.equal(answer(v, key, sig, withMemo), want,
          `${label}: key ${key.toString("hex")} signature ${sig.toString("hex")} value ${JSON.stringify(v)}`);
        tally[`${label}: ${want}`] = (tally[`${label}: ${want}`] ?? 0) + 1;
      }
    }
  }
  console.log(JSON.stringify(tally));
  assert.equal(tally["as signed: ok"], KEYS * 30);
});
