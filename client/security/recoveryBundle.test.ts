import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { deviceRecordKey, generateDeviceKeys, openDeviceVaultRecord, type DeviceKeys } from "./deviceKeys";
import { base64UrlDecode, base64UrlEncode, randomBytes, utf8Encode } from "./encoding";
import { derivePasswordKey } from "./passwordKey";
import {
  createRecoveryBundle,
  inspectRecoveryBundle,
  openRecoveryBundle,
  RECOVERY_BUNDLE_TEXTS as T,
  restoreFromRecoveryBundle,
} from "./recoveryBundle";
import { generateRoomKey, loadRoomKey, sealBox, storeRoomKey } from "./roomKeys";
import { openSecureVault, resetIncompatibleSecureStorage, secureGet, secureSet } from "./secureVault";

// Without a host bridge or IndexedDB the vault is the memory back end.

const PASSPHRASE = "sixteen chars ok";
const ECDSA_SHA256 = { name: "ECDSA", hash: "SHA-256" };

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Json = Record<string, any>;

let authority: DeviceKeys;
let roomKey: Uint8Array<ArrayBuffer>;
let bundleText: string;

async function identityPublicKey(): Promise<string> {
  const pair = await crypto.subtle.generateKey({ name: "ECDSA", namedCurve: "P-256" }, true, ["sign"]);
  return base64UrlEncode(new Uint8Array(await crypto.subtle.exportKey("raw", pair.publicKey)));
}

/**
 * Seals authority content the way a bundle does, to forge bundles whose
 * content is wrong. A text is sealed as it stands, anything else as JSON.
 */
async function sealAuthority(content: unknown, passphrase = PASSPHRASE): Promise<Json> {
  const salt = randomBytes(16);
  const box = await sealBox(
    await derivePasswordKey(passphrase, salt),
    utf8Encode(typeof content === "string" ? content : JSON.stringify(content)),
    "moxary-recovery-authority-v1",
  );
  return { salt: base64UrlEncode(salt), ...box };
}

async function pkcs8(key: CryptoKey): Promise<string> {
  return base64UrlEncode(new Uint8Array(await crypto.subtle.exportKey("pkcs8", key)));
}

beforeAll(async () => {
  authority = (await generateDeviceKeys("pw", true)).keys;
  roomKey = generateRoomKey();
  await openSecureVault("owner@example.com", "pw");
  await storeRoomKey("room-1", roomKey, authority.vaultKey, 1);
  await storeRoomKey("room-1", generateRoomKey(), authority.vaultKey, 2);
  bundleText = await createRecoveryBundle(authority, PASSPHRASE);
  await resetIncompatibleSecureStorage();
});

afterEach(async () => {
  await resetIncompatibleSecureStorage();
});

describe("createRecoveryBundle", () => {
  it("writes version 3 with two-blank indentation, the members in order and no final line feed", () => {
    const lines = bundleText.split("\n");
    expect(lines[0]).toBe("{");
    expect(lines[1]).toBe('  "version": 3,');
    expect(bundleText.endsWith("}")).toBe(true);
    const bundle = JSON.parse(bundleText) as Json;
    expect(Object.keys(bundle)).toEqual([
      "version",
      "createdAt",
      "passwordProtected",
      "protectedRecoveryAuthority",
      "roomKeyRecords",
    ]);
    expect(bundle.createdAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(bundle.passwordProtected).toBe(true);
    const a = bundle.protectedRecoveryAuthority;
    expect(Object.keys(a)).toEqual(["salt", "nonce", "ciphertext", "identitySigningPublicKey", "identityGeneration"]);
    expect([base64UrlDecode(a.salt).length, base64UrlDecode(a.nonce).length]).toEqual([16, 12]);
    expect(a.identitySigningPublicKey).toBe(authority.identitySigningPublicKey);
    expect(a.identityGeneration).toBe(1);
    expect(Object.keys(bundle.roomKeyRecords)).toEqual(["moxary.room-key.v1.room-1", "moxary.room-key.v1.room-1:v2"]);
  });

  it.each([
    ["15 characters", "x".repeat(15), T.shortPassphrase],
    ["one character", "x", T.shortPassphrase],
  ])("refuses a passphrase of %s", async (_name, passphrase, want) => {
    await openSecureVault("owner@example.com", "pw");
    await expect(createRecoveryBundle(authority, passphrase)).rejects.toThrow(want);
  });

  it("refuses a device without the recovery authority", async () => {
    const plain = (await generateDeviceKeys("pw")).keys;
    await openSecureVault("owner@example.com", "pw");
    await expect(createRecoveryBundle(plain, PASSPHRASE)).rejects.toThrow(T.notAuthority);
    const withoutGeneration = { ...authority, identityGeneration: undefined };
    await expect(createRecoveryBundle(withoutGeneration, PASSPHRASE)).rejects.toThrow(T.notAuthority);
  });

  // Keys opened from a stored record carry its outer members as stored.
  it.each<[string, Partial<Record<keyof DeviceKeys, unknown>>]>([
    ["a null identity generation", { identityGeneration: null }],
    ["identity generation 0", { identityGeneration: 0 }],
    ["an identity generation in text", { identityGeneration: "1" }],
    ["a null identity public key", { identitySigningPublicKey: null }],
  ])("refuses up front keys with %s, before anything is written", async (_name, change) => {
    await openSecureVault("owner@example.com", "pw");
    await expect(createRecoveryBundle({ ...authority, ...change } as DeviceKeys, PASSPHRASE)).rejects.toThrow(T.notAuthority);
  });

  it("seals an empty passphrase the same way, marked unprotected, and opens with the empty text", async () => {
    await openSecureVault("owner@example.com", "pw");
    const text = await createRecoveryBundle(authority, "");
    expect(JSON.parse(text).passwordProtected).toBe(false);
    const summary = await inspectRecoveryBundle(text, "", authority.identitySigningPublicKey!);
    expect(summary.passwordProtected).toBe(false);
    await expect(openRecoveryBundle(text, PASSPHRASE)).rejects.toThrow(T.wrongPassphrase);
  });
});

describe("openRecoveryBundle and inspectRecoveryBundle", () => {
  it("give back the identity key, which signs for the stated public key, and the vault key", async () => {
    const opened = await openRecoveryBundle(bundleText, PASSPHRASE, authority.identitySigningPublicKey, true);
    expect(base64UrlEncode(opened.vaultKey)).toBe(base64UrlEncode(authority.vaultKey));
    const probe = utf8Encode("probe");
    const signature = await crypto.subtle.sign(ECDSA_SHA256, opened.identitySigningPrivateKey, probe);
    const publicKey = await crypto.subtle.importKey(
      "raw",
      base64UrlDecode(authority.identitySigningPublicKey!),
      { name: "ECDSA", namedCurve: "P-256" },
      false,
      ["verify"],
    );
    expect(await crypto.subtle.verify(ECDSA_SHA256, publicKey, signature, probe)).toBe(true);
    expect(await inspectRecoveryBundle(bundleText, PASSPHRASE, authority.identitySigningPublicKey!)).toEqual({
      createdAt: JSON.parse(bundleText).createdAt,
      passwordProtected: true,
      identityGeneration: 1,
      identitySigningPublicKey: authority.identitySigningPublicKey,
      roomKeyRecordCount: 2,
    });
  });

  it("counts a bundle that does not say whether it is protected as protected", async () => {
    const bundle = JSON.parse(bundleText) as Json;
    delete bundle.passwordProtected;
    const summary = await inspectRecoveryBundle(JSON.stringify(bundle), PASSPHRASE, authority.identitySigningPublicKey!);
    expect(summary.passwordProtected).toBe(true);
  });

  interface Case {
    name: string;
    forge: (bundle: Json) => Promise<Json | string> | Json | string;
    passphrase?: string;
    /** The expected identity key; the authority's when left out. */
    expected?: () => Promise<string | undefined>;
    checkRoomKeys?: boolean;
    want: string;
  }

  const records = (count: number, length = 10): Record<string, string> =>
    Object.fromEntries(Array.from({ length: count }, (_, i) => [`moxary.room-key.v1.r${i}`, "x".repeat(length)]));

  // Each forge breaks one thing of a valid bundle; some break two, to show which check comes first.
  const cases: Case[] = [
    { name: "text that is not JSON", forge: () => "{ version: 3", want: T.notJson },
    { name: "a JSON array", forge: () => "[]", want: T.unsupported },
    { name: "version 2", forge: (b) => ({ ...b, version: 2 }), want: T.unsupported },
    { name: "version \"3\"", forge: (b) => ({ ...b, version: "3" }), want: T.unsupported },
    { name: "no authority", forge: ({ protectedRecoveryAuthority: _, ...b }) => b, want: T.unsupported },
    { name: "no room-key records", forge: ({ roomKeyRecords: _, ...b }) => b, want: T.unsupported },
    { name: "createdAt not a date-time", forge: (b) => ({ ...b, createdAt: "yesterday" }), want: T.unsupported },
    { name: "createdAt on 30 February", forge: (b) => ({ ...b, createdAt: "2025-02-30T10:00:00Z" }), want: T.unsupported },
    { name: "identity key not text", forge: (b) => ({ ...b, protectedRecoveryAuthority: { ...b.protectedRecoveryAuthority, identitySigningPublicKey: 7 } }), want: T.unsupported },
    { name: "identity generation 0", forge: (b) => ({ ...b, protectedRecoveryAuthority: { ...b.protectedRecoveryAuthority, identityGeneration: 0 } }), want: T.unsupported },
    { name: "identity generation 1.5", forge: (b) => ({ ...b, protectedRecoveryAuthority: { ...b.protectedRecoveryAuthority, identityGeneration: 1.5 } }), want: T.unsupported },
    { name: "unsupported shape before foreign records", forge: (b) => ({ ...b, version: 4, roomKeyRecords: { other: "x" } }), want: T.unsupported },
    { name: "20,001 records", forge: (b) => ({ ...b, roomKeyRecords: records(20_001) }), want: T.invalidRecords },
    { name: "a record of 16,385 characters", forge: (b) => ({ ...b, roomKeyRecords: records(1, 16_385) }), want: T.invalidRecords },
    { name: "a record key without the prefix", forge: (b) => ({ ...b, roomKeyRecords: { "moxary.device.v1.x": "{}" } }), want: T.invalidRecords },
    { name: "a record value that is not text", forge: (b) => ({ ...b, roomKeyRecords: { "moxary.room-key.v1.r": { nonce: "a" } } }), want: T.invalidRecords },
    { name: "foreign records before another identity", forge: (b) => ({ ...b, roomKeyRecords: { x: "y" } }), expected: identityPublicKey, want: T.invalidRecords },
    { name: "another expected identity", forge: (b) => b, expected: identityPublicKey, want: T.otherIdentity },
    { name: "another identity before a wrong passphrase", forge: (b) => b, passphrase: "wrong passphrase!!", expected: identityPublicKey, want: T.otherIdentity },
    { name: "a wrong passphrase", forge: (b) => b, passphrase: "wrong passphrase!!", want: T.wrongPassphrase },
    { name: "an empty passphrase for a protected bundle", forge: (b) => b, passphrase: "", want: T.wrongPassphrase },
    {
      name: "a changed authority ciphertext",
      forge: (b) => {
        const bytes = base64UrlDecode(b.protectedRecoveryAuthority.ciphertext);
        bytes[3]! ^= 0x40;
        return { ...b, protectedRecoveryAuthority: { ...b.protectedRecoveryAuthority, ciphertext: base64UrlEncode(bytes) } };
      },
      want: T.wrongPassphrase,
    },
    { name: "a salt that is not base64url", forge: (b) => ({ ...b, protectedRecoveryAuthority: { ...b.protectedRecoveryAuthority, salt: "***" } }), want: T.wrongPassphrase },
    { name: "sealed content that is not JSON", forge: async (b) => ({ ...b, protectedRecoveryAuthority: { ...b.protectedRecoveryAuthority, ...(await sealAuthority("{not json")) } }), want: T.wrongPassphrase },
    { name: "sealed content that is JSON but no object", forge: async (b) => ({ ...b, protectedRecoveryAuthority: { ...b.protectedRecoveryAuthority, ...(await sealAuthority([1])) } }), want: T.invalidAuthority },
    {
      name: "sealed content without a vault key",
      forge: async (b) => ({
        ...b,
        protectedRecoveryAuthority: {
          ...b.protectedRecoveryAuthority,
          ...(await sealAuthority({ identitySigningPrivateKey: await pkcs8(authority.identitySigningPrivateKey!) })),
        },
      }),
      want: T.invalidAuthority,
    },
    {
      name: "a vault key of 31 bytes",
      forge: async (b) => ({
        ...b,
        protectedRecoveryAuthority: {
          ...b.protectedRecoveryAuthority,
          ...(await sealAuthority({
            identitySigningPrivateKey: await pkcs8(authority.identitySigningPrivateKey!),
            vaultKey: base64UrlEncode(randomBytes(31)),
          })),
        },
      }),
      want: T.invalidAuthority,
    },
    {
      name: "an identity key that does not import",
      forge: async (b) => ({
        ...b,
        protectedRecoveryAuthority: {
          ...b.protectedRecoveryAuthority,
          ...(await sealAuthority({ identitySigningPrivateKey: "AAAA", vaultKey: base64UrlEncode(authority.vaultKey) })),
        },
      }),
      want: T.invalidAuthority,
    },
    {
      name: "the stated identity key replaced by another valid key",
      forge: async (b) => ({ ...b, protectedRecoveryAuthority: { ...b.protectedRecoveryAuthority, identitySigningPublicKey: await identityPublicKey() } }),
      expected: async () => undefined,
      want: T.invalidAuthority,
    },
    {
      name: "a room-key record that does not open, when records are checked",
      forge: (b) => ({ ...b, roomKeyRecords: { ...b.roomKeyRecords, "moxary.room-key.v1.room-9": '{"nonce":"AAAAAAAAAAAAAAAA","ciphertext":"AAAA"}' } }),
      checkRoomKeys: true,
      want: T.damagedRecords,
    },
    {
      name: "a record moved to another room's entry",
      forge: (b) => ({ ...b, roomKeyRecords: { "moxary.room-key.v1.room-2": b.roomKeyRecords["moxary.room-key.v1.room-1"] } }),
      checkRoomKeys: true,
      want: T.damagedRecords,
    },
    {
      name: "a record that is not JSON",
      forge: (b) => ({ ...b, roomKeyRecords: { "moxary.room-key.v1.room-1": "sealed" } }),
      checkRoomKeys: true,
      want: T.damagedRecords,
    },
  ];

  it.each(cases.map((c) => [c.name, c] as const))("%s", async (_name, c) => {
    const forged = await c.forge(JSON.parse(bundleText) as Json);
    const text = typeof forged === "string" ? forged : JSON.stringify(forged);
    const expected = c.expected ? await c.expected() : authority.identitySigningPublicKey;
    await expect(openRecoveryBundle(text, c.passphrase ?? PASSPHRASE, expected, c.checkRoomKeys ?? false)).rejects.toThrow(
      c.want,
    );
  });

  it("opens a bundle at the limits: 20,000 records, one of them 16,384 characters", async () => {
    const bundle = JSON.parse(bundleText) as Json;
    bundle.roomKeyRecords = { ...records(19_999), "moxary.room-key.v1.long": "x".repeat(16_384) };
    const opened = await openRecoveryBundle(JSON.stringify(bundle), PASSPHRASE, authority.identitySigningPublicKey);
    expect(Object.keys(opened.bundle.roomKeyRecords)).toHaveLength(20_000);
  });
});

describe("restoreFromRecoveryBundle", () => {
  it("keeps identity and vault key, draws new device keys, carries foreign records, and stores nothing", async () => {
    const bundle = JSON.parse(bundleText) as Json;
    const foreignVaultKey = generateRoomKey();
    await openSecureVault("scratch@example.com", "pw");
    await storeRoomKey("room-x", generateRoomKey(), foreignVaultKey);
    bundle.roomKeyRecords["moxary.room-key.v1.room-x"] = await secureGet("moxary.room-key.v1.room-x");
    const text = JSON.stringify(bundle, null, 2);

    await expect(inspectRecoveryBundle(text, PASSPHRASE, authority.identitySigningPublicKey!)).rejects.toThrow(
      T.damagedRecords,
    );

    const prepared = await restoreFromRecoveryBundle(text, " Owner@Example.com ", PASSPHRASE, "new account pw");
    expect(prepared.isNew).toBe(true);
    expect(prepared.storageKey).toBe(deviceRecordKey("owner@example.com"));
    expect(prepared.recoveredRoomRecords).toEqual(bundle.roomKeyRecords);
    expect(prepared.keys.signingPublicKey).not.toBe(authority.signingPublicKey);
    expect(prepared.keys.encryptionPublicKey).not.toBe(authority.encryptionPublicKey);
    expect(await secureGet(prepared.storageKey)).toBeUndefined();

    // The record reopens under the account password with the bundle's identity and vault key.
    const reopened = await openDeviceVaultRecord("new account pw", prepared.record);
    expect(reopened.identitySigningPublicKey).toBe(authority.identitySigningPublicKey);
    expect(reopened.identityGeneration).toBe(1);
    expect(base64UrlEncode(reopened.vaultKey)).toBe(base64UrlEncode(authority.vaultKey));

    // Old room-key records read again under the carried vault key.
    await openSecureVault("owner@example.com", "new account pw");
    for (const [key, value] of Object.entries(bundle.roomKeyRecords as Record<string, string>)) {
      await secureSet(key, value);
    }
    const restored = await loadRoomKey("room-1", reopened.vaultKey);
    expect(base64UrlEncode(restored!)).toBe(base64UrlEncode(roomKey));
  });
});
