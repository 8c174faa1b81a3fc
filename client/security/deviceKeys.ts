// A device's own keys and their sealed record in the account vault.

import { base64UrlDecode, base64UrlEncode, randomBytes, utf8Decode, utf8Encode } from "./encoding";
import { derivePasswordKey, PASSWORD_SALT_BYTES } from "./passwordKey";
import { openSecureVault, resetAccountSecureStorage, secureFlush, secureGet, secureSet } from "./secureVault";
import { ROOM_KEY_PREFIX } from "./roomKeys";
import { normalizeAccountEmail } from "./vaultNamespace";

export const DEVICE_RECORD_PREFIX = "moxary.device.v1.";
const DEVICE_RECORD_AAD = "moxary-device-vault-v1";

export const DEVICE_KEY_TEXTS = {
  wrongPassword: "This password cannot unlock the device keys stored on this PC",
  alreadyPaired: "This account already has encrypted device keys in this local vault",
} as const;

export interface DeviceKeys {
  encryptionPrivateKey: CryptoKey;
  encryptionPublicKey: string;
  signingPrivateKey: CryptoKey;
  signingPublicKey: string;
  identitySigningPrivateKey?: CryptoKey;
  identitySigningPublicKey?: string;
  identityGeneration?: number;
  vaultKey: Uint8Array<ArrayBuffer>;
}

/** Stored as JSON; the member order is the stored order. */
export interface DeviceVaultRecord {
  salt: string;
  nonce: string;
  ciphertext: string;
  encryptionPublicKey: string;
  signingPublicKey: string;
  identitySigningPublicKey?: string;
  identityGeneration?: number;
}

export interface PreparedDevice {
  keys: DeviceKeys;
  record: DeviceVaultRecord;
  storageKey: string;
  isNew: boolean;
  /** Room-key records carried from a recovery bundle, by entry key. */
  recoveredRoomRecords?: Record<string, string>;
}

interface SealedContent {
  encryptionPrivateKey: string;
  signingPrivateKey: string;
  vaultKey: string;
  identitySigningPrivateKey?: string;
}

const ECDH: EcKeyImportParams = { name: "ECDH", namedCurve: "P-256" };
const ECDSA: EcKeyImportParams = { name: "ECDSA", namedCurve: "P-256" };

export function deviceRecordKey(email: string): string {
  return DEVICE_RECORD_PREFIX + normalizeAccountEmail(email);
}

async function exportPkcs8(key: CryptoKey): Promise<string> {
  return base64UrlEncode(new Uint8Array(await crypto.subtle.exportKey("pkcs8", key)));
}

async function exportRawPublic(key: CryptoKey): Promise<string> {
  return base64UrlEncode(new Uint8Array(await crypto.subtle.exportKey("raw", key)));
}

export async function sealDeviceVaultRecord(password: string, keys: DeviceKeys): Promise<DeviceVaultRecord> {
  const salt = randomBytes(PASSWORD_SALT_BYTES);
  const nonce = randomBytes(12);
  const key = await derivePasswordKey(password, salt);

  const content: SealedContent = {
    encryptionPrivateKey: await exportPkcs8(keys.encryptionPrivateKey),
    signingPrivateKey: await exportPkcs8(keys.signingPrivateKey),
    vaultKey: base64UrlEncode(keys.vaultKey),
  };
  if (keys.identitySigningPrivateKey) {
    content.identitySigningPrivateKey = await exportPkcs8(keys.identitySigningPrivateKey);
  }
  const ciphertext = await crypto.subtle.encrypt(
    { name: "AES-GCM", iv: nonce, additionalData: utf8Encode(DEVICE_RECORD_AAD) },
    key,
    utf8Encode(JSON.stringify(content)),
  );

  const record: DeviceVaultRecord = {
    salt: base64UrlEncode(salt),
    nonce: base64UrlEncode(nonce),
    ciphertext: base64UrlEncode(new Uint8Array(ciphertext)),
    encryptionPublicKey: keys.encryptionPublicKey,
    signingPublicKey: keys.signingPublicKey,
  };
  // Left out entirely (not null) on a device without the identity key.
  if (keys.identitySigningPublicKey !== undefined) {
    record.identitySigningPublicKey = keys.identitySigningPublicKey;
    record.identityGeneration = keys.identityGeneration;
  }
  return record;
}

function importPkcs8(text: string, algorithm: EcKeyImportParams, usage: KeyUsage): Promise<CryptoKey> {
  return crypto.subtle.importKey("pkcs8", base64UrlDecode(text), algorithm, true, [usage]);
}

/**
 * The sealed content's members must be texts (the identity key may be left
 * out); anything else fails as the key import would, not later as a bare
 * TypeError from decoding a null.
 */
function readSealedContent(value: unknown): SealedContent {
  const content = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  const texts = ["encryptionPrivateKey", "signingPrivateKey", "vaultKey"].every((name) => typeof content[name] === "string");
  const identity = content.identitySigningPrivateKey;
  if (!texts || (identity !== undefined && typeof identity !== "string")) {
    throw new DOMException("The sealed device keys hold a key that is not a key text", "DataError");
  }
  return content as unknown as SealedContent;
}

export async function openDeviceVaultRecord(password: string, record: DeviceVaultRecord): Promise<DeviceKeys> {
  let plaintext: ArrayBuffer;
  try {
    const key = await derivePasswordKey(password, base64UrlDecode(record.salt));
    plaintext = await crypto.subtle.decrypt(
      {
        name: "AES-GCM",
        iv: base64UrlDecode(record.nonce),
        additionalData: utf8Encode(DEVICE_RECORD_AAD),
      },
      key,
      base64UrlDecode(record.ciphertext),
    );
  } catch {
    throw new Error(DEVICE_KEY_TEXTS.wrongPassword);
  }

  const content = readSealedContent(JSON.parse(utf8Decode(plaintext)));
  const keys: DeviceKeys = {
    encryptionPrivateKey: await importPkcs8(content.encryptionPrivateKey, ECDH, "deriveBits"),
    encryptionPublicKey: record.encryptionPublicKey,
    signingPrivateKey: await importPkcs8(content.signingPrivateKey, ECDSA, "sign"),
    signingPublicKey: record.signingPublicKey,
    vaultKey: base64UrlDecode(content.vaultKey),
  };
  if (content.identitySigningPrivateKey !== undefined) {
    keys.identitySigningPrivateKey = await importPkcs8(content.identitySigningPrivateKey, ECDSA, "sign");
  }
  if (record.identitySigningPublicKey !== undefined) {
    keys.identitySigningPublicKey = record.identitySigningPublicKey;
  }
  if (record.identityGeneration !== undefined) keys.identityGeneration = record.identityGeneration;
  return keys;
}

async function generateSigningPair(): Promise<{ privateKey: CryptoKey; publicKey: string }> {
  const pair = await crypto.subtle.generateKey(ECDSA, true, ["sign", "verify"]);
  return { privateKey: pair.privateKey, publicKey: await exportRawPublic(pair.publicKey) };
}

export async function generateDeviceKeys(
  password: string,
  withIdentity = false,
): Promise<{ keys: DeviceKeys; record: DeviceVaultRecord }> {
  const encryption = await crypto.subtle.generateKey(ECDH, true, ["deriveBits"]);
  const signing = await generateSigningPair();
  const keys: DeviceKeys = {
    encryptionPrivateKey: encryption.privateKey,
    encryptionPublicKey: await exportRawPublic(encryption.publicKey),
    signingPrivateKey: signing.privateKey,
    signingPublicKey: signing.publicKey,
    vaultKey: randomBytes(32),
  };
  if (withIdentity) {
    const identity = await generateSigningPair();
    keys.identitySigningPrivateKey = identity.privateKey;
    keys.identitySigningPublicKey = identity.publicKey;
    keys.identityGeneration = 1;
  }
  return { keys, record: await sealDeviceVaultRecord(password, keys) };
}

/** Opens the account's vault and loads its device keys, or makes new unstored ones. */
export async function prepareDeviceKeys(
  email: string,
  password: string,
  createIdentity = false,
): Promise<PreparedDevice> {
  return unsealStoredDevice(await readStoredDevice(email, password), password, createIdentity);
}

/** The device's record as the opened vault holds it, before its private keys are unsealed. */
export interface StoredDevice {
  storageKey: string;
  /** None: this device has no keys for the account yet. */
  record?: DeviceVaultRecord;
}

/** Opens the account's vault and reads this device's record; its public keys need no password. */
export async function readStoredDevice(email: string, password: string): Promise<StoredDevice> {
  await openSecureVault(email, password);
  const storageKey = deviceRecordKey(email);
  const stored = await secureGet(storageKey);
  return stored === undefined ? { storageKey } : { storageKey, record: JSON.parse(stored) as DeviceVaultRecord };
}

/** Unseals the stored record's keys with the password, or makes new keys where there is none. */
export async function unsealStoredDevice(
  stored: StoredDevice,
  password: string,
  createIdentity = false,
): Promise<PreparedDevice> {
  const { storageKey, record } = stored;
  if (record) return { keys: await openDeviceVaultRecord(password, record), record, storageKey, isNew: false };
  const generated = await generateDeviceKeys(password, createIdentity);
  return { ...generated, storageKey, isNew: true };
}

/** Takes keys generated before a QR pairing into this device's vault. */
export async function prepareQrPairedDeviceKeys(
  email: string,
  passphrase: string,
  generated: { keys: DeviceKeys; record: DeviceVaultRecord },
): Promise<PreparedDevice> {
  await openSecureVault(email, passphrase);
  const storageKey = deviceRecordKey(email);
  if ((await secureGet(storageKey)) !== undefined) throw new Error(DEVICE_KEY_TEXTS.alreadyPaired);
  return { keys: generated.keys, record: generated.record, storageKey, isNew: true };
}

/** Adds an account identity key to a device that lacks one, resealing the record. */
export async function ensureIdentityKey(prepared: PreparedDevice, password: string): Promise<PreparedDevice> {
  const { keys } = prepared;
  if (keys.identitySigningPrivateKey && keys.identitySigningPublicKey) return prepared;
  const identity = await generateSigningPair();
  const renewed: DeviceKeys = {
    ...keys,
    identitySigningPrivateKey: identity.privateKey,
    identitySigningPublicKey: identity.publicKey,
    identityGeneration: 1,
  };
  const record = await sealDeviceVaultRecord(password, renewed);
  return { ...prepared, keys: renewed, record, isNew: true };
}

/**
 * Stores a prepared device's record (when new) and any recovered room keys, staged one by one
 * and then saved once: in the desktop window each save costs a fresh key derivation.
 */
export async function persistPreparedDevice(prepared: PreparedDevice): Promise<void> {
  let staged = false;
  if (prepared.isNew) {
    await secureSet(prepared.storageKey, JSON.stringify(prepared.record), { durable: false });
    staged = true;
  }
  for (const [key, value] of Object.entries(prepared.recoveredRoomRecords ?? {})) {
    if (!key.startsWith(ROOM_KEY_PREFIX)) continue;
    await secureSet(key, value, { durable: false });
    staged = true;
  }
  if (staged) await secureFlush();
}

/** Removes the account's whole local vault, not only the device record. */
export async function forgetLocalDeviceKeys(email: string): Promise<void> {
  await resetAccountSecureStorage(email);
}
