// Loads the security core's WebAssembly build (client/security/wasm/, made by `make wasm`) so
// the double's output can be checked by the core's own exports. Tests that need an export skip,
// saying so, while the module or that export is not built yet.
import { existsSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

// MOXARY_SECURITY_WASM_DIR points the tests at another build of the module (one's own build
// directory, while the shared one is older than the core's sources).
export const WASM_DIR = process.env.MOXARY_SECURITY_WASM_DIR || resolve(dirname(fileURLToPath(import.meta.url)), "../../../../client/security/wasm");

export type CoreAnswer = { ok: true; value: string | boolean | Uint8Array | undefined } | { ok: false; code: string };

export interface SecurityCore {
  has(name: string): boolean;
  call(name: string, ...inputs: string[]): CoreAnswer;
}

let loaded: Promise<SecurityCore | undefined> | undefined;

// Uses the core's own JS wrapper (index.js beside the module): one function per export, a failure
// thrown as the bare code string.
async function load(): Promise<SecurityCore | undefined> {
  if (!existsSync(join(WASM_DIR, "index.js"))) return undefined;
  const wrapper = (await import(pathToFileURL(join(WASM_DIR, "index.js")).href)) as {
    loadSecurityCore(o: { wasmBinary: Uint8Array }): Promise<Record<string, (...texts: string[]) => unknown>>;
  };
  const exports = await wrapper.loadSecurityCore({ wasmBinary: new Uint8Array(readFileSync(join(WASM_DIR, "security-core.wasm"))) });
  return {
    has: (name) => typeof exports[name] === "function",
    call(name, ...inputs) {
      try {
        return { ok: true, value: exports[name](...inputs) as string | boolean | Uint8Array | undefined };
      } catch (e) {
        if (typeof e === "string") return { ok: false, code: e };
        throw e;
      }
    },
  };
}

export function securityCore(): Promise<SecurityCore | undefined> {
  loaded ??= load();
  return loaded;
}

// The skip reason for a test that needs these exports, or undefined when all are there.
export async function missing(...exports: string[]): Promise<string | undefined> {
  const core = await securityCore();
  if (!core) return `security core WebAssembly not built at ${WASM_DIR} (run make wasm)`;
  const absent = exports.filter((e) => !core.has(e));
  return absent.length ? `security core export not built yet: ${absent.join(", ")}` : undefined;
}

export async function core(): Promise<SecurityCore> {
  const c = await securityCore();
  if (!c) throw new Error("security core not loaded");
  return c;
}
