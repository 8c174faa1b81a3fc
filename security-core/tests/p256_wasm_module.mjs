// The module the P-256 tests under Node ask: the folder of index.js given as the first argument
// (default client/security/wasm), instantiated with the verification memo off so that every
// answer is computed by the library's verification, none recalled from an earlier success and no
// key's precomputed table used; `{ memo: true }` leaves the memo and the key tables on.
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

export async function loadP256TestModule({ memo = false } = {}) {
  const moduleDir = path.resolve(process.argv[2] ?? path.join(here, "../../client/security/wasm"));
  const { bindSecurityCore } = await import(pathToFileURL(path.join(moduleDir, "index.js")).href);
  const { default: createModule } = await import(pathToFileURL(path.join(moduleDir, "security-core.mjs")).href);
  const module = await createModule({ wasmBinary: new Uint8Array(await readFile(path.join(moduleDir, "security-core.wasm"))) });
  module._moxary_set_verification_memo(memo ? 1 : 0);
  return bindSecurityCore(module);
}
