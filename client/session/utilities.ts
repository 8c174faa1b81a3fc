// Small helpers shared by the engine, the views and the management screens.

import type { DenMember, DenRole } from "../engine/apiTypes";
import { instantOf, UNKNOWN_VALUE } from "../ui/formatting";
import { isSessionEnded } from "./sessionGeneration";

export { DEFAULT_ERROR_MESSAGE, errorMessage } from "./errorMessage";

/**
 * Writes a failure to the platform's diagnostic console. Work cancelled because its session
 * ended did not fail: a sign-out cancels it on purpose.
 */
export function logError(error: unknown): void {
  if (isSessionEnded(error)) return;
  console.error(error);
}

/** Up to two upper-cased initials of a name; "M" when it has none. */
export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter((word) => word !== "");
  const letters = words
    .slice(0, 2)
    .map((word) => (Array.from(word)[0] ?? "").toUpperCase())
    .join("");
  return letters === "" ? "M" : letters;
}

export { formatTime } from "../ui/formatting";

/** White-space runs as one space, trimmed, cut to the limit with an ellipsis. */
export function truncateText(text: string, limit = 72): string {
  const compact = text.replace(/\s+/g, " ").trim();
  if (compact.length <= limit) return compact;
  return `${compact.slice(0, Math.max(0, limit - 1))}…`;
}

/** A count for a badge: "99+" above 99; the placeholder for anything but a whole number of at least 0. */
export function badgeText(count: number): string {
  if (typeof count !== "number" || Number.isNaN(count) || count < 0 || !Number.isInteger(count)) return UNKNOWN_VALUE;
  return count > 99 ? "99+" : String(count);
}

const DAY_MS = 86_400_000;

/** "in N days" to a time, N rounded up and at least 1 ("in 1 day"); the placeholder without a time. */
export function expiresInDays(time: string | number | Date, now: number = Date.now()): string {
  const instant = instantOf(time);
  if (instant === undefined) return UNKNOWN_VALUE;
  const days = Math.max(1, Math.ceil((instant - now) / DAY_MS));
  return `in ${days} ${days === 1 ? "day" : "days"}`;
}

const ROLE_ORDER: readonly DenRole[] = ["owner", "administrator", "moderator", "member"];

/** Members by role in rank order, list order kept within a role; empty roles left out. */
export function groupMembersByRole(members: readonly DenMember[]): { role: DenRole; members: DenMember[] }[] {
  return ROLE_ORDER.map((role) => ({ role, members: members.filter((member) => member.role === role) })).filter(
    (group) => group.members.length > 0,
  );
}

export function roleGroupLabel(role: string): string {
  switch (role) {
    case "owner":
      return "Keeper";
    case "administrator":
      return "Administrators";
    case "moderator":
      return "Moderators";
    default:
      return "Members";
  }
}

export function presenceLabel(presence: string): string {
  if (presence === "dnd") return "Do not disturb";
  return presence.charAt(0).toUpperCase() + presence.slice(1);
}
