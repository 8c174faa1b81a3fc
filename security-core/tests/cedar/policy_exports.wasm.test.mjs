// Runs the policy export tables (policy_export_cases.json, reference_cases.json) through the WebAssembly module
// under Node: node policy_exports.wasm.test.mjs <directory holding index.js and the module>.
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const wasmDir = path.resolve(process.argv[2] ?? path.join(here, "../../../client/security/wasm"));
const { loadSecurityCore } = await import(pathToFileURL(path.join(wasmDir, "index.js")).href);
const core = await loadSecurityCore({
  wasmBinary: new Uint8Array(await readFile(path.join(wasmDir, "security-core.wasm"))),
});
// The hand-written table and the cases recorded against the Cedar reference.
const cases = [];
for (const file of ["policy_export_cases.json", "reference_cases.json"]) {
  cases.push(...JSON.parse(await readFile(path.join(here, file), "utf8")));
}

let failures = 0;
for (const c of cases) {
  let got;
  try {
    const answer = core[c.export](c.input);
    got = typeof answer === "boolean" ? { boolean: answer } : { text: answer };
  } catch (code) {
    got = { error: code };
  }
  if (JSON.stringify(got) !== JSON.stringify(c.want)) {
    failures += 1;
    console.error(`FAIL ${c.name}: got ${JSON.stringify(got)}, want ${JSON.stringify(c.want)}`);
  }
}
console.log(`${cases.length - failures}/${cases.length} policy export cases passed`);
process.exit(failures === 0 ? 0 : 1);
