// The JS face of the security core's WebAssembly module: one function per export, under the
// export's own name. Texts go in as UTF-8; answers come back as bytes (Uint8Array), text,
// a boolean or undefined; a failure throws the bare error-code string and nothing else.
//
// Load once and reuse: `const core = await loadSecurityCore();` in a page or worker (the .wasm is
// fetched next to this file), or `loadSecurityCore({ wasmBinary })` where fetch cannot reach the
// file (Node: pass the bytes of security-core.wasm).
import createSecurityCoreModule from "./security-core.mjs";

// Answer kinds of the C ABI (exports/export_result.h).
const ERROR = 0;
const BYTES = 1;
const TEXT = 2;
const BOOLEAN = 3;
const NOTHING = 4;

// Export name -> number of input texts. Adding an export: one line here and in index.d.ts.
const EXPORTS = {
  canonicalize_json: 1,
  object_hash_json: 1,
  verify_signature_json: 1,
  evaluate_policy_json: 1,
  room_policy_valid_json: 1,
  verify_inclusion_json: 1,
  verify_consistency_json: 1,
  verify_checkpoint_bundle_json: 1,
  verify_security_state_proof_json: 2,
  verify_direct_admission_json: 1,
  verify_room_admission_json: 1,
};

// What an export answers when its input cannot even reach the module: a text too large for the
// module's memory is over every export's size limit, and a non-text is unreadable JSON.
// evaluate_policy_json never fails; it reports such inputs inside its result instead.
const TOO_LARGE = {
  verify_security_state_proof_json: "state_proof_too_large",
  verify_room_admission_json: "admission_input_too_large",
  verify_direct_admission_json: "admission_input_too_large",
};
const policyResult = (code) =>
  JSON.stringify({ decision: "error", policyHash: "", diagnosticCodes: [code] });

const encoder = new TextEncoder();
const decoder = new TextDecoder("utf-8", { fatal: false });

// Binds an instantiated module; loadSecurityCore is the usual way in.
export function bindSecurityCore(module) {
  const alloc = module._moxary_alloc;
  const free = module._moxary_free;
  const answerData = module._moxary_answer_data;
  const answerSize = module._moxary_answer_size;
  const answerBoolean = module._moxary_answer_boolean;
  const answerRelease = module._moxary_answer_release;

  function call(name, entry, texts) {
    const pointers = [];
    try {
      const args = [];
      for (const text of texts) {
        if (typeof text !== "string") throw "invalid_json";
        // Most inputs are ASCII, whose UTF-8 is one byte per character: written straight into
        // the module's memory (encode() of a 7 MB room admission input took 13-30 ms under
        // Node, encodeInto 0.5 ms). Any other text takes the copy below, with the same bytes.
        const direct = alloc(text.length);
        if (direct !== 0) {
          const { read, written } = encoder.encodeInto(text, module.HEAPU8.subarray(direct, direct + text.length));
          if (read === text.length) {
            pointers.push(direct);
            args.push(direct, written);
            continue;
          }
          free(direct);
        }
        const bytes = encoder.encode(text);
        const pointer = alloc(bytes.length);
        // 0 means the module's memory could not grow; never copy to it, that would overwrite
        // the module's static data.
        if (pointer === 0) throw TOO_LARGE[name] ?? "limit_exceeded";
        pointers.push(pointer);
        module.HEAPU8.set(bytes, pointer);
        args.push(pointer, bytes.length);
      }
      const kind = entry(...args);
      // Read the heap only after the call: it may have grown (and been replaced) meanwhile.
      const view = () => module.HEAPU8.subarray(answerData(), answerData() + answerSize());
      switch (kind) {
        case BYTES:
          return new Uint8Array(view());
        case TEXT:
          return decoder.decode(view());
        case BOOLEAN:
          return answerBoolean() === 1;
        case NOTHING:
          return undefined;
        case ERROR:
          throw decoder.decode(view());
        default:
          throw "serialization_error";
      }
    } finally {
      answerRelease();
      for (const pointer of pointers) free(pointer);
    }
  }

  const core = {};
  for (const [name, inputs] of Object.entries(EXPORTS)) {
    const entry = module[`_moxary_${name}`];
    const run = (...texts) => call(name, entry, Array.from({ length: inputs }, (_, i) => texts[i]));
    core[name] =
      name === "evaluate_policy_json"
        ? (...texts) => {
            try {
              return run(...texts);
            } catch (code) {
              // A trap of the module throws an Error, not a code: the answer stays a result whose
              // one code is a string (a trap is memory the module could not get).
              if (typeof code !== "string") return policyResult("limit_exceeded");
              return policyResult(code === "invalid_json" ? "invalid_evaluation_request" : code);
            }
          }
        : run;
  }
  return Object.freeze(core);
}

let loading = null;

export function loadSecurityCore(options = {}) {
  if (loading === null) {
    loading = (async () => {
      let wasmBinary = options.wasmBinary;
      if (wasmBinary === undefined) {
        const response = await fetch(new URL("./security-core.wasm", import.meta.url));
        if (!response.ok) throw new Error(`security core: ${response.status} loading the module`);
        wasmBinary = new Uint8Array(await response.arrayBuffer());
      }
      const module = await createSecurityCoreModule({ wasmBinary });
      return bindSecurityCore(module);
    })();
    // A failed load may be retried.
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}
