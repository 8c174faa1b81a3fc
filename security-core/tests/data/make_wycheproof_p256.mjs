// Writes wycheproof_p256_sha256.json, the ECDSA P-256 / SHA-256 verification vectors of Project
// Wycheproof (Apache-2.0) as r||s cases with the answer the core must give. Run with Node when
// the table needs to change, given a folder holding Wycheproof's test vector files (BoringSSL
// carries them: third_party/wycheproof_testvectors in Debian's android-platform-external-boringssl
// source package):
//   node make_wycheproof_p256.mjs <folder> > wycheproof_p256_sha256.json
//
// Sources, both generator version 0.8r12:
//   ecdsa_secp256r1_sha256_p1363_test.json  signatures already r||s: every case taken.
//   ecdsa_secp256r1_sha256_test.json        DER signatures. A signature that is strict DER (two
//     minimal positive INTEGERs, nothing trailing) becomes r||s when both numbers fit 32 bytes;
//     a case whose signature is not strict DER tests the DER parser only and does not apply to
//     r||s; a number of 33 bytes or more has no r||s form. Cases equal to a P1363 one are dropped.
//
// The answer: a signature that is not 64 bytes, or has r or s zero or at least n, is
// "invalid_signature" (checked before any curve work, whatever Wycheproof calls it: its four
// "acceptable" cases are 2-byte signatures); otherwise "valid" verifies and "invalid" is
// "signature_verification_failed". Every case is also verified by Node's crypto (OpenSSL), which
// must agree, or the script stops.
import { readFileSync } from "node:fs";
import path from "node:path";
import crypto from "node:crypto";

const dir = process.argv[2];
if (!dir) throw new Error("usage: node make_wycheproof_p256.mjs <wycheproof_testvectors folder>");
const load = (name) => JSON.parse(readFileSync(path.join(dir, name), "utf8"));
const N = 0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551n;

// Strict DER ECDSA-Sig-Value to [r, s] as big-endian byte strings, or null.
function strictDer(der) {
  const integer = (at) => {
    if (der[at] !== 0x02 || at + 2 > der.length) return null;
    const length = der[at + 1];
    if (length === 0 || length > 0x7f || at + 2 + length > der.length) return null;
    const body = der.subarray(at + 2, at + 2 + length);
    if (body[0] & 0x80) return null;  // negative
    if (body.length > 1 && body[0] === 0 && !(body[1] & 0x80)) return null;  // not minimal
    return { value: body, next: at + 2 + length };
  };
  if (der.length < 2 || der[0] !== 0x30 || der[1] > 0x7f || der[1] !== der.length - 2) return null;
  const r = integer(2);
  if (!r) return null;
  const s = integer(r.next);
  if (!s || s.next !== der.length) return null;
  return [r.value, s.value];
}

function rs(r, s) {
  const strip = (b) => (b.length > 1 && b[0] === 0 ? b.subarray(1) : b);
  const [a, b] = [strip(r), strip(s)];
  if (a.length > 32 || b.length > 32) return null;
  const out = Buffer.alloc(64);
  a.copy(out, 32 - a.length);
  b.copy(out, 64 - b.length);
  return out;
}

const number = (bytes) => BigInt(`0x${Buffer.from(bytes).toString("hex") || "0"}`);
function answer(sig, result) {
  if (sig.length !== 64) return "invalid_signature";
  const [r, s] = [number(sig.subarray(0, 32)), number(sig.subarray(32))];
  if (r === 0n || s === 0n || r >= N || s >= N) return "invalid_signature";
  if (result === "valid") return "ok";
  if (result === "invalid") return "signature_verification_failed";
  throw new Error(`no answer for an in-range ${result} case`);
}

const keys = [];
const cases = [];
const seen = new Set();
const skipped = { notStrictDer: 0, numberOver32Bytes: 0, sameAsP1363: 0 };

function add(source, group, test, sig) {
  const key = Buffer.from(group.key.uncompressed, "hex");
  const id = `${key.toString("hex")} ${test.msg} ${sig.toString("hex")}`;
  if (seen.has(id)) {
    skipped.sameAsP1363 += 1;
    return;
  }
  seen.add(id);
  const want = answer(sig, test.result);
  const publicKey = crypto.createPublicKey({
    key: { kty: "EC", crv: "P-256", x: key.subarray(1, 33).toString("base64url"), y: key.subarray(33).toString("base64url") },
    format: "jwk",
  });
  const openssl = crypto.verify("sha256", Buffer.from(test.msg, "hex"), { key: publicKey, dsaEncoding: "ieee-p1363" }, sig);
  if (openssl !== (want === "ok")) throw new Error(`OpenSSL disagrees on ${source} ${test.tcId}`);
  let k = keys.indexOf(key.toString("base64url"));
  if (k < 0) k = keys.push(key.toString("base64url")) - 1;
  cases.push([`${source} ${test.tcId}: ${test.comment}`, k, test.msg, sig.toString("base64url"), want]);
}

const p1363 = load("ecdsa_secp256r1_sha256_p1363_test.json");
for (const group of p1363.testGroups) {
  for (const test of group.tests) add("p1363", group, test, Buffer.from(test.sig, "hex"));
}
const der = load("ecdsa_secp256r1_sha256_test.json");
for (const group of der.testGroups) {
  for (const test of group.tests) {
    const parts = strictDer(Buffer.from(test.sig, "hex"));
    if (!parts) {
      skipped.notStrictDer += 1;
      continue;
    }
    const sig = rs(...parts);
    if (!sig) {
      skipped.numberOver32Bytes += 1;
      continue;
    }
    add("der", group, test, sig);
  }
}

const counts = {};
for (const c of cases) counts[c[4]] = (counts[c[4]] ?? 0) + 1;
process.stdout.write(`${JSON.stringify({
  source: `Project Wycheproof ${p1363.generatorVersion} (Apache-2.0): ${p1363.numberOfTests} P1363 and ${der.numberOfTests} DER cases`,
  skipped,
  counts,
  keys,
  cases,
}, null, 0).replace(/\],\[/g, "],\n[")}\n`);
