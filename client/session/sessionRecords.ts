// The session layer's records in the open account vault: the resume record and
// the local preferences read at every sign-in.

import { parseSearchArchive, SEARCH_ARCHIVE_KEY, type SearchArchiveEntry } from "../engine/searchArchive";
import type { Session } from "../engine/apiTypes";
import {
  readStoredJson,
  secureChangeMark,
  secureFlush,
  secureGet,
  secureRemove,
  secureSet,
  type SecureWriteOptions,
} from "../security/secureVault";
import type { ModalName, Presence, Theme } from "./clientState";
import {
  isRecoveryReminderDue,
  markReminderPrompted,
  parseRecoveryBundleStatus,
  recoveryStatusStorageKey,
} from "./recoveryStatus";

export const RESUME_RECORD_KEY = "moxary.session.resume.v1";
export const THEME_PREFERENCE_KEY = "moxary.preference.theme";
export const NOTIFICATIONS_PREFERENCE_KEY = "moxary.preference.notifications";
export const PRESENCE_PREFERENCE_KEY = "moxary.preference.presence";
export const DEVICE_LOCK_PREFERENCE_KEY = "moxary.preference.device-lock";
export const DEVICE_UNLOCK_PROMPT_KEY = "moxary.preference.device-unlock-prompt";

/** The vault operations these records use; the open vault unless a test gives its own. */
export interface SessionVault {
  secureGet(key: string): Promise<string | undefined>;
  secureSet(key: string, value: string, options?: SecureWriteOptions): Promise<void>;
  secureRemove(key: string, options?: SecureWriteOptions): Promise<void>;
  secureFlush?(): Promise<void>;
  changeMark?(key: string): string | undefined;
}

export const openVault: SessionVault = { secureGet, secureSet, secureRemove, secureFlush, changeMark: secureChangeMark };

/** What biometric unlock resumes a session from. */
export interface ResumeRecord {
  token: string;
  email: string;
}

export async function saveResumeRecord(session: Session, vault: SessionVault = openVault): Promise<void> {
  const record: ResumeRecord = { token: session.token, email: session.email };
  // Lost in a crash, it only means signing in with the password once more.
  await vault.secureSet(RESUME_RECORD_KEY, JSON.stringify(record), { durable: false });
}

export async function loadResumeRecord(vault: SessionVault = openVault): Promise<ResumeRecord | null> {
  const parsed = readStoredJson(await vault.secureGet(RESUME_RECORD_KEY));
  if (typeof parsed !== "object" || parsed === null) return null;
  const { token, email } = parsed as Record<string, unknown>;
  return typeof token === "string" && typeof email === "string" ? { token, email } : null;
}

export async function clearResumeRecord(vault: SessionVault = openVault): Promise<void> {
  await vault.secureRemove(RESUME_RECORD_KEY);
}

export interface LocalPreferences {
  theme: Theme;
  systemNotificationsEnabled: boolean;
  presence: Presence;
  archiveEntries: SearchArchiveEntry[];
  archiveLoaded: true;
  /** "recovery-reminder" when the reminder is due (it is then marked as shown). */
  modal?: ModalName;
}

/** Whether the platform shows system notifications and this page may raise them. */
export function notificationsPermitted(): boolean {
  return typeof Notification !== "undefined" && Notification.permission === "granted";
}

const STORED_PRESENCE: readonly Presence[] = ["idle", "dnd", "invisible"];

/** Reads the preferences of the account whose vault is open; called before the session starts. */
export async function loadLocalPreferences(
  accountId: string | null,
  vault: SessionVault = openVault,
  now: () => Date = () => new Date(),
): Promise<LocalPreferences> {
  const [theme, notifications, presence, archive, recovery] = await Promise.all([
    vault.secureGet(THEME_PREFERENCE_KEY),
    vault.secureGet(NOTIFICATIONS_PREFERENCE_KEY),
    vault.secureGet(PRESENCE_PREFERENCE_KEY),
    vault.secureGet(SEARCH_ARCHIVE_KEY),
    accountId === null ? Promise.resolve(undefined) : vault.secureGet(recoveryStatusStorageKey(accountId)),
  ]);
  const preferences: LocalPreferences = {
    theme: theme === "light" ? "light" : "dark",
    systemNotificationsEnabled: notifications === "enabled" && notificationsPermitted(),
    presence: STORED_PRESENCE.find((value) => value === presence) ?? "online",
    archiveEntries: parseSearchArchive(archive),
    archiveLoaded: true,
  };
  if (accountId !== null) {
    const status = parseRecoveryBundleStatus(recovery);
    const at = now();
    if (isRecoveryReminderDue(status, at.getTime())) {
      const prompted = markReminderPrompted(status, at.toISOString());
      await vault.secureSet(recoveryStatusStorageKey(accountId), JSON.stringify(prompted), { durable: false });
      preferences.modal = "recovery-reminder";
    }
  }
  return preferences;
}
