// verify_room_admission_json through the WebAssembly module under Node, each figure printed as
// project / anchor / ratio from the same run:
//   - one P-256 verification against Node's Web Crypto on the same key, signature and bytes;
//   - a first call (verification memo emptied) against signatures x one verification;
//   - the same evidence again, and evidence grown by one member, against the first call.
// Rounds of all figures are interleaved and the best round is shown: the machine may be busy.
//   node room_admission_bench.mjs <module directory> <directory with the inputs>
import crypto from "node:crypto";
import { readFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [wasmDir, inputDir] = process.argv.slice(2).map((p) => path.resolve(p));
const { bindSecurityCore } = await import(pathToFileURL(path.join(wasmDir, "index.js")).href);
const { default: createSecurityCoreModule } = await import(
  pathToFileURL(path.join(wasmDir, "security-core.mjs")).href
);
const module = await createSecurityCoreModule({
  wasmBinary: new Uint8Array(await readFile(path.join(wasmDir, "security-core.wasm"))),
});
const core = bindSecurityCore(module);
const memo = (on) => module._moxary_set_verification_memo(on ? 1 : 0);  // either way it forgets
const read = (name) => readFile(path.join(inputDir, name), "utf8");
const [realisticSignatures, largestSignatures] = (await read("room_admission_signatures.txt"))
  .trim().split(" ").map(Number);

// The one signature, also for Web Crypto: the same key, signature (r||s) and canonical bytes.
const one = await read("room_admission_signature.json");
const { value, publicKey, signature } = JSON.parse(one);
const { subtle } = globalThis.crypto;
const cryptoKey = await subtle.importKey("raw", Buffer.from(publicKey, "base64url"),
  { name: "ECDSA", namedCurve: "P-256" }, false, ["verify"]);
const signatureBytes = Buffer.from(signature, "base64url");
const canonical = core.canonicalize_json(JSON.stringify(value));
if (!(await subtle.verify({ name: "ECDSA", hash: "SHA-256" }, cryptoKey, signatureBytes, canonical))) {
  throw new Error("Web Crypto refused the bench signature");
}

const inputs = {
  realistic: await read("room_admission_input_0.json"),
  largest: await read("room_admission_input_1.json"),
  grown: await read("room_admission_input_grown.json"),
};
for (const input of Object.values(inputs)) core.verify_room_admission_json(input);  // throws if refused

// Milliseconds of one `run`, best of the calls in a round of about `budgetMs`; `prepare` runs
// before each call, untimed.
async function roundMs(run, budgetMs, prepare = () => {}) {
  let best = Infinity;
  const start = performance.now();
  do {
    prepare();
    const t0 = performance.now();
    await run();
    best = Math.min(best, performance.now() - t0);
  } while (performance.now() - start < budgetMs);
  return best;
}
const VERIFY_BATCH = 50;
// A key that signs many messages (as a Den's administrator does): after its first
// verifications the module gives it a precomputed table. Distinct messages, so that no answer
// comes from the memo.
const TABLE_WARMUP = 8;
const signer = crypto.generateKeyPairSync("ec", { namedCurve: "P-256" });
const signerKey = signer.publicKey.export({ format: "der", type: "spki" }).subarray(-65).toString("base64url");
const signedBySigner = Array.from({ length: TABLE_WARMUP + VERIFY_BATCH }, (_, i) => {
  const value = { message: i, text: "signed by one key" };
  const bytes = core.canonicalize_json(JSON.stringify(value));
  const signature = crypto.sign("sha256", bytes, { key: signer.privateKey, dsaEncoding: "ieee-p1363" });
  return JSON.stringify({ value, publicKey: signerKey, signature: signature.toString("base64url") });
});

const figures = {
  wasmVerify: async () => {
    memo(false);
    return (await roundMs(() => { for (let i = 0; i < VERIFY_BATCH; i++) core.verify_signature_json(one); }, 200)) / VERIFY_BATCH;
  },
  tabledVerify: async () => (await roundMs(() => {
    for (let i = TABLE_WARMUP; i < signedBySigner.length; i++) core.verify_signature_json(signedBySigner[i]);
  }, 200, () => {
    memo(true);  // forgets facts and tables: the warm-up below makes the key's table again
    for (let i = 0; i < TABLE_WARMUP; i++) core.verify_signature_json(signedBySigner[i]);
  })) / VERIFY_BATCH,
  cryptoVerify: async () => (await roundMs(async () => {
    for (let i = 0; i < VERIFY_BATCH; i++) await subtle.verify({ name: "ECDSA", hash: "SHA-256" }, cryptoKey, signatureBytes, canonical);
  }, 200)) / VERIFY_BATCH,
  realisticFirst: () => roundMs(() => core.verify_room_admission_json(inputs.realistic), 1500, () => memo(true)),
  largestFirst: () => roundMs(() => core.verify_room_admission_json(inputs.largest), 3000, () => memo(true)),
  realisticAgain: () => {
    memo(true);
    core.verify_room_admission_json(inputs.realistic);
    return roundMs(() => core.verify_room_admission_json(inputs.realistic), 1000);
  },
  grownAfter: () => roundMs(() => core.verify_room_admission_json(inputs.grown), 1000, () => {
    memo(true);
    core.verify_room_admission_json(inputs.realistic);
  }),
};
const ROUNDS = Number(process.env.ROOM_BENCH_ROUNDS ?? 3);
const best = Object.fromEntries(Object.keys(figures).map((k) => [k, Infinity]));
for (let r = 0; r < ROUNDS; r++) {
  for (const [k, f] of Object.entries(figures)) best[k] = Math.min(best[k], await f());
}
memo(true);

console.log(`room admission (wasm): load average ${os.loadavg().map((x) => x.toFixed(1)).join(" ")} on ` +
  `${os.cpus().length} CPUs; best of ${ROUNDS} interleaved rounds; project / anchor / ratio`);
const line = (label, project, anchor, anchorLabel) =>
  console.log(`  ${label.padEnd(58)}${project.toFixed(3).padStart(10)} ms /${anchor.toFixed(3).padStart(10)} ms ` +
    `${anchorLabel.padEnd(40)}${(project / anchor).toFixed(2).padStart(6)}x`);
line("P-256 verification in WebAssembly", best.wasmVerify, best.cryptoVerify, "(Node's Web Crypto)");
line(`P-256, a key from its ${TABLE_WARMUP}th verification on (its table)`, best.tabledVerify, best.cryptoVerify,
  "(Node's Web Crypto)");
line(`first call, 80 members x 3 devices, 20 former`, best.realisticFirst,
  realisticSignatures * best.wasmVerify, `(${realisticSignatures} signatures x one verification)`);
line(`first call, 4,092 entries`, best.largestFirst,
  largestSignatures * best.wasmVerify, `(${largestSignatures} signatures x one verification)`);
line("same evidence again (next send)", best.realisticAgain, best.realisticFirst, "(first call)");
line("evidence grown by one member, after the first call", best.grownAfter, best.realisticFirst, "(first call)");
