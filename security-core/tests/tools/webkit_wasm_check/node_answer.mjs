// The module's answer to verify_room_admission_json(INPUT) under Node, as the page reports it.
//   node node_answer.mjs MODULE_DIR INPUT_JSON
import { readFile } from "node:fs/promises";
import { createHash } from "node:crypto";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [dir, input] = process.argv.slice(2).map((p) => path.resolve(p));
const { bindSecurityCore } = await import(pathToFileURL(path.join(dir, "index.js")).href);
const { default: create } = await import(pathToFileURL(path.join(dir, "security-core.mjs")).href);
const core = bindSecurityCore(await create({ wasmBinary: new Uint8Array(await readFile(path.join(dir, "security-core.wasm"))) }));
let answer;
try {
  answer = core.verify_room_admission_json(await readFile(input, "utf8"));
} catch (code) {
  answer = "error " + code;
}
if (typeof answer === "string") answer = new TextEncoder().encode(answer);
console.log("answer=" + createHash("sha256").update(answer).digest("hex"));
