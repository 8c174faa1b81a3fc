// Items made by an independent implementation (Python's `cryptography`, see
// fixtures/make_fixtures.py) opened by our code, and ours opened by it.

import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, describe, expect, it } from "vitest";
import { BROWSER_VAULT_DATABASE, browserVaultBackend } from "./browserVault";
import { generateDeviceKeys, openDeviceVaultRecord, type DeviceVaultRecord } from "./deviceKeys";
import { base64UrlDecode, base64UrlEncode } from "./encoding";
import {
  decryptMessageBody,
  encryptMessageBody,
  roomMessageSigningInput,
  safetyNumber,
  signBytes,
  type SafetyNumberDevice,
} from "./messageCrypto";
import {
  generateRoomKey,
  loadRoomKey,
  openKeyEnvelope,
  sealKeyEnvelope,
  storeRoomKey,
  type SealedBox,
} from "./roomKeys";
import { openSecureVault, resetIncompatibleSecureStorage, secureGet, secureSet } from "./secureVault";
import { missingPythonCryptography, runPythonFixture } from "./testing/pythonCryptography";
import { normalizeAccountEmail, vaultNamespace } from "./vaultNamespace";

const here = dirname(fileURLToPath(import.meta.url));

interface Fixture {
  namespaces: Array<{ email: string; normalized: string; namespace: string }>;
  browserVault: {
    email: string;
    namespace: string;
    password: string;
    records: Record<string, unknown>;
    entries: Record<string, string>;
  };
  deviceRecords: Array<{
    password: string;
    record: DeviceVaultRecord;
    vaultKey: string;
    peerPublicKey: string;
    sharedSecret: string;
  }>;
  roomKeyRecord: { id: string; keyVersion: number; vaultKey: string; roomKey: string; record: string };
  envelopes: Array<{
    id: string;
    keyVersion: number;
    recipientPrivateKey: string;
    senderPublicKey: string;
    envelope: SealedBox;
    roomKey: string;
  }>;
  messages: Array<{ id: string; keyVersion: number; roomKey: string; body: SealedBox; text: string }>;
  safetyNumber: { conversationId: string; devices: SafetyNumberDevice[]; number: string };
}

const fixture = JSON.parse(readFileSync(join(here, "fixtures/interop.json"), "utf8")) as Fixture;

function importEcdhPrivate(pkcs8: string): Promise<CryptoKey> {
  return crypto.subtle.importKey("pkcs8", base64UrlDecode(pkcs8), { name: "ECDH", namedCurve: "P-256" }, true, [
    "deriveBits",
  ]);
}

async function verifies(publicKey: string, privateKey: CryptoKey): Promise<boolean> {
  const data = new TextEncoder().encode("probe");
  const signature = await crypto.subtle.sign({ name: "ECDSA", hash: "SHA-256" }, privateKey, data);
  const key = await crypto.subtle.importKey("raw", base64UrlDecode(publicKey), { name: "ECDSA", namedCurve: "P-256" }, false, ["verify"]);
  return crypto.subtle.verify({ name: "ECDSA", hash: "SHA-256" }, key, signature, data);
}

afterEach(async () => {
  await resetIncompatibleSecureStorage();
  delete (globalThis as { indexedDB?: IDBFactory }).indexedDB;
});

function installDatabase(records: Record<string, unknown>): Promise<IDBFactory> {
  const factory = new IDBFactory();
  (globalThis as { indexedDB?: IDBFactory }).indexedDB = factory;
  return new Promise((resolve, reject) => {
    const request = factory.open(BROWSER_VAULT_DATABASE, 1);
    request.onupgradeneeded = () => request.result.createObjectStore("records");
    request.onerror = () => reject(request.error);
    request.onsuccess = () => {
      const db = request.result;
      const tx = db.transaction("records", "readwrite");
      for (const [key, value] of Object.entries(records)) tx.objectStore("records").put(value, key);
      tx.oncomplete = () => {
        db.close();
        resolve(factory);
      };
    };
  });
}

describe("items made by the independent implementation open with our code", () => {
  it.each(fixture.namespaces.map((c) => [JSON.stringify(c.email), c] as const))(
    "e-mail %s names the same vault",
    async (_name, item) => {
      expect(normalizeAccountEmail(item.email)).toBe(item.normalized);
      expect(await vaultNamespace(item.email)).toBe(item.namespace);
    },
  );

  it("a browser vault database opens with its password", async () => {
    const vault = fixture.browserVault;
    expect(await vaultNamespace(vault.email)).toBe(vault.namespace);
    await installDatabase(vault.records);
    await openSecureVault(vault.email, vault.password);
    for (const [key, value] of Object.entries(vault.entries)) expect(await secureGet(key)).toBe(value);
  });

  it.each(fixture.deviceRecords.map((r, i) => [i, r] as const))("device record %i opens", async (_i, item) => {
    const keys = await openDeviceVaultRecord(item.password, item.record);
    expect(base64UrlEncode(keys.vaultKey)).toBe(item.vaultKey);
    expect(await verifies(item.record.signingPublicKey, keys.signingPrivateKey)).toBe(true);
    const peer = await crypto.subtle.importKey("raw", base64UrlDecode(item.peerPublicKey), { name: "ECDH", namedCurve: "P-256" }, false, []);
    const shared = await crypto.subtle.deriveBits({ name: "ECDH", public: peer }, keys.encryptionPrivateKey, 256);
    expect(base64UrlEncode(new Uint8Array(shared))).toBe(item.sharedSecret);
    if (item.record.identitySigningPublicKey) {
      expect(keys.identityGeneration).toBe(item.record.identityGeneration);
      expect(await verifies(item.record.identitySigningPublicKey, keys.identitySigningPrivateKey!)).toBe(true);
    }
  });

  it("a sealed room-key record opens under the vault key", async () => {
    const item = fixture.roomKeyRecord;
    await openSecureVault("interop@example.com", "pw");
    await secureSet(`moxary.room-key.v1.${item.id}:v${item.keyVersion}`, item.record);
    const key = await loadRoomKey(item.id, base64UrlDecode(item.vaultKey), item.keyVersion);
    expect(base64UrlEncode(key!)).toBe(item.roomKey);
  });

  it.each(fixture.envelopes.map((e) => [`${e.id} v${e.keyVersion}`, e] as const))(
    "key envelope %s opens",
    async (_name, item) => {
      const own = await importEcdhPrivate(item.recipientPrivateKey);
      const key = await openKeyEnvelope(item.id, item.envelope, own, item.senderPublicKey, item.keyVersion);
      expect(base64UrlEncode(key)).toBe(item.roomKey);
    },
  );

  it.each(fixture.messages.map((m) => [`${m.id} v${m.keyVersion}`, m] as const))(
    "message %s decrypts",
    async (_name, item) => {
      expect(await decryptMessageBody(item.id, base64UrlDecode(item.roomKey), item.body, item.keyVersion)).toBe(
        item.text,
      );
    },
  );

  it("the safety number agrees", async () => {
    const item = fixture.safetyNumber;
    expect(await safetyNumber(item.conversationId, item.devices)).toBe(item.number);
  });
});

describe("items made by our code open with the independent implementation", () => {
  it("opens our vault records, device record, room key, envelopes and messages", async (ctx) => {
    const missing = missingPythonCryptography();
    if (missing) ctx.skip(`${missing}: skipping the second interop direction`);

    // Browser vault: our back end writes into a fake database we then read raw.
    const email = "Ours@Example.com";
    const ns = await vaultNamespace(email);
    const factory = await installDatabase({});
    const backend = await browserVaultBackend(ns, "our pässword");
    await backend.set("moxary.prefs.v1", "värde ✓");
    await backend.close();
    const records = await new Promise<Record<string, unknown>>((resolve) => {
      const request = factory.open(BROWSER_VAULT_DATABASE, 1);
      request.onsuccess = () => {
        const store = request.result.transaction("records", "readonly").objectStore("records");
        const out: Record<string, unknown> = {};
        const cursor = store.openCursor();
        cursor.onsuccess = () => {
          const c = cursor.result;
          if (!c) {
            request.result.close();
            resolve(out);
            return;
          }
          out[String(c.key)] = c.value;
          c.continue();
        };
      };
    });

    const device = await generateDeviceKeys("device pässword", true);
    const vaultKey = generateRoomKey();
    const roomKey = generateRoomKey();
    // The room-key record is stored through the memory vault.
    delete (globalThis as { indexedDB?: IDBFactory }).indexedDB;
    await openSecureVault(email, "pw");
    await storeRoomKey("room-ä", roomKey, vaultKey, 3);
    const roomRecord = (await secureGet("moxary.room-key.v1.room-ä:v3"))!;

    const recipient = await crypto.subtle.generateKey({ name: "ECDH", namedCurve: "P-256" }, true, ["deriveBits"]);
    const recipientPublic = base64UrlEncode(new Uint8Array(await crypto.subtle.exportKey("raw", recipient.publicKey)));
    const recipientPkcs8 = base64UrlEncode(new Uint8Array(await crypto.subtle.exportKey("pkcs8", recipient.privateKey)));
    const envelopes = [];
    for (const [id, version] of [["room-1", 1], ["room-1", 2], ["conv-2", 1]] as const) {
      envelopes.push({
        id,
        keyVersion: version,
        recipientPrivateKey: recipientPkcs8,
        senderPublicKey: device.keys.encryptionPublicKey,
        envelope: await sealKeyEnvelope(id, roomKey, device.keys.encryptionPrivateKey, recipientPublic, version),
      });
    }
    const messageText = '{"v":3,"body":"hej ✓ 🌍"}';
    const messages = [
      { id: "room-1", keyVersion: 1, roomKey: base64UrlEncode(roomKey), body: await encryptMessageBody("room-1", roomKey, messageText) },
      { id: "room-1", keyVersion: 7, roomKey: base64UrlEncode(roomKey), body: await encryptMessageBody("room-1", roomKey, messageText, 7) },
    ];
    const input = roomMessageSigningInput("room-1", 7, "evt-1", "2025-01-02T03:04:05.678Z", messages[1]!.body.nonce, messages[1]!.body.ciphertext);
    const signature = await signBytes(device.keys.signingPrivateKey, input);
    const safetyDevices: SafetyNumberDevice[] = [
      { accountId: "b", deviceId: "\u{1F600}", encryptionPublicKey: "e", signingPublicKey: "s" },
      { accountId: "b", deviceId: "\uffee", encryptionPublicKey: "e", signingPublicKey: "s" },
      { accountId: "a", deviceId: "d", encryptionPublicKey: "e", signingPublicKey: "s" },
    ];

    const items = {
      namespaces: fixture.namespaces.map((c) => c.email),
      browserVault: { namespace: ns, password: "our pässword", records },
      deviceRecord: { password: "device pässword", record: device.record },
      roomKeyRecord: { id: "room-ä", keyVersion: 3, vaultKey: base64UrlEncode(vaultKey), record: roomRecord },
      envelopes,
      messages,
      signatures: [
        { publicKey: device.keys.signingPublicKey, input: base64UrlEncode(input), signature },
        { publicKey: device.keys.identitySigningPublicKey, input: base64UrlEncode(input), signature },
      ],
      safetyNumbers: [{ conversationId: "conv-1", devices: safetyDevices }],
    };
    const run = runPythonFixture("open_client_items.py", items);
    expect(run.stderr).toBe("");
    const opened = JSON.parse(run.stdout);

    expect(opened.namespaces).toEqual(fixture.namespaces.map((c) => c.namespace));
    expect(opened.browserVault).toEqual({ "moxary.secure.password-check.v1": "v1", "moxary.prefs.v1": "värde ✓" });
    expect(opened.deviceRecord).toEqual({
      vaultKey: base64UrlEncode(device.keys.vaultKey),
      encryptionPublicKey: device.record.encryptionPublicKey,
      signingPublicKey: device.record.signingPublicKey,
      identitySigningPublicKey: device.record.identitySigningPublicKey,
    });
    expect(opened.roomKey).toBe(base64UrlEncode(roomKey));
    expect(opened.envelopes).toEqual(envelopes.map(() => base64UrlEncode(roomKey)));
    expect(opened.messages).toEqual([messageText, messageText]);
    expect(opened.signatures).toEqual([true, false]);
    expect(opened.safetyNumbers).toEqual([await safetyNumber("conv-1", safetyDevices)]);
    // Several PBKDF2 derivations of 310,000 rounds on each side: far beyond the suite's usual
    // limit on a loaded CI machine.
  }, 120_000);
});
