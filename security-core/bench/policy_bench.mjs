// Evaluations per second of evaluate_policy_json through the WebAssembly module under Node:
// node policy_bench.mjs <module directory> <directory with template.json and large.json>.
import { readFile } from "node:fs/promises";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [wasmDir, requestDir] = process.argv.slice(2).map((p) => path.resolve(p));
const { loadSecurityCore } = await import(pathToFileURL(path.join(wasmDir, "index.js")).href);
const core = await loadSecurityCore({
  wasmBinary: new Uint8Array(await readFile(path.join(wasmDir, "security-core.wasm"))),
});

for (const [name, file] of [
  ["policy (wasm): fixed template", "template.json"],
  ["policy (wasm): 50 policies, 200 entities", "large.json"],
]) {
  const request = await readFile(path.join(requestDir, file), "utf8");
  const first = core.evaluate_policy_json(request);
  let iterations = 0;
  const start = performance.now();
  let elapsed = 0;
  do {
    for (let i = 0; i < 50; i += 1) core.evaluate_policy_json(request);
    iterations += 50;
    elapsed = (performance.now() - start) / 1000;
  } while (elapsed < 1);
  console.log(`${name.padEnd(42)} ${Math.round(iterations / elapsed).toString().padStart(10)} evaluations/s  (${first})`);
}

// The hierarchy-heavy request against reading the same text (canonicalize_json), best of 20.
{
  const request = await readFile(path.join(requestDir, "hierarchy.json"), "utf8");
  const best = (fn) => {
    let b = Infinity;
    for (let round = 0; round < 20; round += 1) {
      const start = performance.now();
      fn();
      b = Math.min(b, performance.now() - start);
    }
    return b;
  };
  const project = best(() => core.evaluate_policy_json(request));
  const anchor = best(() => core.canonicalize_json(request));
  console.log(
    `${"policy (wasm): 2,900 in over 512 entities".padEnd(42)} project ${project.toFixed(3)} ms  anchor (read the request) ${anchor.toFixed(3)} ms  ratio ${(project / anchor).toFixed(2)}`,
  );
}
