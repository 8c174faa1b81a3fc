// The moderation log in words: each action the service records, said as the panel's own
// notices say it, and its target named where the panel knows the member, room, group or Den.
// An action without words here is shown as the service records it.

import type { AuditEntry } from "../../engine/apiTypes";

export const AUDIT_ACTIONS: Readonly<Record<string, string>> = {
  "den.create": "Den created",
  "den.update": "Den details saved",
  "den.discovery_update": "Discovery settings saved",
  "policy.update": "Signed Den security policy activated",
  "policy.room_update": "Room security policy changed",
  "invite.create": "Invite created",
  "invite.revoke": "Invite revoked",
  "governance.membership_grant": "Membership granted",
  "governance.membership_revocation": "Membership revoked",
  "governance.role_grant": "Role granted",
  "governance.role_revocation": "Role taken back",
  "member.join_open_request": "Asked to join through discovery",
  "member.remove": "Member removed",
  "member.ban": "Member banned",
  "member.unban": "Account unbanned",
  "member.timeout": "Member timed out",
  "member.timeout_clear": "Timeout cleared",
  "member.groups_update": "Member access updated",
  "room.create": "Room created",
  "room.delete": "Room deleted",
  "room.access_allow": "Room access allowed",
  "room.access_deny": "Room access denied",
  "user_type.create": "User group created",
  "user_type.update": "User group updated",
  "user_type.delete": "User group removed",
  "approval.den_identity_admission": "Admission approved",
  "approval.identity_generation_change": "Identity change approved",
  "approval.room_identity_admission": "Room admission approved",
  "approval.device_admission": "Device approved",
  "bot.create": "Bot created",
  "bot.revoke": "Bot revoked",
};

/** The names the panel holds, by the ids an audit entry can point at. */
export interface AuditNames {
  den: { id: string; name: string };
  members: ReadonlyArray<{ accountId: string; displayName: string }>;
  rooms: ReadonlyArray<{ id: string; name: string }>;
  groups: ReadonlyArray<{ id: string; name: string }>;
}

export function auditAction(entry: AuditEntry): string {
  return Object.hasOwn(AUDIT_ACTIONS, entry.action) ? AUDIT_ACTIONS[entry.action]! : entry.action;
}

/** The target's name, or its kind and the first 8 characters of its id. */
export function auditTarget(entry: AuditEntry, names: AuditNames): string {
  const { targetType, targetId } = entry;
  return namedTarget(targetType, targetId, names) ?? `${targetType} · ${targetId.slice(0, 8)}`;
}

function namedTarget(targetType: string, targetId: string, names: AuditNames): string | undefined {
  switch (targetType) {
    case "account":
    case "identity":
      return names.members.find((member) => member.accountId === targetId)?.displayName;
    case "room": {
      const room = names.rooms.find((candidate) => candidate.id === targetId);
      return room && `#${room.name}`;
    }
    case "user_type":
      return names.groups.find((group) => group.id === targetId)?.name;
    case "den":
      return targetId === names.den.id ? names.den.name : undefined;
    default:
      return undefined;
  }
}
