// Verifications per second of the transparency exports through the WebAssembly module under
// Node, on the inputs transparency_bench --write-inputs made:
//   node transparency_bench.mjs <module directory> <directory with inclusion.json and bundle.json>
import { readFile } from "node:fs/promises";
import path from "node:path";

import { loadColdCore } from "./cold_core.mjs";

const [wasmDir, inputDir] = process.argv.slice(2).map((p) => path.resolve(p));
const core = await loadColdCore(wasmDir);

for (const [name, fn, file] of [
  ["inclusion proof, 20-element path (wasm)", "verify_inclusion_json", "inclusion.json"],
  ["checkpoint bundle, 4 signatures (wasm)", "verify_checkpoint_bundle_json", "bundle.json"],
]) {
  const input = await readFile(path.join(inputDir, file), "utf8");
  core[fn](input); // throws its code if the input does not verify
  let calls = 0;
  const start = performance.now();
  let elapsed = 0;
  do {
    for (let i = 0; i < 20; i += 1) core[fn](input);
    calls += 20;
    elapsed = (performance.now() - start) / 1000;
  } while (elapsed < 1);
  console.log(`${name.padEnd(44)} ${Math.round(calls / elapsed).toString().padStart(10)} verifications/s`);
}
