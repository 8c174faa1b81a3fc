// Local system notifications: only that encrypted activity arrived, never its content,
// only while the page is hidden, and only at the level the user chose.

import type { NotificationState, RoomNotificationLevel } from "../engine/apiTypes";
import type { ActivityNotices, NoticeScope } from "../engine/engineSession";
import type { ClientRefs } from "./clientState";
import { notificationsPermitted } from "./sessionRecords";

export const ENCRYPTED_ACTIVITY_NOTIFICATION = {
  title: "Moxary",
  body: "New encrypted activity",
  icon: "/moxary-mark.svg",
  tag: "moxary-encrypted-activity",
} as const;

export const NOTIFICATION_TOASTS = {
  off: "Local message notifications are off.",
  unsupported: "This client does not expose system notifications.",
  on: "Local notifications are on. They never include message text, mentions, or previews.",
  refused: "Notification permission was not granted.",
} as const;

/** Room: its own override, else its Den's, else the account's room level. Direct: the direct level. */
export function notificationLevelFor(
  state: NotificationState | null,
  kind: NoticeScope,
  resourceId: string,
  denId: string | null,
): RoomNotificationLevel {
  if (!state) return "all";
  if (kind === "direct") return state.directLevel;
  const room = state.roomOverrides.find((entry) => entry.scopeId === resourceId);
  if (room) return room.level;
  const den = denId === null ? undefined : state.denOverrides.find((entry) => entry.scopeId === denId);
  return den ? den.level : state.roomLevel;
}

const WORD = /[A-Za-z0-9_]/;

/**
 * "@username" as a whole word, in any letter case. Positions and neighbours are read in the
 * text as written: lower-casing the whole text first would shift them ("İ" becomes two code
 * units), so only the stretch after each "@" is compared, case-folded on both sides.
 */
export function mentionsUser(text: string, username: string): boolean {
  if (username === "") return false;
  const wanted = username.toLowerCase();
  for (let at = text.indexOf("@"); at !== -1; at = text.indexOf("@", at + 1)) {
    const end = at + 1 + username.length;
    if (text.slice(at + 1, end).toLowerCase() !== wanted) continue;
    const before = at === 0 ? "" : text.charAt(at - 1);
    if (!WORD.test(before) && !WORD.test(text.charAt(end))) return true;
  }
  return false;
}

/** Raises the one encrypted-activity notification when allowed and the page is hidden. */
export function notifyEncryptedActivity(enabled: boolean): void {
  if (!enabled || !notificationsPermitted() || document.visibilityState === "visible") return;
  const { title, ...options } = ENCRYPTED_ACTIVITY_NOTIFICATION;
  new Notification(title, options);
}

/** The notification side of the engine's message loads, over the session's latest values. */
export function activityNotices(refs: ClientRefs): ActivityNotices {
  return {
    levelFor(scope, resourceId) {
      const denId = scope === "room" ? (refs.roomsRef.current.find((room) => room.id === resourceId)?.denId ?? null) : null;
      return notificationLevelFor(refs.notificationStateRef.current, scope, resourceId, denId);
    },
    mentions: mentionsUser,
    notify() {
      notifyEncryptedActivity(refs.notificationsEnabledRef.current);
    },
  };
}
