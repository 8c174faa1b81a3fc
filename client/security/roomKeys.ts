// Conversation keys: naming, sealed storage in the vault, and key envelopes
// handed between devices.

import { base64UrlDecode, base64UrlEncode, randomBytes, utf8Encode } from "./encoding";
import { secureGet, secureRemove, secureSet } from "./secureVault";

export const ROOM_KEY_PREFIX = "moxary.room-key.v1.";
export const ROOM_KEY_BYTES = 32;
// A device's encryption public key: the uncompressed P-256 point, 0x04 then x and y.
const UNCOMPRESSED_POINT_BYTES = 65;
const ENVELOPE_INFO_V1 = "moxary-room-envelope-v1";
const ENVELOPE_INFO_V2 = "moxary-room-envelope-v2";

export const KEY_ENVELOPE_TEXTS = {
  mismatch: "The key envelope resource, epoch, or recipient does not match the verified request",
  unboundSender: "The key envelope sender is not bound to the verified admission decision",
} as const;

/** AES-GCM output with its nonce, both base64url. */
export interface SealedBox {
  nonce: string;
  ciphertext: string;
}

/** An envelope as the recipient fetches it. */
export interface FetchedKeyEnvelope extends SealedBox {
  recipientDeviceId: string;
  senderDeviceId: string;
  senderEncryptionPublicKey: string;
  roomId?: string | null;
  keyVersion?: number | null;
  conversationId?: string | null;
}

export interface ExpectedKeyEnvelope {
  resourceKind: "room" | "direct";
  resourceId: string;
  recipientDeviceId: string;
  /** Rooms only. */
  keyVersion?: number;
}

export interface AuthorizedRecipient {
  deviceId: string;
  encryptionPublicKey: string;
}

/** The vault operations key storage uses: the open account vault unless a caller gives one. */
export interface RoomKeyVault {
  secureGet(key: string): Promise<string | undefined>;
  secureSet(key: string, value: string): Promise<void>;
  secureRemove(key: string): Promise<void>;
}

const openAccountVault: RoomKeyVault = { secureGet, secureSet, secureRemove };

export function generateRoomKey(): Uint8Array<ArrayBuffer> {
  return randomBytes(32);
}

/**
 * Version 1 is the bare id; later versions append ":v" and the number. The
 * scope binds every encryption under or of the key to its room and version.
 */
export function keyScopeName(id: string, keyVersion: number): string {
  return keyVersion === 1 ? id : `${id}:v${keyVersion}`;
}

export function roomKeyEntry(id: string, keyVersion = 1): string {
  return ROOM_KEY_PREFIX + keyScopeName(id, keyVersion);
}

function aesKey(bytes: Uint8Array<ArrayBuffer>, usages: KeyUsage[]): Promise<CryptoKey> {
  return crypto.subtle.importKey("raw", bytes, { name: "AES-GCM" }, false, usages);
}

export function importVaultKey(vaultKey: Uint8Array<ArrayBuffer>): Promise<CryptoKey> {
  return aesKey(vaultKey, ["encrypt", "decrypt"]);
}

export async function sealBox(
  key: CryptoKey,
  plaintext: Uint8Array<ArrayBuffer>,
  additionalData: string,
): Promise<SealedBox> {
  const nonce = randomBytes(12);
  const ciphertext = await crypto.subtle.encrypt(
    { name: "AES-GCM", iv: nonce, additionalData: utf8Encode(additionalData) },
    key,
    plaintext,
  );
  return { nonce: base64UrlEncode(nonce), ciphertext: base64UrlEncode(new Uint8Array(ciphertext)) };
}

/** Fails with the platform's decryption error when the box does not open. */
export async function openBox(
  key: CryptoKey,
  box: SealedBox,
  additionalData: string,
): Promise<Uint8Array<ArrayBuffer>> {
  const plaintext = await crypto.subtle.decrypt(
    { name: "AES-GCM", iv: base64UrlDecode(box.nonce), additionalData: utf8Encode(additionalData) },
    key,
    base64UrlDecode(box.ciphertext),
  );
  return new Uint8Array(plaintext);
}

/**
 * A room key fresh out of its box. Any other length fails like a box that does
 * not open: AES would take 16 or 24 bytes as a weaker key without complaint.
 */
function roomKeyBytes(opened: Uint8Array<ArrayBuffer>): Uint8Array<ArrayBuffer> {
  if (opened.length !== ROOM_KEY_BYTES) {
    throw new DOMException(`The opened room key is ${opened.length} bytes, not ${ROOM_KEY_BYTES}`, "OperationError");
  }
  return opened;
}

/**
 * Opens one stored room-key record (the JSON text of its sealed box) of a
 * scope. Fails when it does not parse or open, or holds anything but 32 bytes.
 */
export async function openRoomKeyRecord(
  vaultKey: CryptoKey,
  stored: string,
  scope: string,
): Promise<Uint8Array<ArrayBuffer>> {
  const box = JSON.parse(stored) as SealedBox;
  return roomKeyBytes(await openBox(vaultKey, box, scope));
}

export async function storeRoomKey(
  id: string,
  roomKey: Uint8Array<ArrayBuffer>,
  vaultKey: Uint8Array<ArrayBuffer>,
  keyVersion = 1,
  vault: RoomKeyVault = openAccountVault,
): Promise<void> {
  const scope = keyScopeName(id, keyVersion);
  const sealed = await sealBox(await importVaultKey(vaultKey), roomKey, scope);
  await vault.secureSet(ROOM_KEY_PREFIX + scope, JSON.stringify(sealed));
}

/**
 * The stored key, or undefined. A record that does not parse or open is
 * removed, so the caller fetches the key again as if it had never been stored.
 */
export async function loadRoomKey(
  id: string,
  vaultKey: Uint8Array<ArrayBuffer>,
  keyVersion = 1,
  vault: RoomKeyVault = openAccountVault,
): Promise<Uint8Array<ArrayBuffer> | undefined> {
  return openStoredRoomKey(id, vaultKey, keyVersion, await vault.secureGet(roomKeyEntry(id, keyVersion)), vault);
}

/** Opens a room key record already read from the vault (`stored`); an unreadable one is removed. */
export async function openStoredRoomKey(
  id: string,
  vaultKey: Uint8Array<ArrayBuffer>,
  keyVersion: number,
  stored: string | undefined,
  vault: RoomKeyVault,
): Promise<Uint8Array<ArrayBuffer> | undefined> {
  const scope = keyScopeName(id, keyVersion);
  const entry = ROOM_KEY_PREFIX + scope;
  if (stored === undefined) return undefined;
  try {
    return await openRoomKeyRecord(await importVaultKey(vaultKey), stored, scope);
  } catch {
    await vault.secureRemove(entry);
    return undefined;
  }
}

export async function deriveEnvelopeKey(
  ownPrivateKey: CryptoKey,
  peerPublicKey: string,
  id: string,
  keyVersion: number,
): Promise<CryptoKey> {
  const point = base64UrlDecode(peerPublicKey);
  // Web Crypto would also take the 33-byte compressed form; device keys are
  // only ever published uncompressed, so any other form is not a device key.
  if (point.length !== UNCOMPRESSED_POINT_BYTES || point[0] !== 0x04) {
    throw new DOMException("The peer key is not an uncompressed P-256 point", "OperationError");
  }
  const peer = await crypto.subtle.importKey(
    "raw",
    point,
    { name: "ECDH", namedCurve: "P-256" },
    false,
    [],
  );
  const shared = await crypto.subtle.deriveBits({ name: "ECDH", public: peer }, ownPrivateKey, 256);
  const material = await crypto.subtle.importKey("raw", shared, "HKDF", false, ["deriveKey"]);
  return crypto.subtle.deriveKey(
    {
      name: "HKDF",
      hash: "SHA-256",
      salt: utf8Encode(keyScopeName(id, keyVersion)),
      info: utf8Encode(keyVersion === 1 ? ENVELOPE_INFO_V1 : ENVELOPE_INFO_V2),
    },
    material,
    { name: "AES-GCM", length: 256 },
    false,
    ["encrypt", "decrypt"],
  );
}

export async function sealKeyEnvelope(
  id: string,
  roomKey: Uint8Array<ArrayBuffer>,
  ownPrivateKey: CryptoKey,
  recipientPublicKey: string,
  keyVersion = 1,
): Promise<SealedBox> {
  const key = await deriveEnvelopeKey(ownPrivateKey, recipientPublicKey, id, keyVersion);
  return sealBox(key, roomKey, keyScopeName(id, keyVersion));
}

/** `senderPublicKey` must be the one `checkKeyEnvelope` answered, not the envelope's own. */
export async function openKeyEnvelope(
  id: string,
  envelope: SealedBox,
  ownPrivateKey: CryptoKey,
  senderPublicKey: string,
  keyVersion = 1,
): Promise<Uint8Array<ArrayBuffer>> {
  const key = await deriveEnvelopeKey(ownPrivateKey, senderPublicKey, id, keyVersion);
  return roomKeyBytes(await openBox(key, envelope, keyScopeName(id, keyVersion)));
}

function has(record: object, member: string): boolean {
  // A member present with the value null counts as present.
  return Object.prototype.hasOwnProperty.call(record, member);
}

/**
 * Checks a fetched envelope against the request it answers and the admission
 * decision, and answers the sender key the decision vouches for.
 */
export function checkKeyEnvelope(
  expected: ExpectedKeyEnvelope,
  envelope: FetchedKeyEnvelope,
  authorizedRecipients: readonly AuthorizedRecipient[],
): string {
  const matches =
    expected.resourceKind === "room"
      ? envelope.roomId === expected.resourceId &&
        !has(envelope, "conversationId") &&
        expected.keyVersion !== undefined &&
        envelope.keyVersion === expected.keyVersion
      : envelope.conversationId === expected.resourceId &&
        !has(envelope, "roomId") &&
        !has(envelope, "keyVersion");
  if (!matches || envelope.recipientDeviceId !== expected.recipientDeviceId) {
    throw new Error(KEY_ENVELOPE_TEXTS.mismatch);
  }

  const sender = authorizedRecipients.find((entry) => entry.deviceId === envelope.senderDeviceId);
  if (!sender || sender.encryptionPublicKey !== envelope.senderEncryptionPublicKey) {
    throw new Error(KEY_ENVELOPE_TEXTS.unboundSender);
  }
  return sender.encryptionPublicKey;
}
