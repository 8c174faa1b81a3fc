// Who may moderate whom, and the timeout choices.

import { roleRank } from "./policy";

export const TIMEOUT_CHOICES: ReadonlyArray<[minutes: number, label: string]> = [
  [10, "10 minutes"],
  [60, "1 hour"],
  [1440, "1 day"],
  [10080, "7 days"],
  [40320, "28 days"],
];
export const DEFAULT_TIMEOUT_MINUTES = 60;

export const ASSIGNABLE_ROLES = ["administrator", "moderator", "member"] as const;

/** A moderator or above acts only on members ranked below them, never on themselves or bots. */
export function mayModerate(
  viewer: { accountId: string; role: string },
  member: { accountId: string; role: string; isBot: boolean },
): boolean {
  if (member.isBot || member.accountId === viewer.accountId) return false;
  if (roleRank(viewer.role) < roleRank("moderator")) return false;
  return roleRank(viewer.role) > roleRank(member.role);
}
