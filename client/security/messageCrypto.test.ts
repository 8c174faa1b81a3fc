import { describe, expect, it } from "vitest";
import { base64UrlDecode, base64UrlEncode } from "./encoding";
import {
  decryptMessageBody,
  directMessageSigningInput,
  encryptMessageBody,
  roomMessageSigningInput,
  safetyNumber,
  signBytes,
  type SafetyNumberDevice,
} from "./messageCrypto";
import { generateRoomKey } from "./roomKeys";

const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);

describe("message bodies", () => {
  it("decrypt only under the room, key version and key they were made for", async () => {
    const key = generateRoomKey();
    const body = await encryptMessageBody("room-r", key, "hej ✓ 🌍");
    expect(await decryptMessageBody("room-r", key, body)).toBe("hej ✓ 🌍");

    const changed = base64UrlDecode(body.ciphertext);
    changed[0]! ^= 1;
    // Each attempt starts only once the previous one's rejection is handled: a
    // promise that rejects before anyone listens is an unhandled rejection,
    // which fails the whole run.
    const attempts: Array<[string, () => Promise<string>]> = [
      ["key version 2", () => decryptMessageBody("room-r", key, body, 2)],
      ["another room, same key", () => decryptMessageBody("room-s", key, body)],
      ["another key", () => decryptMessageBody("room-r", generateRoomKey(), body)],
      ["changed ciphertext", () => decryptMessageBody("room-r", key, { ...body, ciphertext: base64UrlEncode(changed) })],
    ];
    for (const [name, attempt] of attempts) await expect(attempt(), name).rejects.toThrow();
  });

  it("uses a fresh nonce per message", async () => {
    const key = generateRoomKey();
    const a = await encryptMessageBody("r", key, "same");
    const b = await encryptMessageBody("r", key, "same");
    expect(a.nonce).not.toBe(b.nonce);
    expect(base64UrlDecode(a.nonce)).toHaveLength(12);
  });
});

describe("signing inputs", () => {
  it("a room message signs seven lines with the key version third", () => {
    const input = roomMessageSigningInput("room-r", 12, "evt", "2025-01-02T03:04:05.678Z", "NONCE", "CT");
    expect(text(input)).toBe("moxary-message-v2\nroom-r\n12\nevt\n2025-01-02T03:04:05.678Z\nNONCE\nCT");
  });

  it("a direct message signs six lines and no key version", () => {
    const input = directMessageSigningInput("conv", "evt", "2025-01-02T03:04:05.678Z", "NONCE", "CT");
    expect(text(input)).toBe("moxary-message-v1\nconv\nevt\n2025-01-02T03:04:05.678Z\nNONCE\nCT");
  });

  it("signs the bytes themselves as raw r‖s that verify under the public key", async () => {
    const pair = await crypto.subtle.generateKey({ name: "ECDSA", namedCurve: "P-256" }, false, ["sign", "verify"]);
    const input = directMessageSigningInput("conv", "evt", "t", "n", "c");
    const signature = await signBytes(pair.privateKey, input);
    expect(signature).toHaveLength(86);
    const ok = (data: Uint8Array<ArrayBuffer>) =>
      crypto.subtle.verify({ name: "ECDSA", hash: "SHA-256" }, pair.publicKey, base64UrlDecode(signature), data);
    expect(await ok(input)).toBe(true);
    expect(await ok(directMessageSigningInput("conv", "evt2", "t", "n", "c"))).toBe(false);
  });
});

describe("safety number", () => {
  const devices: SafetyNumberDevice[] = [
    { accountId: "acc-b", deviceId: "d2", encryptionPublicKey: "E2", signingPublicKey: "S2" },
    { accountId: "acc-a", deviceId: "d1", encryptionPublicKey: "E1", signingPublicKey: "S1" },
    { accountId: "acc-a", deviceId: "d3", encryptionPublicKey: "E3", signingPublicKey: "S3" },
  ];

  it("is nine groups of five digits and ignores the order of the devices", async () => {
    const number = await safetyNumber("conv", devices);
    expect(number).toMatch(/^\d{5}( \d{5}){8}$/);
    expect(await safetyNumber("conv", [...devices].reverse())).toBe(number);
  });

  it("matches the digest of the sorted device lines", async () => {
    const joined = "conv|acc-a:d1:E1:S1|acc-a:d3:E3:S3|acc-b:d2:E2:S2";
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(joined)));
    const digits = [...digest.slice(0, 15)].map((b) => String(b).padStart(3, "0")).join("");
    expect((await safetyNumber("conv", devices)).replace(/ /g, "")).toBe(digits);
  });

  it.each<[string, SafetyNumberDevice[]]>([
    ["a device added", [...devices, { accountId: "acc-c", deviceId: "d4", encryptionPublicKey: "E4", signingPublicKey: "S4" }]],
    ["a device removed", devices.slice(1)],
    ["one key changed", [{ ...devices[0]!, signingPublicKey: "S9" }, ...devices.slice(1)]],
  ])("changes with %s", async (_name, changed) => {
    expect(await safetyNumber("conv", changed)).not.toBe(await safetyNumber("conv", devices));
  });
});
