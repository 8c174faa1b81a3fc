// Project Wycheproof's ECDSA P-256 / SHA-256 vectors (tests/data/wycheproof_p256_sha256.json)
// through the module's verify_signature_json. The module verifies signatures over canonical JSON,
// so only the cases whose message is its own canonical JSON can be asked (the numbers; not
// "Message" and the like); the native suite asks all of them. Each case goes with the key in both
// SEC1 forms, by the library's verification and, with the memo on, through the key's table (most
// cases share one key, which gets its table after a few verifications).
// Usage: node p256_wycheproof.wasm.test.mjs [directory of index.js, default client/security/wasm]
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { loadP256TestModule } from "./p256_wasm_module.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const plain = await loadP256TestModule();
const withMemo = await loadP256TestModule({ memo: true });
const table = JSON.parse(await readFile(path.join(here, "data/wycheproof_p256_sha256.json"), "utf8"));

function canonicalOf(text) {
  try {
    return Buffer.from(plain.canonicalize_json(text)).toString("latin1");
  } catch {
    return null;
  }
}

for (const [mode, core] of [["memo off", plain], ["memo and key tables on", withMemo]]) test(`Wycheproof cases over canonical messages get their answers with both key forms (${mode})`, () => {
  const asked = {};
  for (const [label, keyIndex, messageHex, signature, want] of table.cases) {
    const message = Buffer.from(messageHex, "hex").toString("latin1");
    if (canonicalOf(message) !== message) continue;
    const full = Buffer.from(table.keys[keyIndex], "base64url");
    const compressed = Buffer.concat([Buffer.from([0x02 | (full[64] & 1)]), full.subarray(1, 33)]);
    for (const key of [full, compressed]) {
      let got = "ok";
      try {
        core.verify_signature_json(JSON.stringify({ value: JSON.parse(message), publicKey: key.toString("base64url"), signature }));
      } catch (code) {
        got = code;
      }
      assert.equal(got, want, `${label} (${key.length}-byte key)`);
    }
    asked[want] = (asked[want] ?? 0) + 1;
  }
  // Most of the table applies, with every answer among it.
  assert.ok(Object.values(asked).reduce((a, b) => a + b, 0) >= 190, JSON.stringify(asked));
  assert.deepEqual(Object.keys(asked).sort(), ["invalid_signature", "ok", "signature_verification_failed"]);
});
