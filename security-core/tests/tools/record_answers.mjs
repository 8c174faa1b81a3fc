// The WebAssembly module's answers to record_answers' cases, in the native tool's format (without
// the admission detail, which stays inside the module): the inputs go in as their exact bytes
// through the module's C ABI.
//   node record_answers.mjs MODULE_DIR CASES_FILE
import { createHash } from "node:crypto";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [moduleDir, casesFile] = process.argv.slice(2);
const { default: createSecurityCoreModule } = await import(
  pathToFileURL(path.join(path.resolve(moduleDir), "security-core.mjs")).href
);
const module = await createSecurityCoreModule({
  wasmBinary: new Uint8Array(await readFile(path.join(moduleDir, "security-core.wasm"))),
});
const digest = (bytes) => createHash("sha256").update(bytes).digest("base64url");

const lines = (await readFile(casesFile, "utf8")).split("\n").filter((line) => line.length > 0);
const out = [];
lines.forEach((line, index) => {
  const [, name, ...encoded] = line.split("\t");
  const args = [];
  const pointers = [];
  for (const text of encoded) {
    const bytes = Buffer.from(text, "base64url");
    const pointer = module._moxary_alloc(bytes.length);
    module.HEAPU8.set(bytes, pointer);
    pointers.push(pointer);
    args.push(pointer, bytes.length);
  }
  const kind = module[`_moxary_${name}`](...args);
  const data = Buffer.from(
    module.HEAPU8.subarray(module._moxary_answer_data(), module._moxary_answer_data() + module._moxary_answer_size()),
  );
  const boolean = module._moxary_answer_boolean();
  module._moxary_answer_release();
  for (const pointer of pointers) module._moxary_free(pointer);
  out.push([index, name, kind, data.length, kind === 0 ? data.toString("utf8") : digest(data), boolean].join("\t"));
});
process.stdout.write(out.join("\n") + "\n");
