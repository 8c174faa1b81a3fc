// Benchmarks of the security core, natively and in WebAssembly under Node, side by side with
// Node's own Web Crypto: canonical JSON throughput on a ~100 KB record and ECDSA P-256
// verifications per second over the same signed payload.
//   node bench.mjs NATIVE_BENCH_BINARY WASM_DIR WORK_DIR
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import { loadColdCore } from "./cold_core.mjs";

const [nativeBinary, wasmDir, workDir] = process.argv.slice(2);
mkdirSync(workDir, { recursive: true });
const { subtle } = globalThis.crypto;

// A record of about 100 KB, deterministic, with the shapes security objects have.
function makeRecord() {
  const entries = [];
  for (let i = 0; entries.length < 450; i++) {
    entries.push({
      version: 1,
      protocolEpoch: 2,
      deviceId: `device-${(i * 7919) % 100000}`,
      nonce: Buffer.alloc(24, i % 251).toString("base64url"),
      treeSize: i * 104729,
      flags: [i % 2 === 0, null, i % 3 === 0],
      note: `entry ${i} — é\n`,
      nested: { z: i, a: { b: "x".repeat(i % 17), c: -i } },
    });
  }
  return { kind: "bench", entries };
}
const recordText = JSON.stringify(makeRecord());
const recordPath = path.join(workDir, "record.json");
writeFileSync(recordPath, recordText);

const core = await loadColdCore(wasmDir);

// One signed payload, signed by Web Crypto over the module's canonical bytes.
const payload = {
  version: 1, protocolEpoch: 2, nonce: Buffer.alloc(24, 9).toString("base64url"),
  accountId: "acc-1", deviceId: "dev-1", createdAt: "2026-01-01T00:00:00.000Z",
};
const canonical = core.canonicalize_json(JSON.stringify(payload));
const pair = await subtle.generateKey({ name: "ECDSA", namedCurve: "P-256" }, true, ["sign", "verify"]);
const rawKey = new Uint8Array(await subtle.exportKey("raw", pair.publicKey));
const signature = new Uint8Array(await subtle.sign({ name: "ECDSA", hash: "SHA-256" }, pair.privateKey, canonical));
const verifyText = JSON.stringify({
  value: payload, publicKey: Buffer.from(rawKey).toString("base64url"), signature: Buffer.from(signature).toString("base64url"),
});
const verifyPath = path.join(workDir, "verify.json");
writeFileSync(verifyPath, verifyText);

// The machine may be busy with other work: each figure is taken in short rounds, the rounds of
// all figures interleaved, and the best round is shown (the median beside it).
const ROUNDS = 15;
const ROUND_SECONDS = 0.1;
async function roundRate(fn) {
  let calls = 0;
  const start = performance.now();
  let elapsed = 0;
  do {
    for (let i = 0; i < 5; i++) await fn();
    calls += 5;
    elapsed = (performance.now() - start) / 1000;
  } while (elapsed < ROUND_SECONDS);
  return calls / elapsed;
}
const figures = {
  wasmCanon: () => core.canonicalize_json(recordText),
  wasmVerify: () => core.verify_signature_json(verifyText),
  cryptoVerify: () => subtle.verify({ name: "ECDSA", hash: "SHA-256" }, pair.publicKey, signature, canonical),
  // Web Crypto has no canonicaliser; the nearest built-in work is parse + stringify.
  jsonRoundTrip: () => JSON.stringify(JSON.parse(recordText)),
};
const rates = Object.fromEntries(Object.keys(figures).map((k) => [k, []]));
for (const fn of Object.values(figures)) await fn();  // warm up
for (let r = 0; r < ROUNDS; r++) {
  for (const [k, fn] of Object.entries(figures)) rates[k].push(await roundRate(fn));
}
const best = (k) => Math.max(...rates[k]);
const median = (k) => [...rates[k]].sort((a, b) => a - b)[Math.floor(ROUNDS / 2)];

const native = Object.fromEntries(
  execFileSync(nativeBinary, [recordPath, verifyPath], { encoding: "utf8" })
    .trim().split("\n").map((line) => line.split(" ")).map(([k, v]) => [k, Number(v)]),
);
const recordBytes = Buffer.byteLength(recordText);
const canonicalSize = core.canonicalize_json(recordText).length;
const mb = (rate) => (rate * recordBytes / 1e6).toFixed(1);
const ms = (rate) => (1000 / rate).toFixed(3);

const row = (label, a, b, c) => console.log(`${label.padEnd(34)}${String(a).padStart(14)}${String(b).padStart(18)}${String(c).padStart(20)}`);
console.log(`record: ${recordBytes} bytes of JSON text, ${canonicalSize} canonical bytes; ` +
  `load average ${os.loadavg().map((x) => x.toFixed(1)).join(" ")} on ${os.cpus().length} CPUs; ` +
  `best (median) of ${ROUNDS} interleaved rounds`);
row("", "native", "wasm (Node)", "Node Web Crypto");
row("canonical JSON, MB/s", native.canonicalize_mb_per_s.toFixed(1),
  `${mb(best("wasmCanon"))} (${mb(median("wasmCanon"))})`, `${mb(best("jsonRoundTrip"))} (JSON r/t)`);
row("P-256 verifications per second", native.verify_per_s.toFixed(0),
  `${best("wasmVerify").toFixed(0)} (${median("wasmVerify").toFixed(0)})`,
  `${best("cryptoVerify").toFixed(0)} (${median("cryptoVerify").toFixed(0)})`);
row("ms per verification", (1000 / native.verify_per_s).toFixed(3),
  `${ms(best("wasmVerify"))} (${ms(median("wasmVerify"))})`,
  `${ms(best("cryptoVerify"))} (${ms(median("cryptoVerify"))})`);
console.log("targets in WebAssembly: at most 0.3 ms per verification, at least 50 MB/s canonical JSON");
