// Peak WebAssembly memory per export for its worst input: node memory_bench.mjs <module directory>
// [directory holding room_admission_input_1.json, the largest honest room input]. Each input runs
// in a fresh instance of the module (memory only grows, so its size after the call is the call's
// peak), beside the text's size: the reading budget and the working-memory reservation keep every
// export within a few times its text plus a fixed margin, and the next call still works.
import { readFile } from "node:fs/promises";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [wasmDir, inputDir] = process.argv.slice(2).map((p) => p && path.resolve(p));
const { bindSecurityCore } = await import(pathToFileURL(path.join(wasmDir, "index.js")).href);
const { default: createModule } = await import(pathToFileURL(path.join(wasmDir, "security-core.mjs")).href);
const wasmBinary = new Uint8Array(await readFile(path.join(wasmDir, "security-core.wasm")));

const MiB = 1024 * 1024;
// The shape that costs a reader most per byte of text: one array of tiny values.
const zeros = (bytes) => {
  const n = Math.max(1, Math.floor((bytes - 8) / 2));
  return `{"x":[${"0,".repeat(n - 1)}0]}`;
};
const denseContext = `{"a":[${"0,".repeat(32 * 1024 - 2)}0]}`;
const denseEntities = `[{"uid":{"type":"User","id":"u"},"attrs":{"a":[${"0,".repeat(64 * 1024 - 64)}0]},"parents":[]}]`;
const policyRequest = JSON.stringify({
  cedarPolicy: "permit(principal, action, resource) when { " + "1 == 1 && ".repeat(5000) + "true };",
  principal: 'User::"u"',
  action: 'Action::"a"',
  resource: 'Room::"r"',
  entitiesJson: denseEntities,
  contextJson: denseContext,
});

const cases = [
  ["canonicalize_json", [zeros(12 * MiB)]],
  ["object_hash_json", [zeros(12 * MiB)]],
  ["verify_signature_json", [zeros(12 * MiB)]],
  ["verify_inclusion_json", [zeros(12 * MiB)]],
  ["verify_consistency_json", [zeros(12 * MiB)]],
  ["verify_checkpoint_bundle_json", [zeros(12 * MiB)]],
  ["verify_security_state_proof_json", [zeros(512 * 1024), "root"]],
  ["room_policy_valid_json", [zeros(12 * MiB)]],
  ["evaluate_policy_json", [zeros(12 * MiB)]],
  ["evaluate_policy_json", [policyRequest], "dense entities and context"],
  ["verify_direct_admission_json", [zeros(6 * MiB)]],
  ["verify_room_admission_json", [zeros(12 * MiB)]],
];
if (inputDir) {
  cases.push(["verify_room_admission_json",
    [await readFile(path.join(inputDir, "room_admission_input_1.json"), "utf8")], "largest honest input"]);
}

for (const [name, texts, label] of cases) {
  const module = await createModule({ wasmBinary });
  const core = bindSecurityCore(module);
  const start = module.HEAPU8.length;
  let answer;
  try {
    answer = core[name](...texts);
  } catch (code) {
    answer = code;
  }
  const peak = module.HEAPU8.length;
  // The instance must still answer.
  const next = core.canonicalize_json("[1]");
  const bytes = texts.reduce((sum, t) => sum + Buffer.byteLength(t), 0);
  const shown = typeof answer === "string" ? answer.slice(0, 60) : String(answer);
  console.log(`memory (wasm): ${name}${label ? ` (${label})` : ""}: ${(bytes / MiB).toFixed(2)} MiB in, ` +
    `peak module ${(peak / MiB).toFixed(1)} MiB (from ${(start / MiB).toFixed(0)} MiB; ` +
    `${((peak - start) / bytes).toFixed(1)}x the text above the start), answer ${shown}` +
    `${next.length === 3 ? "" : ", NEXT CALL FAILED"}`);
}
