import { describe, expect, it } from "vitest";
import { decodeEventPayload, encodeEventPayload } from "../engine/eventPayload";
import { importSigningPublicKey, signPayloadText, splitSignedPayload, verifySenderSignature } from "./messageSender";
import { base64UrlEncode } from "./encoding";

async function signingPair() {
  const pair = await crypto.subtle.generateKey({ name: "ECDSA", namedCurve: "P-256" }, true, ["sign", "verify"]);
  const publicKey = base64UrlEncode(new Uint8Array(await crypto.subtle.exportKey("raw", pair.publicKey)));
  return { privateKey: pair.privateKey, verifyKey: await importSigningPublicKey(publicKey) };
}

const sender = { accountId: "a1", deviceId: "d1", roomId: "r1", keyVersion: 1, clientEventId: "e1", createdAt: "2030-01-01T00:00:00.000Z" };
const payloadText = encodeEventPayload({ kind: "message", text: "Meet at the north pier ✓", sender });

describe("the sender signature inside a payload", () => {
  it("is the record's last member; cut off, it gives back the signed text, which verifies", async () => {
    const { privateKey, verifyKey } = await signingPair();
    const plaintext = await signPayloadText(privateKey, payloadText);
    expect(plaintext.startsWith(payloadText.slice(0, -1))).toBe(true);
    expect(Object.keys(JSON.parse(plaintext)).at(-1)).toBe("senderSignature");
    const signed = splitSignedPayload(plaintext)!;
    expect(signed.signedText).toBe(payloadText);
    expect(await verifySenderSignature(verifyKey, signed)).toBe(true);
    // A reader that does not know the member reads the same payload from the whole plaintext.
    expect(decodeEventPayload(plaintext)).toEqual(decodeEventPayload(signed.signedText));
  });

  it.each([
    ["another text", (t: string) => t.replace("north", "south")],
    ["another account in the statement", (t: string) => t.replace('"accountId":"a1"', '"accountId":"a2"')],
    ["another client event id", (t: string) => t.replace('"clientEventId":"e1"', '"clientEventId":"e2"')],
    ["white space added", (t: string) => t.replace('"kind":', '"kind": ')],
  ])("does not hold for %s", async (_name, change) => {
    const { privateKey, verifyKey } = await signingPair();
    const signed = splitSignedPayload(await signPayloadText(privateKey, payloadText))!;
    expect(await verifySenderSignature(verifyKey, { ...signed, signedText: change(signed.signedText) })).toBe(false);
  });

  it("does not hold under another device's key, nor as a signature of other bytes", async () => {
    const [writer, other] = [await signingPair(), await signingPair()];
    const signed = splitSignedPayload(await signPayloadText(writer.privateKey, payloadText))!;
    expect(await verifySenderSignature(other.verifyKey, signed)).toBe(false);
    const flipped = (signed.signature[0] === "A" ? "B" : "A") + signed.signature.slice(1);
    expect(await verifySenderSignature(writer.verifyKey, { ...signed, signature: flipped })).toBe(false);
  });

  const signature = "s".repeat(86);
  it.each([
    ["no signature member", payloadText],
    ["a signature of 85 characters", payloadText.replace(/}$/, `,"senderSignature":"${"s".repeat(85)}"}`)],
    ["a signature outside the base64url alphabet", payloadText.replace(/}$/, `,"senderSignature":"${"+".repeat(86)}"}`)],
    ["a member after the signature", payloadText.replace(/}$/, `,"senderSignature":"${signature}","x":1}`)],
    ["white space after the record", payloadText.replace(/}$/, `,"senderSignature":"${signature}"} `)],
    ["the signature as the only member", `{"senderSignature":"${signature}"}`],
  ])("is not found with %s", (_name, plaintext) => {
    expect(splitSignedPayload(plaintext)).toBeUndefined();
  });

  it("is only made over a record with members", async () => {
    const { privateKey } = await signingPair();
    for (const text of ["{}", "plain words", '["list"]']) await expect(signPayloadText(privateKey, text)).rejects.toThrow();
  });
});
