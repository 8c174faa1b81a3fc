// The offline recovery bundle: the account identity key and the device vault
// key sealed under a passphrase, with the vault's sealed room-key records, so
// a new device can take over the identity and read the old room keys.

import { deviceRecordKey, generateDeviceKeys, sealDeviceVaultRecord, type DeviceKeys, type PreparedDevice } from "./deviceKeys";
import { base64UrlDecode, base64UrlEncode, randomBytes, utf8Decode, utf8Encode } from "./encoding";
import { derivePasswordKey, PASSWORD_SALT_BYTES } from "./passwordKey";
import { importVaultKey, openBox, ROOM_KEY_PREFIX, sealBox } from "./roomKeys";
import { openSecureVault, secureListPrefix } from "./secureVault";

export const RECOVERY_BUNDLE_VERSION = 3;
export const MAX_BUNDLE_ROOM_KEY_RECORDS = 20_000;
export const MAX_BUNDLE_ROOM_KEY_RECORD_LENGTH = 16_384;
export const MIN_RECOVERY_PASSPHRASE_LENGTH = 16;

const AUTHORITY_LABEL = "moxary-recovery-authority-v1";
export const RECOVERY_SELF_TEST_TEXT = "moxary-recovery-bundle-verification-v1";

export const RECOVERY_BUNDLE_TEXTS = {
  shortPassphrase: "Use at least 16 characters for the recovery passphrase, or leave it blank",
  notAuthority: "Only an account recovery authority can create an offline recovery bundle",
  notJson: "That recovery bundle is not valid JSON",
  unsupported: "That recovery bundle is not a supported Moxary bundle",
  invalidRecords: "That recovery bundle contains invalid key records",
  otherIdentity: "That recovery bundle belongs to a different account identity",
  wrongPassphrase: "That passphrase cannot unlock the recovery authority",
  invalidAuthority: "That recovery bundle contains an invalid recovery authority",
  damagedRecords: "That recovery bundle contains damaged or mismatched room-key records",
} as const;

/** Member order is the written order. */
export interface ProtectedRecoveryAuthority {
  salt: string;
  nonce: string;
  ciphertext: string;
  identitySigningPublicKey: string;
  identityGeneration: number;
}

export interface RecoveryBundle {
  version: 3;
  createdAt: string;
  /** Absent in a bundle that did not say; such a bundle counts as protected. */
  passwordProtected?: boolean;
  protectedRecoveryAuthority: ProtectedRecoveryAuthority;
  roomKeyRecords: Record<string, string>;
}

interface AuthorityContent {
  identitySigningPrivateKey: string;
  vaultKey: string;
}

export interface OpenedRecoveryBundle {
  bundle: RecoveryBundle;
  identitySigningPrivateKey: CryptoKey;
  vaultKey: Uint8Array<ArrayBuffer>;
}

export interface RecoveryBundleSummary {
  createdAt: string;
  passwordProtected: boolean;
  identityGeneration: number;
  identitySigningPublicKey: string;
  roomKeyRecordCount: number;
}

const ECDSA: EcKeyImportParams = { name: "ECDSA", namedCurve: "P-256" };
const ECDSA_SHA256: EcdsaParams = { name: "ECDSA", hash: "SHA-256" };

function fail(message: string): never {
  throw new Error(message);
}

export async function createRecoveryBundle(keys: DeviceKeys, passphrase: string): Promise<string> {
  if (passphrase.length > 0 && passphrase.length < MIN_RECOVERY_PASSPHRASE_LENGTH) {
    throw new Error(RECOVERY_BUNDLE_TEXTS.shortPassphrase);
  }
  const { identitySigningPrivateKey, identitySigningPublicKey, identityGeneration } = keys;
  // Keys read from a stored record carry its members as they are, null included;
  // a bundle made from those would never open again.
  if (!identitySigningPrivateKey || typeof identitySigningPublicKey !== "string" || !isGeneration(identityGeneration)) {
    throw new Error(RECOVERY_BUNDLE_TEXTS.notAuthority);
  }

  const roomKeyRecords = Object.fromEntries(await secureListPrefix(ROOM_KEY_PREFIX));
  const content: AuthorityContent = {
    identitySigningPrivateKey: base64UrlEncode(
      new Uint8Array(await crypto.subtle.exportKey("pkcs8", identitySigningPrivateKey)),
    ),
    vaultKey: base64UrlEncode(keys.vaultKey),
  };
  const salt = randomBytes(PASSWORD_SALT_BYTES);
  const sealed = await sealBox(
    await derivePasswordKey(passphrase, salt),
    utf8Encode(JSON.stringify(content)),
    AUTHORITY_LABEL,
  );

  const bundle: RecoveryBundle = {
    version: RECOVERY_BUNDLE_VERSION,
    createdAt: new Date().toISOString(),
    passwordProtected: passphrase.length > 0,
    protectedRecoveryAuthority: {
      salt: base64UrlEncode(salt),
      nonce: sealed.nonce,
      ciphertext: sealed.ciphertext,
      identitySigningPublicKey,
      identityGeneration,
    },
    roomKeyRecords,
  };
  return JSON.stringify(bundle, null, 2);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$/;

/** RFC 3339 date-times only, with the calendar checked (no 30 February). */
function isDateTime(value: unknown): boolean {
  if (typeof value !== "string") return false;
  const m = DATE_TIME.exec(value);
  if (!m) return false;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number) as [
    number, number, number, number, number, number,
  ];
  const daysInMonth = new Date(Date.UTC(year, month, 0)).getUTCDate();
  return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth && hour <= 23 && minute <= 59 && second <= 60;
}

function isGeneration(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 1 && value <= 0xffff_ffff;
}

function readShape(text: string): RecoveryBundle {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    fail(RECOVERY_BUNDLE_TEXTS.notJson);
  }
  if (
    !isObject(parsed) ||
    parsed.version !== RECOVERY_BUNDLE_VERSION ||
    !isObject(parsed.protectedRecoveryAuthority) ||
    !isObject(parsed.roomKeyRecords) ||
    !isDateTime(parsed.createdAt) ||
    typeof parsed.protectedRecoveryAuthority.identitySigningPublicKey !== "string" ||
    !isGeneration(parsed.protectedRecoveryAuthority.identityGeneration)
  ) {
    fail(RECOVERY_BUNDLE_TEXTS.unsupported);
  }
  const records = Object.entries(parsed.roomKeyRecords);
  if (
    records.length > MAX_BUNDLE_ROOM_KEY_RECORDS ||
    !records.every(
      ([key, value]) =>
        key.startsWith(ROOM_KEY_PREFIX) &&
        typeof value === "string" &&
        value.length <= MAX_BUNDLE_ROOM_KEY_RECORD_LENGTH,
    )
  ) {
    fail(RECOVERY_BUNDLE_TEXTS.invalidRecords);
  }
  return parsed as unknown as RecoveryBundle;
}

async function unlockAuthority(authority: ProtectedRecoveryAuthority, passphrase: string): Promise<unknown> {
  try {
    const key = await derivePasswordKey(passphrase, base64UrlDecode(String(authority.salt)));
    const plaintext = await openBox(
      key,
      { nonce: String(authority.nonce), ciphertext: String(authority.ciphertext) },
      AUTHORITY_LABEL,
    );
    return JSON.parse(utf8Decode(plaintext));
  } catch {
    fail(RECOVERY_BUNDLE_TEXTS.wrongPassphrase);
  }
}

/** Imports the sealed identity key and proves it belongs to the stated public key. */
async function checkAuthority(
  content: unknown,
  identitySigningPublicKey: string,
): Promise<{ identitySigningPrivateKey: CryptoKey; vaultKey: Uint8Array<ArrayBuffer> }> {
  if (
    !isObject(content) ||
    typeof content.identitySigningPrivateKey !== "string" ||
    typeof content.vaultKey !== "string"
  ) {
    fail(RECOVERY_BUNDLE_TEXTS.invalidAuthority);
  }
  try {
    const identitySigningPrivateKey = await crypto.subtle.importKey(
      "pkcs8",
      base64UrlDecode(content.identitySigningPrivateKey),
      ECDSA,
      true,
      ["sign"],
    );
    const vaultKey = base64UrlDecode(content.vaultKey);
    const publicKey = await crypto.subtle.importKey("raw", base64UrlDecode(identitySigningPublicKey), ECDSA, false, [
      "verify",
    ]);
    const probe = utf8Encode(RECOVERY_SELF_TEST_TEXT);
    const signature = await crypto.subtle.sign(ECDSA_SHA256, identitySigningPrivateKey, probe);
    const verified = await crypto.subtle.verify(ECDSA_SHA256, publicKey, signature, probe);
    if (vaultKey.length !== 32 || !verified) throw new Error("self-test");
    return { identitySigningPrivateKey, vaultKey };
  } catch {
    fail(RECOVERY_BUNDLE_TEXTS.invalidAuthority);
  }
}

/** One record after another, so a large bundle never holds thousands of decryptions at once. */
async function checkRoomKeyRecords(records: Record<string, string>, vaultKey: Uint8Array<ArrayBuffer>): Promise<void> {
  const key = await importVaultKey(vaultKey);
  for (const [entry, value] of Object.entries(records)) {
    try {
      const box: unknown = JSON.parse(value);
      if (!isObject(box) || typeof box.nonce !== "string" || typeof box.ciphertext !== "string") {
        throw new Error("shape");
      }
      const roomKey = await openBox(key, { nonce: box.nonce, ciphertext: box.ciphertext }, entry.slice(ROOM_KEY_PREFIX.length));
      if (roomKey.length !== 32) throw new Error("length");
    } catch {
      fail(RECOVERY_BUNDLE_TEXTS.damagedRecords);
    }
  }
}

/** Runs the checks in a fixed order; the first that fails ends the open with its text. */
export async function openRecoveryBundle(
  text: string,
  passphrase: string,
  expectedIdentityPublicKey?: string,
  checkRoomKeys = false,
): Promise<OpenedRecoveryBundle> {
  const bundle = readShape(text);
  const authority = bundle.protectedRecoveryAuthority;
  if (expectedIdentityPublicKey !== undefined && authority.identitySigningPublicKey !== expectedIdentityPublicKey) {
    fail(RECOVERY_BUNDLE_TEXTS.otherIdentity);
  }
  const content = await unlockAuthority(authority, passphrase);
  const { identitySigningPrivateKey, vaultKey } = await checkAuthority(content, authority.identitySigningPublicKey);
  if (checkRoomKeys) await checkRoomKeyRecords(bundle.roomKeyRecords, vaultKey);
  return { bundle, identitySigningPrivateKey, vaultKey };
}

export async function inspectRecoveryBundle(
  text: string,
  passphrase: string,
  expectedIdentityPublicKey: string,
): Promise<RecoveryBundleSummary> {
  const { bundle } = await openRecoveryBundle(text, passphrase, expectedIdentityPublicKey, true);
  const authority = bundle.protectedRecoveryAuthority;
  return {
    createdAt: bundle.createdAt,
    passwordProtected: bundle.passwordProtected !== false,
    identityGeneration: authority.identityGeneration,
    identitySigningPublicKey: authority.identitySigningPublicKey,
    roomKeyRecordCount: Object.keys(bundle.roomKeyRecords).length,
  };
}

/**
 * New encryption and signing keys for this device, the bundle's identity and
 * vault key, sealed under the account password. Nothing is stored: the flow
 * persists the prepared device once the service has accepted it.
 */
export async function restoreFromRecoveryBundle(
  text: string,
  email: string,
  passphrase: string,
  password: string,
): Promise<PreparedDevice> {
  const opened = await openRecoveryBundle(text, passphrase);
  await openSecureVault(email, password);
  const fresh = await generateDeviceKeys(password);
  const authority = opened.bundle.protectedRecoveryAuthority;
  const keys: DeviceKeys = {
    ...fresh.keys,
    identitySigningPrivateKey: opened.identitySigningPrivateKey,
    identitySigningPublicKey: authority.identitySigningPublicKey,
    identityGeneration: authority.identityGeneration,
    vaultKey: opened.vaultKey,
  };
  return {
    keys,
    record: await sealDeviceVaultRecord(password, keys),
    storageKey: deviceRecordKey(email),
    isNew: true,
    recoveredRoomRecords: { ...opened.bundle.roomKeyRecords },
  };
}
