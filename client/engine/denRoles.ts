// Who may act on whom in a Den. One rule for the administration panel, the member menu and
// the governance actions, so no screen offers what another refuses.

import type { DenRole } from "./apiTypes";

/** owner 4, administrator 3, moderator 2, anything else 1. */
export function roleRank(role: string): number {
  switch (role) {
    case "owner":
      return 4;
    case "administrator":
      return 3;
    case "moderator":
      return 2;
    default:
      return 1;
  }
}

export interface RoleHolder {
  accountId: string;
  role: string;
}

/**
 * Removal, ban and timeout: a moderator or above acts only on members ranked below them,
 * never on themselves or on bots.
 */
export function mayModerate(viewer: RoleHolder, member: RoleHolder & { isBot: boolean }): boolean {
  if (member.isBot || member.accountId === viewer.accountId) return false;
  if (roleRank(viewer.role) < roleRank("moderator")) return false;
  return roleRank(viewer.role) > roleRank(member.role);
}

/**
 * A role change: an administrator or the owner, ranked above both the member's current role
 * and the new one. So an administrator hands out and takes back only the moderator role, as
 * the signed governance history allows.
 */
export function mayChangeRole(viewerRole: string, memberRole: string, newRole: DenRole): boolean {
  const viewer = roleRank(viewerRole);
  return viewer >= roleRank("administrator") && viewer > roleRank(memberRole) && viewer > roleRank(newRole);
}
