// When a signed-in user is reminded to save and check a recovery bundle, and the
// local record of when that was last done (per account, in the vault).

import { readStoredJson } from "../security/secureVault";

export const RECOVERY_STATUS_PREFIX = "moxary.recovery-bundle-status.v1.";
export const DAY_MS = 86_400_000;
/** A saved bundle that was never checked is first brought up after this many days. */
export const UNVERIFIED_REMINDER_DAYS = 7;
/** A checked bundle is brought up again after this many days. */
export const VERIFIED_REMINDER_DAYS = 90;
/** Days between two reminders. */
export const REPEAT_REMINDER_DAYS = 30;
/** A bundle's own password is optional, but when given it must be this long. */
export const RECOVERY_PASSPHRASE_MIN_LENGTH = 16;

export interface RecoveryBundleStatus {
  bundleCreatedAt: string | null;
  bundleVerifiedAt: string | null;
  lastPromptedAt: string | null;
}

export const EMPTY_RECOVERY_STATUS: RecoveryBundleStatus = Object.freeze({
  bundleCreatedAt: null,
  bundleVerifiedAt: null,
  lastPromptedAt: null,
});

export function recoveryStatusStorageKey(accountId: string): string {
  return RECOVERY_STATUS_PREFIX + accountId;
}

function dateText(value: unknown): string | null {
  return typeof value === "string" && !Number.isNaN(Date.parse(value)) ? value : null;
}

/** A stored status; each time that is not a readable date text reads as null. */
export function parseRecoveryBundleStatus(text: string | null | undefined): RecoveryBundleStatus {
  const parsed = readStoredJson(text);
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return { ...EMPTY_RECOVERY_STATUS };
  const record = parsed as Record<string, unknown>;
  return {
    bundleCreatedAt: dateText(record.bundleCreatedAt),
    bundleVerifiedAt: dateText(record.bundleVerifiedAt),
    lastPromptedAt: dateText(record.lastPromptedAt),
  };
}

function daysSince(time: string | null, now: number): number {
  if (time === null) return Infinity;
  return Math.max(0, now - Date.parse(time)) / DAY_MS;
}

function promptedSince(status: RecoveryBundleStatus, since: string): boolean {
  return status.lastPromptedAt !== null && Date.parse(status.lastPromptedAt) > Date.parse(since);
}

export function isRecoveryReminderDue(status: RecoveryBundleStatus, now: number): boolean {
  const repeatDue = daysSince(status.lastPromptedAt, now) >= REPEAT_REMINDER_DAYS;
  const { bundleCreatedAt, bundleVerifiedAt } = status;
  if (bundleCreatedAt === null) return repeatDue;
  const [since, wait] =
    bundleVerifiedAt === null
      ? [bundleCreatedAt, UNVERIFIED_REMINDER_DAYS]
      : [bundleVerifiedAt, VERIFIED_REMINDER_DAYS];
  if (daysSince(since, now) < wait) return false;
  return promptedSince(status, since) ? repeatDue : true;
}

export function markBundleSaved(status: RecoveryBundleStatus, createdAt: string): RecoveryBundleStatus {
  return { ...status, bundleCreatedAt: createdAt, bundleVerifiedAt: null, lastPromptedAt: createdAt };
}

export function markBundleVerified(
  status: RecoveryBundleStatus,
  createdAt: string,
  verifiedAt: string,
): RecoveryBundleStatus {
  return { ...status, bundleCreatedAt: createdAt, bundleVerifiedAt: verifiedAt, lastPromptedAt: verifiedAt };
}

export function markReminderPrompted(status: RecoveryBundleStatus, now: string): RecoveryBundleStatus {
  return { ...status, lastPromptedAt: now };
}

export function isAcceptableRecoveryPassphrase(text: string): boolean {
  return text.length === 0 || text.length >= RECOVERY_PASSPHRASE_MIN_LENGTH;
}
