// The devices this account's user has accepted to receive conversation keys. Admission
// proves a device may receive a key; this directory holds back a device whose keys changed
// or that the user has never seen, until the user decides. It lives only in this device's
// vault and is never sent to the service.

import { hexEncode, utf8Encode } from "../security/encoding";
import { readStoredJson, secureGet, secureSet, type SecureWriteOptions } from "../security/secureVault";
import { createSerialQueue, type SerialQueue } from "../security/serial";

export const TRUSTED_DIRECTORY_PREFIX = "moxary.trusted-device-directory.v1.";
export const DEVICE_FINGERPRINT_LABEL = "moxary-device-fingerprint-v1";
export const AUTOMATIC_APPROVAL_POLICY = "automatic";
export const INCOMPLETE_DEVICE_RECORD = "This device record is incomplete and cannot be trusted";

/** The members of a device that its trust is decided on. */
export interface DeviceIdentity {
  accountId: string;
  deviceId: string;
  encryptionPublicKey: string;
  signingPublicKey: string;
}

/** A device record as approved: an admission recipient or a pending approval. */
export interface DeviceRecord extends DeviceIdentity {
  displayName: string;
}

export interface TrustedDevice extends DeviceRecord {
  approvedAt: string;
}

export type DeviceTrustStatus = "trusted" | "changed" | "unseen";
export type KeyDeliveryDecision = "deliver" | "trust-and-deliver" | "review";

export interface PendingKeyApproval extends DeviceRecord {
  hasEnvelope: boolean;
  approvalPolicy: string;
  scope: "room" | "direct";
  resourceId: string;
  status: "changed" | "unseen";
  fingerprint: string;
}

/** The two vault operations the directory needs; the open account vault unless a test gives one. */
export interface DirectoryVault {
  secureGet(key: string): Promise<string | undefined>;
  secureSet(key: string, value: string, options?: SecureWriteOptions): Promise<void>;
}

const openVault: DirectoryVault = { secureGet, secureSet };

const ROW_MEMBERS = [
  "accountId",
  "deviceId",
  "displayName",
  "encryptionPublicKey",
  "signingPublicKey",
  "approvedAt",
] as const;

function hasFilledMembers(value: unknown, members: readonly string[]): boolean {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const record = value as Record<string, unknown>;
  return members.every((name) => typeof record[name] === "string" && record[name] !== "");
}

export function trustedDirectoryKey(accountId: string): string {
  return TRUSTED_DIRECTORY_PREFIX + accountId;
}

/**
 * The stored directory. A missing or corrupt value reads as empty (every device is unseen
 * again); incomplete rows are dropped; should a row repeat a device id, the later one holds.
 */
export async function loadTrustedDevices(
  accountId: string,
  vault: DirectoryVault = openVault,
): Promise<TrustedDevice[]> {
  const parsed = readStoredJson(await vault.secureGet(trustedDirectoryKey(accountId)));
  if (!Array.isArray(parsed)) return [];
  const byDevice = new Map<string, TrustedDevice>();
  for (const row of parsed) {
    if (!hasFilledMembers(row, ROW_MEMBERS)) continue;
    const r = row as TrustedDevice;
    byDevice.delete(r.deviceId);
    byDevice.set(r.deviceId, {
      accountId: r.accountId,
      deviceId: r.deviceId,
      displayName: r.displayName,
      encryptionPublicKey: r.encryptionPublicKey,
      signingPublicKey: r.signingPublicKey,
      approvedAt: r.approvedAt,
    });
  }
  return [...byDevice.values()];
}

// One queue per directory owner: each read-change-write finishes before the next reads, so
// two approvals close in time both keep their rows.
const directoryWrites = new Map<string, SerialQueue>();

function writesOf(accountId: string): SerialQueue {
  let queue = directoryWrites.get(accountId);
  if (!queue) directoryWrites.set(accountId, (queue = createSerialQueue()));
  return queue;
}

/**
 * Records the device as approved now, replacing any row of its device id. The whole record
 * is stored (further members ride along and are ignored when read), and every other row is
 * written back exactly as stored, further members included. A record missing one of its
 * ids, keys or name is refused: stored, it would be dropped on the next read and the
 * approval silently lost.
 */
export function trustDevice(
  accountId: string,
  device: DeviceRecord,
  vault: DirectoryVault = openVault,
): Promise<void> {
  return writesOf(accountId).run(async () => {
    if (!hasFilledMembers(device, ROW_MEMBERS.slice(0, 5))) {
      throw new Error(INCOMPLETE_DEVICE_RECORD);
    }
    const stored = readStoredJson(await vault.secureGet(trustedDirectoryKey(accountId)));
    const rows: unknown[] = (Array.isArray(stored) ? stored : []).filter(
      (row) => !(typeof row === "object" && row !== null && (row as { deviceId?: unknown }).deviceId === device.deviceId),
    );
    rows.push({ ...device, approvedAt: new Date().toISOString() });
    // A lost approval only asks the user about that device again: saved behind the key sharing.
    await vault.secureSet(trustedDirectoryKey(accountId), JSON.stringify(rows), { durable: false });
  });
}

export function deviceTrustStatus(
  device: DeviceIdentity,
  directory: readonly TrustedDevice[],
): DeviceTrustStatus {
  const row = directory.find((r) => r.deviceId === device.deviceId);
  if (!row) return "unseen";
  const same =
    row.accountId === device.accountId &&
    row.encryptionPublicKey === device.encryptionPublicKey &&
    row.signingPublicKey === device.signingPublicKey;
  return same ? "trusted" : "changed";
}

export function keyDeliveryDecision(
  device: DeviceIdentity,
  directory: readonly TrustedDevice[],
  approvalPolicy: string,
): KeyDeliveryDecision {
  const status = deviceTrustStatus(device, directory);
  if (status === "trusted") return "deliver";
  if (status === "unseen" && approvalPolicy === AUTOMATIC_APPROVAL_POLICY) {
    return "trust-and-deliver";
  }
  return "review";
}

/** Twelve groups of four lower-case hex digits of a SHA-256 over the device's identity. */
export async function deviceFingerprint(device: DeviceIdentity): Promise<string> {
  const text = [
    DEVICE_FINGERPRINT_LABEL,
    device.accountId,
    device.deviceId,
    device.encryptionPublicKey,
    device.signingPublicKey,
  ].join("\n");
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", utf8Encode(text)));
  const hex = hexEncode(digest);
  const groups: string[] = [];
  for (let i = 0; i < 12; i++) groups.push(hex.slice(i * 4, i * 4 + 4));
  return groups.join(" ");
}

/**
 * After a sharing pass over one room or conversation: that resource's pending approvals are
 * replaced by the pass's fresh list; those of other resources stay as they were.
 */
export function replacePendingApprovals(
  pending: readonly PendingKeyApproval[],
  scope: PendingKeyApproval["scope"],
  resourceId: string,
  fresh: readonly PendingKeyApproval[],
): PendingKeyApproval[] {
  return [
    ...pending.filter((p) => p.scope !== scope || p.resourceId !== resourceId),
    ...fresh,
  ];
}
