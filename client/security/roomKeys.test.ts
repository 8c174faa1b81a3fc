import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { base64UrlDecode, base64UrlEncode } from "./encoding";
import {
  checkKeyEnvelope,
  generateRoomKey,
  importVaultKey,
  KEY_ENVELOPE_TEXTS,
  keyScopeName,
  loadRoomKey,
  openKeyEnvelope,
  sealBox,
  sealKeyEnvelope,
  storeRoomKey,
  type ExpectedKeyEnvelope,
  type FetchedKeyEnvelope,
} from "./roomKeys";
import {
  currentVaultBackend,
  openSecureVault,
  resetIncompatibleSecureStorage,
  secureGet,
  secureListPrefix,
  VAULT_INDEX_KEY,
} from "./secureVault";

async function devicePair() {
  const pair = await crypto.subtle.generateKey({ name: "ECDH", namedCurve: "P-256" }, true, ["deriveBits"]);
  const publicKey = base64UrlEncode(new Uint8Array(await crypto.subtle.exportKey("raw", pair.publicKey)));
  return { privateKey: pair.privateKey, publicKey };
}

describe("keyScopeName", () => {
  it.each<[number, string]>([
    [1, "room-1"],
    [2, "room-1:v2"],
    [12, "room-1:v12"],
  ])("version %i → %s", (version, want) => {
    expect(keyScopeName("room-1", version)).toBe(want);
  });
});

describe("stored room keys", () => {
  const vaultKey = new Uint8Array(32).fill(7);

  beforeEach(async () => {
    await openSecureVault("alice@example.com", "pw");
  });
  afterEach(async () => {
    await resetIncompatibleSecureStorage();
  });

  it("keeps each key version of a room in its own entry", async () => {
    const v1 = generateRoomKey();
    const v2 = generateRoomKey();
    await Promise.all([storeRoomKey("r", v1, vaultKey), storeRoomKey("r", v2, vaultKey, 2)]);
    expect(await loadRoomKey("r", vaultKey)).toEqual(v1);
    expect(await loadRoomKey("r", vaultKey, 2)).toEqual(v2);
    expect((await secureListPrefix("moxary.room-key.v1.")).map(([k]) => k).sort()).toEqual([
      "moxary.room-key.v1.r",
      "moxary.room-key.v1.r:v2",
    ]);
    expect(await loadRoomKey("r", vaultKey, 3)).toBeUndefined();
  });

  const sealedKeyOf = async (length: number) =>
    JSON.stringify(await sealBox(await importVaultKey(vaultKey), new Uint8Array(length).fill(1), "r"));

  it.each<[string, (v1: string, v2: string) => string | Promise<string>]>([
    ["not JSON", () => "{broken"],
    ["a sealed 16-byte key", () => sealedKeyOf(16)],
    ["a sealed 31-byte key", () => sealedKeyOf(31)],
    ["a sealed 33-byte key", () => sealedKeyOf(33)],
    ["undecodable base64", () => JSON.stringify({ nonce: "!!", ciphertext: "??" })],
    ["copied from another key version", (_v1, v2) => v2],
    ["changed ciphertext", (v1) => {
      const box = JSON.parse(v1);
      const bytes = base64UrlDecode(box.ciphertext);
      bytes[3]! ^= 0x80;
      return JSON.stringify({ ...box, ciphertext: base64UrlEncode(bytes) });
    }],
  ])("a record that is %s is removed on load and reads as missing", async (_name, damage) => {
    await storeRoomKey("r", generateRoomKey(), vaultKey);
    await storeRoomKey("r", generateRoomKey(), vaultKey, 2);
    const v1 = (await secureGet("moxary.room-key.v1.r"))!;
    const v2 = (await secureGet("moxary.room-key.v1.r:v2"))!;
    await currentVaultBackend().set("moxary.room-key.v1.r", await damage(v1, v2));

    expect(await loadRoomKey("r", vaultKey)).toBeUndefined();
    expect(await secureGet("moxary.room-key.v1.r")).toBeUndefined();
    expect(JSON.parse((await currentVaultBackend().get(VAULT_INDEX_KEY))!)).toEqual(["moxary.room-key.v1.r:v2"]);
    // The undamaged version stays.
    expect(await loadRoomKey("r", vaultKey, 2)).toBeDefined();
  });

  it("a record under another vault key is treated as damaged", async () => {
    await storeRoomKey("r", generateRoomKey(), vaultKey);
    expect(await loadRoomKey("r", new Uint8Array(32).fill(8))).toBeUndefined();
    expect(await secureGet("moxary.room-key.v1.r")).toBeUndefined();
  });
});

describe("key envelopes", () => {
  it("the recipient opens what the sender sealed; a device can seal to itself", async () => {
    const alice = await devicePair();
    const bob = await devicePair();
    const key = generateRoomKey();
    for (const version of [1, 2, 5]) {
      const envelope = await sealKeyEnvelope("room", key, alice.privateKey, bob.publicKey, version);
      expect(await openKeyEnvelope("room", envelope, bob.privateKey, alice.publicKey, version)).toEqual(key);
    }
    const toSelf = await sealKeyEnvelope("room", key, alice.privateKey, alice.publicKey);
    expect(await openKeyEnvelope("room", toSelf, alice.privateKey, alice.publicKey)).toEqual(key);
  });

  it.each<[string, { id: string; version: number; sender?: "mallory" }]>([
    ["v1 envelope read as v2", { id: "room", version: 2 }],
    ["another room", { id: "room-b", version: 1 }],
    ["another sender key", { id: "room", version: 1, sender: "mallory" }],
  ])("does not open as %s", async (_name, open) => {
    const alice = await devicePair();
    const bob = await devicePair();
    const mallory = await devicePair();
    const envelope = await sealKeyEnvelope("room", generateRoomKey(), alice.privateKey, bob.publicKey, 1);
    const senderKey = open.sender === "mallory" ? mallory.publicKey : alice.publicKey;
    await expect(openKeyEnvelope(open.id, envelope, bob.privateKey, senderKey, open.version)).rejects.toThrow();
  });

  // AES-GCM takes 16 and 24 bytes too; only a 32-byte room key may come out.
  it.each([16, 24, 31, 33, 64])("an envelope holding %i bytes does not open", async (length) => {
    const alice = await devicePair();
    const bob = await devicePair();
    const envelope = await sealKeyEnvelope("room", new Uint8Array(length).fill(9), alice.privateKey, bob.publicKey);
    await expect(openKeyEnvelope("room", envelope, bob.privateKey, alice.publicKey)).rejects.toMatchObject({
      name: "OperationError",
    });
  });

  it.each<[string, (point: Uint8Array) => Uint8Array]>([
    ["the compressed form of the right key", (point) => {
      const compressed = point.slice(0, 33);
      compressed[0] = 0x02 | (point[64]! & 1);
      return compressed;
    }],
    ["the right point with another leading byte", (point) => Uint8Array.of(0x06, ...point.slice(1))],
    ["the right point with one byte more", (point) => Uint8Array.of(...point, 0)],
  ])("a sender key given as %s is refused", async (_name, reshape) => {
    const alice = await devicePair();
    const bob = await devicePair();
    const envelope = await sealKeyEnvelope("room", generateRoomKey(), alice.privateKey, bob.publicKey);
    const sender = base64UrlEncode(reshape(base64UrlDecode(alice.publicKey)));
    await expect(openKeyEnvelope("room", envelope, bob.privateKey, sender)).rejects.toMatchObject({ name: "OperationError" });
    await expect(sealKeyEnvelope("room", generateRoomKey(), bob.privateKey, sender)).rejects.toMatchObject({
      name: "OperationError",
    });
  });

  it("a v2 envelope does not open as v3 (info v2 but another scope)", async () => {
    const alice = await devicePair();
    const bob = await devicePair();
    const envelope = await sealKeyEnvelope("room", generateRoomKey(), alice.privateKey, bob.publicKey, 2);
    await expect(openKeyEnvelope("room", envelope, bob.privateKey, alice.publicKey, 3)).rejects.toThrow();
    await expect(openKeyEnvelope("room", envelope, bob.privateKey, alice.publicKey, 1)).rejects.toThrow();
  });
});

describe("checkKeyEnvelope", () => {
  const SENDER_KEY = "B".repeat(87);
  const authorized = [
    { deviceId: "dev-other", encryptionPublicKey: "C".repeat(87) },
    { deviceId: "dev-sender", encryptionPublicKey: SENDER_KEY },
  ];
  const room: ExpectedKeyEnvelope = {
    resourceKind: "room",
    resourceId: "room-1",
    recipientDeviceId: "dev-me",
    keyVersion: 2,
  };
  const direct: ExpectedKeyEnvelope = { resourceKind: "direct", resourceId: "conv-1", recipientDeviceId: "dev-me" };
  const base = {
    recipientDeviceId: "dev-me",
    senderDeviceId: "dev-sender",
    senderEncryptionPublicKey: SENDER_KEY,
    nonce: "n",
    ciphertext: "c",
  };
  const roomEnvelope: FetchedKeyEnvelope = { ...base, roomId: "room-1", keyVersion: 2 };
  const directEnvelope: FetchedKeyEnvelope = { ...base, conversationId: "conv-1" };

  it.each<[string, ExpectedKeyEnvelope, FetchedKeyEnvelope]>([
    ["room envelope", room, roomEnvelope],
    ["direct envelope", direct, directEnvelope],
  ])("accepts a matching %s and answers the decision's sender key", (_name, expected, envelope) => {
    expect(checkKeyEnvelope(expected, envelope, authorized)).toBe(SENDER_KEY);
  });

  const mismatches: Array<[string, ExpectedKeyEnvelope, FetchedKeyEnvelope]> = [
    ["room id differs", room, { ...roomEnvelope, roomId: "room-2" }],
    ["key version differs", room, { ...roomEnvelope, keyVersion: 1 }],
    ["key version missing", room, { ...base, roomId: "room-1" }],
    ["room envelope with conversationId null", room, { ...roomEnvelope, conversationId: null }],
    ["another recipient", room, { ...roomEnvelope, recipientDeviceId: "dev-other" }],
    ["direct id differs", direct, { ...directEnvelope, conversationId: "conv-2" }],
    ["direct envelope with keyVersion", direct, { ...directEnvelope, keyVersion: 1 }],
    ["direct envelope with keyVersion null", direct, { ...directEnvelope, keyVersion: null }],
    ["direct envelope with roomId", direct, { ...directEnvelope, roomId: "conv-1" }],
    ["room envelope for a direct request", direct, roomEnvelope],
    ["room request without expected version", { ...room, keyVersion: undefined }, { ...base, roomId: "room-1" }],
  ];
  it.each(mismatches)("refuses when %s", (_name, expected, envelope) => {
    expect(() => checkKeyEnvelope(expected, envelope, authorized)).toThrow(KEY_ENVELOPE_TEXTS.mismatch);
  });

  it.each<[string, FetchedKeyEnvelope]>([
    ["sender not authorised", { ...roomEnvelope, senderDeviceId: "dev-stranger" }],
    ["authorised sender with a substituted key", { ...roomEnvelope, senderEncryptionPublicKey: "D".repeat(87) }],
  ])("refuses when %s", (_name, envelope) => {
    expect(() => checkKeyEnvelope(room, envelope, authorized)).toThrow(KEY_ENVELOPE_TEXTS.unboundSender);
  });
});
