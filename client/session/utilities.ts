// Small helpers shared by the engine, the views and the management screens.

import type { DenMember, DenRole } from "../engine/apiTypes";

export { DEFAULT_ERROR_MESSAGE, errorMessage } from "./errorMessage";

/** Writes a failure to the platform's diagnostic console. */
export function logError(error: unknown): void {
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

// One formatter for every call: building one per call costs far more than formatting, and a
// timeline formats a time for each of its messages.
const TIME_OF_DAY = new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit" });

/** Local time of day: numeric hour, two-digit minute, in the platform's locale. */
export function formatTime(time: string | number | Date): string {
  return TIME_OF_DAY.format(new Date(time));
}

/** White-space runs as one space, trimmed, cut to the limit with an ellipsis. */
export function truncateText(text: string, limit = 72): string {
  const compact = text.replace(/\s+/g, " ").trim();
  if (compact.length <= limit) return compact;
  return `${compact.slice(0, Math.max(0, limit - 1))}…`;
}

export function badgeText(count: number): string {
  return count > 99 ? "99+" : String(count);
}

const DAY_MS = 86_400_000;

/** "in N days" to a time, N rounded up and at least 1 ("in 1 day"). */
export function expiresInDays(time: string | number | Date, now: number = Date.now()): string {
  const days = Math.max(1, Math.ceil((new Date(time).getTime() - now) / DAY_MS));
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
