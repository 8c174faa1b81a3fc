// Biometric unlock: the device passphrase wrapped under a key that only the platform
// authenticator releases (WebAuthn with the PRF extension), kept in a small database
// of its own outside the vault; and the adapter to the host's device-unlock check.

import { base64UrlDecode, base64UrlEncode, randomBytes, utf8Decode, utf8Encode } from "../security/encoding";
import { invokeHost, isDesktopHost } from "../security/hostBridge";
import type { DeviceUnlockStatus } from "./clientState";

export const BIOMETRIC_DATABASE = "moxary-biometric-v1";
const DATABASE_VERSION = 1;
const PROFILES_STORE = "profiles";
const WRAP_LABEL = "moxary-biometric-v1:";
const CEREMONY_TIMEOUT_MS = 60_000;
export const DEFAULT_BIOMETRIC_LABEL = "Biometric unlock";

export const BIOMETRIC_TEXTS = {
  unavailable: "A platform biometric authenticator is not available on this device",
  enrollCancelled: "Biometric enrollment was cancelled",
  noPrf: "This biometric authenticator does not support secure local vault unwrapping",
  notEnabled: "Biometric unlock is not enabled for this account on this device",
  verifyCancelled: "Biometric verification was cancelled",
  noKeyReleased: "Biometric verification did not release the local vault key",
  openFailed: "Biometric profile storage could not open",
  requestFailed: "Biometric profile storage failed",
  aborted: "Biometric profile storage was aborted",
} as const;

/** Outside the desktop shell there is no native device check. */
export const NO_NATIVE_UNLOCK: DeviceUnlockStatus = Object.freeze({
  available: false,
  method: "Device authentication",
  reason: "This client does not have a native device-unlock adapter.",
});

export interface BiometricProfile {
  email: string;
  label: string;
  createdAt: string;
  credentialId: string;
  prfSalt: string;
  nonce: string;
  ciphertext: string;
}

export function normalizeProfileEmail(email: string): string {
  return email.trim().toLowerCase();
}

function factory(): IDBFactory | undefined {
  return (globalThis as { indexedDB?: IDBFactory }).indexedDB;
}

function settle<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error(BIOMETRIC_TEXTS.requestFailed));
  });
}

/** One short-lived connection and one transaction per operation; the connection always closes. */
async function withProfiles<T>(mode: IDBTransactionMode, work: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  const idb = factory();
  if (!idb) throw new Error(BIOMETRIC_TEXTS.openFailed);
  const db = await new Promise<IDBDatabase>((resolve, reject) => {
    const request = idb.open(BIOMETRIC_DATABASE, DATABASE_VERSION);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(PROFILES_STORE)) {
        request.result.createObjectStore(PROFILES_STORE, { keyPath: "email" });
      }
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error(BIOMETRIC_TEXTS.openFailed));
  });
  try {
    const transaction = db.transaction(PROFILES_STORE, mode);
    const done = new Promise<void>((resolve, reject) => {
      transaction.oncomplete = () => resolve();
      transaction.onerror = () => reject(transaction.error ?? new Error(BIOMETRIC_TEXTS.requestFailed));
      transaction.onabort = () => reject(transaction.error ?? new Error(BIOMETRIC_TEXTS.aborted));
    });
    const result = settle(work(transaction.objectStore(PROFILES_STORE)));
    await Promise.all([result, done]);
    return result;
  } finally {
    db.close();
  }
}

export async function listBiometricProfiles(): Promise<{ email: string; label: string; createdAt: string }[]> {
  const idb = factory();
  if (!idb) return [];
  // Reading must not create the database: a device that never enrolled keeps none.
  const existing = await idb.databases?.().catch(() => undefined);
  if (existing && !existing.some((database) => database.name === BIOMETRIC_DATABASE)) return [];
  const profiles = await withProfiles("readonly", (store) => store.getAll() as IDBRequest<BiometricProfile[]>);
  return profiles
    .map(({ email, label, createdAt }) => ({ email, label, createdAt }))
    .sort((a, b) => a.email.localeCompare(b.email));
}

function readProfile(email: string): Promise<BiometricProfile | undefined> {
  return withProfiles("readonly", (store) => store.get(normalizeProfileEmail(email)) as IDBRequest<BiometricProfile | undefined>);
}

export async function removeBiometricProfile(email: string): Promise<void> {
  await withProfiles("readwrite", (store) => store.delete(normalizeProfileEmail(email)));
}

export async function isPlatformAuthenticatorAvailable(): Promise<boolean> {
  const credential = (globalThis as { PublicKeyCredential?: typeof PublicKeyCredential }).PublicKeyCredential;
  if (!credential || typeof navigator === "undefined" || !navigator.credentials) return false;
  try {
    return await credential.isUserVerifyingPlatformAuthenticatorAvailable();
  } catch {
    return false;
  }
}

async function wrappingKey(prfOutput: BufferSource): Promise<CryptoKey> {
  const digest = await crypto.subtle.digest("SHA-256", prfOutput);
  return crypto.subtle.importKey("raw", digest, { name: "AES-GCM" }, false, ["encrypt", "decrypt"]);
}

interface PrfResults {
  prf?: { results?: { first?: BufferSource } };
}

function firstPrfResult(credential: PublicKeyCredential): BufferSource | undefined {
  return (credential.getClientExtensionResults() as PrfResults).prf?.results?.first;
}

export async function enrollBiometricUnlock(email: string, passphrase: string, label = DEFAULT_BIOMETRIC_LABEL): Promise<void> {
  if (!(await isPlatformAuthenticatorAvailable())) throw new Error(BIOMETRIC_TEXTS.unavailable);
  const normalized = normalizeProfileEmail(email);
  const prfSalt = randomBytes(32);
  const credential = (await navigator.credentials.create({
    publicKey: {
      challenge: randomBytes(32),
      rp: { name: "Moxary" },
      user: { id: randomBytes(32), name: normalized, displayName: normalized },
      pubKeyCredParams: [{ type: "public-key", alg: -7 }],
      authenticatorSelection: {
        authenticatorAttachment: "platform",
        residentKey: "required",
        requireResidentKey: true,
        userVerification: "required",
      },
      timeout: CEREMONY_TIMEOUT_MS,
      attestation: "none",
      extensions: { prf: { eval: { first: prfSalt } } } as AuthenticationExtensionsClientInputs,
    },
  })) as PublicKeyCredential | null;
  if (!credential) throw new Error(BIOMETRIC_TEXTS.enrollCancelled);
  const prf = firstPrfResult(credential);
  if (!prf) throw new Error(BIOMETRIC_TEXTS.noPrf);
  const nonce = randomBytes(12);
  const ciphertext = await crypto.subtle.encrypt(
    { name: "AES-GCM", iv: nonce, additionalData: utf8Encode(WRAP_LABEL + normalized) },
    await wrappingKey(prf),
    utf8Encode(passphrase),
  );
  const profile: BiometricProfile = {
    email: normalized,
    label,
    createdAt: new Date().toISOString(),
    credentialId: base64UrlEncode(new Uint8Array(credential.rawId)),
    prfSalt: base64UrlEncode(prfSalt),
    nonce: base64UrlEncode(nonce),
    ciphertext: base64UrlEncode(new Uint8Array(ciphertext)),
  };
  await withProfiles("readwrite", (store) => store.put(profile));
}

/** Asks the authenticator and answers the unwrapped passphrase. */
export async function unlockWithBiometrics(email: string): Promise<string> {
  const profile = await readProfile(email);
  if (!profile) throw new Error(BIOMETRIC_TEXTS.notEnabled);
  const assertion = (await navigator.credentials.get({
    publicKey: {
      challenge: randomBytes(32),
      allowCredentials: [{ type: "public-key", id: base64UrlDecode(profile.credentialId) }],
      userVerification: "required",
      timeout: CEREMONY_TIMEOUT_MS,
      extensions: { prf: { eval: { first: base64UrlDecode(profile.prfSalt) } } } as AuthenticationExtensionsClientInputs,
    },
  })) as PublicKeyCredential | null;
  if (!assertion) throw new Error(BIOMETRIC_TEXTS.verifyCancelled);
  const prf = firstPrfResult(assertion);
  if (!prf) throw new Error(BIOMETRIC_TEXTS.noKeyReleased);
  const plaintext = await crypto.subtle.decrypt(
    { name: "AES-GCM", iv: base64UrlDecode(profile.nonce), additionalData: utf8Encode(WRAP_LABEL + profile.email) },
    await wrappingKey(prf),
    base64UrlDecode(profile.ciphertext),
  );
  return utf8Decode(plaintext);
}

export async function queryDeviceUnlock(): Promise<DeviceUnlockStatus> {
  if (!isDesktopHost()) return NO_NATIVE_UNLOCK;
  return invokeHost<DeviceUnlockStatus>("device_unlock_status");
}

export async function confirmDeviceUnlock(): Promise<boolean> {
  if (!isDesktopHost()) return false;
  return (await invokeHost<boolean>("verify_device_unlock")) === true;
}
