// Milliseconds per verify_direct_admission_json call through the WebAssembly module under Node:
// node direct_admission_bench.mjs <module directory> <directory with direct_admission_input.json>.
import { readFile } from "node:fs/promises";
import path from "node:path";

import { loadColdCore } from "./cold_core.mjs";

const [wasmDir, inputDir] = process.argv.slice(2).map((p) => path.resolve(p));
const core = await loadColdCore(wasmDir);
const input = await readFile(path.join(inputDir, "direct_admission_input.json"), "utf8");
core.verify_direct_admission_json(input);  // throws its code if refused
let calls = 0;
const start = performance.now();
let elapsed = 0;
do {
  core.verify_direct_admission_json(input);
  calls += 1;
  elapsed = performance.now() - start;
} while (elapsed < 2000);
console.log(`direct admission (wasm): 2 accounts x 8 devices, 200 log entries: ${(elapsed / calls).toFixed(2)} ms/call`);
