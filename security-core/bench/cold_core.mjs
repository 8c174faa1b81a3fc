// The module for a benchmark of verification itself: the verification memo off, so that a
// repeated call does all its work again, as a first call does.
import { readFile } from "node:fs/promises";
import path from "node:path";
import { pathToFileURL } from "node:url";

export async function loadColdCore(wasmDir) {
  const { bindSecurityCore } = await import(pathToFileURL(path.join(wasmDir, "index.js")).href);
  const { default: createSecurityCoreModule } = await import(
    pathToFileURL(path.join(wasmDir, "security-core.mjs")).href
  );
  const module = await createSecurityCoreModule({
    wasmBinary: new Uint8Array(await readFile(path.join(wasmDir, "security-core.wasm"))),
  });
  module._moxary_set_verification_memo?.(0);  // a module built before the memo has none
  return bindSecurityCore(module);
}
