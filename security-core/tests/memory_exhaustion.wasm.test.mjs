// A module whose memory cannot grow any further answers codes, never traps, and works again once
// memory is free: every export first makes sure its working memory is there (exports/c_abi.cc).
// Usage: node memory_exhaustion.wasm.test.mjs [directory of index.js, default client/security/wasm]
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const moduleDir = path.resolve(process.argv[2] ?? path.join(here, "../../client/security/wasm"));
const { bindSecurityCore } = await import(pathToFileURL(path.join(moduleDir, "index.js")).href);
const { default: createModule } = await import(pathToFileURL(path.join(moduleDir, "security-core.mjs")).href);
const wasmBinary = new Uint8Array(await readFile(path.join(moduleDir, "security-core.wasm")));

const outcome = (fn) => {
  try {
    return { value: fn() };
  } catch (code) {
    return { error: code };
  }
};

test("an exhausted module answers each export's code and recovers", async () => {
  const module = await createModule({ wasmBinary });
  const core = bindSecurityCore(module);
  // Take every block of 4 MiB the module can still get.
  const blocks = [];
  for (let p = module._moxary_alloc(4 << 20); p !== 0; p = module._moxary_alloc(4 << 20)) blocks.push(p);
  assert.ok(blocks.length > 0);
  assert.deepEqual(outcome(() => core.canonicalize_json("[1]")), { error: "limit_exceeded" });
  assert.deepEqual(outcome(() => core.verify_room_admission_json("{}")), { error: "admission_input_too_large" });
  assert.deepEqual(outcome(() => core.verify_security_state_proof_json("{}", "r")), { error: "state_proof_too_large" });
  assert.deepEqual(JSON.parse(core.evaluate_policy_json("{}")).diagnosticCodes, ["limit_exceeded"]);
  for (const p of blocks) module._moxary_free(p);
  assert.deepEqual(outcome(() => Array.from(core.canonicalize_json("[1]"))), { value: [0x5b, 0x31, 0x5d] });
  assert.deepEqual(outcome(() => core.verify_room_admission_json("{")), { error: "invalid_json" });
});
