// The wrapper's own boundary: inputs that never reach the module still fail with one code
// (or, for the policy export, an error result), and nothing is written to address 0.
// Usage: node boundary.test.mjs [directory of index.js, default client/security/wasm]
import { test } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath, pathToFileURL } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));
const moduleDir = path.resolve(process.argv[2] ?? path.join(here, "../../../client/security/wasm"));
const { bindSecurityCore } = await import(pathToFileURL(path.join(moduleDir, "index.js")).href);

// A module whose memory can no longer grow: every allocation answers 0.
function exhaustedModule() {
  const heap = new Uint8Array(64);
  const module = {
    HEAPU8: heap,
    _moxary_alloc: () => 0,
    _moxary_free: () => {},
    _moxary_answer_data: () => 0,
    _moxary_answer_size: () => 0,
    _moxary_answer_boolean: () => 0,
    _moxary_answer_release: () => {},
  };
  const exports = [
    "canonicalize_json", "object_hash_json", "verify_signature_json", "evaluate_policy_json",
    "room_policy_valid_json", "verify_inclusion_json", "verify_consistency_json",
    "verify_checkpoint_bundle_json", "verify_security_state_proof_json",
    "verify_direct_admission_json", "verify_room_admission_json",
  ];
  for (const name of exports) {
    module[`_moxary_${name}`] = () => assert.fail(`${name} must not run without its input`);
  }
  return { module, heap };
}

function outcome(fn) {
  try {
    return { value: fn() };
  } catch (code) {
    return { error: code };
  }
}

const policyError = (code) => ({
  value: JSON.stringify({ decision: "error", policyHash: "", diagnosticCodes: [code] }),
});

test("an input the module's memory cannot take fails with the export's size code", () => {
  const cases = [
    ["canonicalize_json", ["{}"], { error: "limit_exceeded" }],
    ["verify_signature_json", ["{}"], { error: "limit_exceeded" }],
    ["verify_security_state_proof_json", ["{}", "root"], { error: "state_proof_too_large" }],
    ["verify_room_admission_json", ["{}"], { error: "admission_input_too_large" }],
    ["verify_direct_admission_json", ["{}"], { error: "admission_input_too_large" }],
    ["evaluate_policy_json", ["{}"], policyError("limit_exceeded")],
  ];
  for (const [name, texts, want] of cases) {
    const { module, heap } = exhaustedModule();
    heap.fill(0xa5);
    const core = bindSecurityCore(module);
    assert.deepEqual(outcome(() => core[name](...texts)), want, name);
    assert.ok(heap.every((b) => b === 0xa5), `${name} wrote into the module's memory`);
  }
});

test("a non-text input is unreadable JSON; the policy export reports it in its result", () => {
  const { module } = exhaustedModule();
  const core = bindSecurityCore(module);
  assert.deepEqual(outcome(() => core.object_hash_json(42)), { error: "invalid_json" });
  assert.deepEqual(outcome(() => core.evaluate_policy_json(undefined)), policyError("invalid_evaluation_request"));
});

test("a trap inside the module still leaves the policy export a valid result", () => {
  const { module } = exhaustedModule();
  module._moxary_alloc = () => 8;
  module._moxary_evaluate_policy_json = () => {
    throw new WebAssembly.RuntimeError("unreachable");
  };
  const core = bindSecurityCore(module);
  const result = JSON.parse(core.evaluate_policy_json("{}"));
  assert.deepEqual(result, { decision: "error", policyHash: "", diagnosticCodes: ["limit_exceeded"] });
});
