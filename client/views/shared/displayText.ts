// Small text helpers every screen shares: avatars, badges, times and member groups.

import type { DenMember, DenRole } from "../../engine/apiTypes";

/** First letters of the first two words, upper-cased; "M" when the name is blank. */
export function initials(name: string): string {
  const letters = name
    .trim()
    .split(/\s+/)
    .slice(0, 2)
    .map((word) => [...word][0]?.toUpperCase() ?? "")
    .join("");
  return letters === "" ? "M" : letters;
}

/** White space collapsed and trimmed; past `limit` the first limit − 1 characters and "…". */
export function truncateText(text: string, limit = 72): string {
  const flat = text.replace(/\s+/g, " ").trim();
  return flat.length > limit ? `${flat.slice(0, limit - 1)}…` : flat;
}

/** The count a badge shows: "99+" above 99. */
export function badgeText(count: number): string {
  return count > 99 ? "99+" : String(count);
}

/** Local time of day, numeric hour and two-digit minute. */
export function formatTime(time: string): string {
  return new Date(time).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
}

const DAY_MS = 86_400_000;

/** "in N day(s)": the days still to run, rounded up and at least 1. */
export function expiresInDays(time: string, now: number = Date.now()): string {
  const days = Math.max(1, Math.ceil((new Date(time).getTime() - now) / DAY_MS));
  return `in ${days} ${days === 1 ? "day" : "days"}`;
}

const ROLE_ORDER: readonly DenRole[] = ["owner", "administrator", "moderator", "member"];

/** Members by role, owner first; empty groups left out, list order kept inside a group. */
export function groupMembersByRole(members: readonly DenMember[]): { role: DenRole; members: DenMember[] }[] {
  return ROLE_ORDER.map((role) => ({ role, members: members.filter((member) => member.role === role) })).filter(
    (group) => group.members.length > 0,
  );
}

export function roleGroupLabel(role: string): string {
  if (role === "owner") return "Keeper";
  if (role === "administrator") return "Administrators";
  if (role === "moderator") return "Moderators";
  return "Members";
}

export function presenceLabel(presence: string): string {
  if (presence === "dnd") return "Do not disturb";
  return presence.charAt(0).toUpperCase() + presence.slice(1);
}
