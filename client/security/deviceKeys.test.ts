import { afterEach, describe, expect, it } from "vitest";
import {
  DEVICE_KEY_TEXTS,
  ensureIdentityKey,
  forgetLocalDeviceKeys,
  generateDeviceKeys,
  openDeviceVaultRecord,
  persistPreparedDevice,
  prepareDeviceKeys,
  prepareQrPairedDeviceKeys,
  sealDeviceVaultRecord,
  type DeviceKeys,
  type DeviceVaultRecord,
} from "./deviceKeys";
import { base64UrlDecode, base64UrlEncode, randomBytes, utf8Encode } from "./encoding";
import { derivePasswordKey } from "./passwordKey";
import {
  closeSecureVault,
  currentVaultBackend,
  openSecureVault,
  resetIncompatibleSecureStorage,
  secureGet,
  VAULT_INDEX_KEY,
} from "./secureVault";

// The memory vault stands in here: no host bridge and no IndexedDB in this environment.
afterEach(async () => {
  await resetIncompatibleSecureStorage();
});

async function verify(publicKey: string, signature: ArrayBuffer, data: Uint8Array<ArrayBuffer>) {
  const key = await crypto.subtle.importKey(
    "raw",
    base64UrlDecode(publicKey),
    { name: "ECDSA", namedCurve: "P-256" },
    false,
    ["verify"],
  );
  return crypto.subtle.verify({ name: "ECDSA", hash: "SHA-256" }, key, signature, data);
}

async function signsFor(privateKey: CryptoKey, publicKey: string): Promise<boolean> {
  const data = new TextEncoder().encode("probe");
  const signature = await crypto.subtle.sign({ name: "ECDSA", hash: "SHA-256" }, privateKey, data);
  return verify(publicKey, signature, data);
}

function flipByte(text: string): string {
  const bytes = base64UrlDecode(text);
  bytes[0]! ^= 0x01;
  return base64UrlEncode(bytes);
}

describe("device vault record", () => {
  it("opens with its password into working keys that can be sealed again", async () => {
    const { keys, record } = await generateDeviceKeys("pw", true);
    const opened = await openDeviceVaultRecord("pw", record);

    expect(opened.vaultKey).toEqual(keys.vaultKey);
    expect(await signsFor(opened.signingPrivateKey, record.signingPublicKey)).toBe(true);
    expect(await signsFor(opened.identitySigningPrivateKey!, record.identitySigningPublicKey!)).toBe(true);
    // The opened encryption key agrees with the generated one.
    const peer = await crypto.subtle.generateKey({ name: "ECDH", namedCurve: "P-256" }, false, ["deriveBits"]);
    const derive = (k: CryptoKey) =>
      crypto.subtle.deriveBits({ name: "ECDH", public: peer.publicKey }, k, 256);
    expect(new Uint8Array(await derive(opened.encryptionPrivateKey))).toEqual(
      new Uint8Array(await derive(keys.encryptionPrivateKey)),
    );
    // Read keys can be exported again for a reseal.
    const resealed = await sealDeviceVaultRecord("new pw", opened);
    expect((await openDeviceVaultRecord("new pw", resealed)).identityGeneration).toBe(1);
  });

  it("keeps the stored member order and leaves identity members out when there is no identity key", async () => {
    const { record } = await generateDeviceKeys("pw");
    expect(Object.keys(JSON.parse(JSON.stringify(record)))).toEqual([
      "salt",
      "nonce",
      "ciphertext",
      "encryptionPublicKey",
      "signingPublicKey",
    ]);
    expect(record.encryptionPublicKey).toHaveLength(87);
    expect(base64UrlDecode(record.signingPublicKey)[0]).toBe(0x04);
    const { record: withIdentity } = await generateDeviceKeys("pw", true);
    expect(Object.keys(withIdentity).slice(5)).toEqual(["identitySigningPublicKey", "identityGeneration"]);
    expect(withIdentity.identityGeneration).toBe(1);
  });

  it("seals the private keys only inside the ciphertext", async () => {
    const { keys, record } = await generateDeviceKeys("pw");
    const pkcs8 = base64UrlEncode(new Uint8Array(await crypto.subtle.exportKey("pkcs8", keys.signingPrivateKey)));
    expect(JSON.stringify(record)).not.toContain(pkcs8.slice(10, 40));
    expect(JSON.stringify(record)).not.toContain(base64UrlEncode(keys.vaultKey));
  });

  it("refuses a wrong password or a one-byte change of salt, nonce or ciphertext", async () => {
    const { record } = await generateDeviceKeys("pw");
    const cases: Array<[string, string, DeviceVaultRecord]> = [
      ["wrong password", "pw2", record],
      ["salt", "pw", { ...record, salt: flipByte(record.salt) }],
      ["nonce", "pw", { ...record, nonce: flipByte(record.nonce) }],
      ["ciphertext", "pw", { ...record, ciphertext: flipByte(record.ciphertext) }],
    ];
    for (const [name, password, damaged] of cases) {
      await expect(openDeviceVaultRecord(password, damaged), name).rejects.toThrow(DEVICE_KEY_TEXTS.wrongPassword);
    }
  });
});

describe("sealed content that is not what this client writes", () => {
  /** A record around the given content, sealed exactly as a real one. */
  async function sealContent(password: string, content: unknown, like: DeviceVaultRecord): Promise<DeviceVaultRecord> {
    const salt = randomBytes(16);
    const nonce = randomBytes(12);
    const key = await derivePasswordKey(password, salt);
    const ciphertext = await crypto.subtle.encrypt(
      { name: "AES-GCM", iv: nonce, additionalData: utf8Encode("moxary-device-vault-v1") },
      key,
      utf8Encode(JSON.stringify(content)),
    );
    return { ...like, salt: base64UrlEncode(salt), nonce: base64UrlEncode(nonce), ciphertext: base64UrlEncode(new Uint8Array(ciphertext)) };
  }

  it.each<[string, (content: Record<string, unknown>) => unknown]>([
    ["a null identity key", (c) => ({ ...c, identitySigningPrivateKey: null })],
    ["an identity key that is a number", (c) => ({ ...c, identitySigningPrivateKey: 7 })],
    ["no encryption key", ({ encryptionPrivateKey: _, ...rest }) => rest],
    ["a null vault key", (c) => ({ ...c, vaultKey: null })],
    ["null instead of a record", () => null],
  ])("fails as a key import with %s, never with a TypeError", async (_name, change) => {
    const { keys, record } = await generateDeviceKeys("pw", true);
    const pkcs8 = async (key: CryptoKey) => base64UrlEncode(new Uint8Array(await crypto.subtle.exportKey("pkcs8", key)));
    const content = {
      encryptionPrivateKey: await pkcs8(keys.encryptionPrivateKey),
      signingPrivateKey: await pkcs8(keys.signingPrivateKey),
      vaultKey: base64UrlEncode(keys.vaultKey),
      identitySigningPrivateKey: await pkcs8(keys.identitySigningPrivateKey!),
    };
    // The unchanged content opens: the helper seals like the client does.
    expect((await openDeviceVaultRecord("pw", await sealContent("pw", content, record))).identityGeneration).toBe(1);
    const failure = await openDeviceVaultRecord("pw", await sealContent("pw", change(content), record)).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(DOMException);
    expect(failure).toMatchObject({ name: "DataError" });
  });
});

describe("device preparation", () => {
  it("makes unstored keys for a new account, stores them on persist and loads them afterwards", async () => {
    const first = await prepareDeviceKeys(" Alice@Example.com ", "pw", true);
    expect(first.isNew).toBe(true);
    expect(first.storageKey).toBe("moxary.device.v1.alice@example.com");
    expect(first.keys.identityGeneration).toBe(1);
    expect(await secureGet(first.storageKey)).toBeUndefined();

    await persistPreparedDevice(first);
    await closeSecureVault();

    const again = await prepareDeviceKeys("alice@example.com", "pw");
    expect(again.isNew).toBe(false);
    expect(again.storageKey).toBe(first.storageKey);
    expect(again.record).toEqual(first.record);
    expect(again.keys.signingPublicKey).toBe(first.keys.signingPublicKey);
  });

  it("refuses the wrong password for a stored record (the memory vault itself takes any password)", async () => {
    await persistPreparedDevice(await prepareDeviceKeys("alice@example.com", "pw"));
    await closeSecureVault();
    await expect(prepareDeviceKeys("alice@example.com", "nope")).rejects.toThrow(DEVICE_KEY_TEXTS.wrongPassword);
  });

  it("QR pairing refuses a vault that already holds the account's record and leaves it as it was", async () => {
    const stored = await prepareDeviceKeys("alice@example.com", "pw");
    await persistPreparedDevice(stored);
    const before = await secureGet(stored.storageKey);

    const generated = await generateDeviceKeys("passphrase");
    await expect(prepareQrPairedDeviceKeys("ALICE@example.com", "passphrase", generated)).rejects.toThrow(
      DEVICE_KEY_TEXTS.alreadyPaired,
    );
    expect(await secureGet(stored.storageKey)).toBe(before);
  });

  it("QR pairing takes the generated keys into an empty vault as new", async () => {
    const generated = await generateDeviceKeys("passphrase");
    const prepared = await prepareQrPairedDeviceKeys("bob@example.com", "passphrase", generated);
    expect(prepared).toMatchObject({ isNew: true, storageKey: "moxary.device.v1.bob@example.com" });
    expect(prepared.record).toBe(generated.record);
  });

  it("adds an identity key only when missing, resealing the same device keys", async () => {
    const prepared = await prepareDeviceKeys("alice@example.com", "pw");
    await persistPreparedDevice(prepared);
    const stored = { ...prepared, isNew: false };

    const upgraded = await ensureIdentityKey(stored, "pw");
    expect(upgraded.isNew).toBe(true);
    expect(upgraded.keys.identityGeneration).toBe(1);
    expect(upgraded.record.signingPublicKey).toBe(prepared.record.signingPublicKey);
    const reopened: DeviceKeys = await openDeviceVaultRecord("pw", upgraded.record);
    expect(await signsFor(reopened.identitySigningPrivateKey!, upgraded.record.identitySigningPublicKey!)).toBe(true);

    expect(await ensureIdentityKey({ ...upgraded, isNew: false }, "pw")).toEqual({ ...upgraded, isNew: false });
  });

  it("persisting a known device with nothing recovered writes nothing", async () => {
    const prepared = await prepareDeviceKeys("alice@example.com", "pw");
    await persistPreparedDevice({ ...prepared, isNew: false });
    expect(await currentVaultBackend().get(VAULT_INDEX_KEY)).toBeUndefined();
  });

  it("persists recovered room-key records in order and skips other entries", async () => {
    const prepared = await prepareDeviceKeys("alice@example.com", "pw");
    await persistPreparedDevice({
      ...prepared,
      recoveredRoomRecords: {
        "moxary.room-key.v1.r2": "two",
        "moxary.device.v1.mallory@example.com": "not a room key",
        "moxary.room-key.v1.r1:v2": "one",
      },
    });
    expect(JSON.parse((await currentVaultBackend().get(VAULT_INDEX_KEY))!)).toEqual([
      "moxary.device.v1.alice@example.com",
      "moxary.room-key.v1.r2",
      "moxary.room-key.v1.r1:v2",
    ]);
    expect(await secureGet("moxary.device.v1.mallory@example.com")).toBeUndefined();
  });

  it("forgetting the device keys removes the account's whole vault", async () => {
    await persistPreparedDevice(await prepareDeviceKeys("alice@example.com", "pw"));
    await forgetLocalDeviceKeys("Alice@example.com");
    await openSecureVault("alice@example.com", "pw");
    expect(await currentVaultBackend().get(VAULT_INDEX_KEY)).toBeUndefined();
    expect(await secureGet("moxary.device.v1.alice@example.com")).toBeUndefined();
  });
});
