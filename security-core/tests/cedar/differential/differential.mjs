// Differential run: the core's evaluate_policy_json (WebAssembly) against the Cedar reference's
// own WebAssembly build, on generated requests. Prints the agreement and writes each departure
// (smallest first) to departures.json beside this file.
//
//   node differential.mjs [--cases N] [--seed S] [--core DIR]
//
// DIR holds the core's index.js and security-core.wasm (default: client/security/wasm).
import { readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { referenceOutcome, referenceVersion } from "./reference.mjs";
import { request, rng, uidText } from "./generate.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith("--") ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []),
);
const cases = Number(args.cases ?? 20000);
const seed = Number(args.seed ?? 1);
const coreDir = path.resolve(args.core ?? path.join(here, "../../../../client/security/wasm"));

const { loadSecurityCore } = await import(pathToFileURL(path.join(coreDir, "index.js")).href);
const core = await loadSecurityCore({ wasmBinary: new Uint8Array(await readFile(path.join(coreDir, "security-core.wasm"))) });

function coreOutcome(c) {
  const result = JSON.parse(
    core.evaluate_policy_json(
      JSON.stringify({
        cedarPolicy: c.policy,
        principal: uidText(c.principal),
        action: uidText(c.action),
        resource: uidText(c.resource),
        entitiesJson: JSON.stringify(c.entities),
        contextJson: JSON.stringify(c.context),
      }),
    ),
  );
  const code = result.diagnosticCodes[0];
  if (result.decision === "error") return `error:${code}`;
  return code ? `${result.decision}:${code}` : result.decision;
}

const r = rng(seed);
const departures = [];
const tally = new Map();
for (let i = 0; i < cases; i += 1) {
  const c = request(r);
  const want = referenceOutcome(c);
  const got = coreOutcome(c);
  const wantKey = want.replace(/ \(.*$/s, "");
  tally.set(wantKey, (tally.get(wantKey) ?? 0) + 1);
  if (wantKey !== got) departures.push({ want, got, size: JSON.stringify(c).length, case: c });
}
departures.sort((a, b) => a.size - b.size);
await writeFile(path.join(here, "departures.json"), JSON.stringify(departures.slice(0, 200), null, 1));
console.log(`reference outcomes: ${[...tally].map(([k, v]) => `${k} ${v}`).join(", ")}`);
console.log(`Cedar reference ${referenceVersion}`);
console.log(`agreement: ${cases - departures.length}/${cases} (${(((cases - departures.length) / cases) * 100).toFixed(2)}%), seed ${seed}`);
process.exit(departures.length === 0 ? 0 : 1);
