import { Ban, Clock } from "lucide-react";
import { useEffect, useState } from "react";
import { apiClient } from "../../../engine/apiClient";
import type { DenMember, DenRole, MemberTimeout } from "../../../engine/apiTypes";
import { sameIdSet, sortedUnique } from "../../rules/files";
import { initialsOf } from "../../rules/initials";
import { mayChangeRole, mayModerate } from "../../../engine/denRoles";
import { ASSIGNABLE_ROLES, DEFAULT_TIMEOUT_MINUTES, TIMEOUT_CHOICES } from "../../rules/moderation";
import { UserGroupGrid } from "../../shared/UserGroupGrid";
import { localDateTime, useSectionLoad, type SectionProps } from "../panelFrame";
import { SectionHeading } from "./SectionHeading";
import { OptionList } from "../../shared/OptionList";
import { shownName } from "../../../ui/names";
import { Handle, Name } from "../../../ui/Name";

export function MembersSection(props: Readonly<SectionProps>) {
  const { panel, selected, busy, isAdmin, isModerator, act, groups, loadGroups } = props;
  const { token, den, members, currentAccountId } = panel;
  const [groupEdits, setGroupEdits] = useState<Record<string, string[]>>({});
  const [timeouts, setTimeouts] = useState<MemberTimeout[]>([]);
  const [timeoutChoice, setTimeoutChoice] = useState<Record<string, number>>({});
  useEffect(() => setGroupEdits({}), [members]);

  const reloadTimeouts = async () => setTimeouts(await apiClient.memberTimeouts(token, den.id));
  useSectionLoad(props, isAdmin, loadGroups);
  useSectionLoad(props, isModerator, reloadTimeouts);

  const viewer = { accountId: currentAccountId, role: den.role };

  const timeOut = (member: DenMember) => {
    const reason = window.prompt(`Reason for timing out ${shownName(member.displayName)} (optional):`, "");
    if (reason === null) return;
    const minutes = timeoutChoice[member.accountId] ?? DEFAULT_TIMEOUT_MINUTES;
    void act(async () => {
      await apiClient.setMemberTimeout(token, den.id, member.accountId, minutes, reason);
      await reloadTimeouts();
      return `${shownName(member.displayName)} can no longer post until the timeout expires.`;
    });
  };

  return (
    <div className="admin-stack">
      <SectionHeading
        title="Members"
        lead="Every role or membership change is device-signed and chained to the Den's logged governance state."
      />
      <div className="admin-list">
        {members.map((member) => {
          const edited = groupEdits[member.accountId] ?? member.userTypeIds;
          const timeout = timeouts.find((entry) => entry.accountId === member.accountId);
          const isSelf = member.accountId === currentAccountId;
          return (
            <article className="member-admin-row" key={member.accountId}>
              <div className="member-admin-avatar">{initialsOf(shownName(member.displayName))}</div>
              <div className="member-admin-identity">
                <strong>
                  <Name text={member.displayName} />
                  {member.isBot && <span className="member-bot-chip">BOT</span>}
                </strong>
                <span>
                  <Handle name={member.username} discriminator={member.discriminator} />
                </span>
              </div>
              {member.isBot ? (
                <span className="role-chip">Bot</span>
              ) : member.role === "owner" ? (
                <span className="role-chip">Owner</span>
              ) : (
                <select
                  aria-label={`Role for ${shownName(member.displayName)}`}
                  value={member.role}
                  disabled={!isAdmin || busy || !ASSIGNABLE_ROLES.some((role) => role !== member.role && mayChangeRole(den.role, member.role, role))}
                  onChange={(event) => {
                    const role = event.target.value as DenRole;
                    void act(async () => {
                      await panel.onUpdateMemberRole(den.id, member, role);
                      return `${shownName(member.displayName)}'s role updated.`;
                    });
                  }}
                >
                  {ASSIGNABLE_ROLES.map((role) => (
                    <option key={role} value={role} disabled={role !== member.role && !mayChangeRole(den.role, member.role, role)}>
                      {role}
                    </option>
                  ))}
                </select>
              )}
              {!member.isBot &&
                (groups.length > 0 ? (
                  <UserGroupGrid
                    groups={groups}
                    selected={edited}
                    disabled={!isAdmin || busy}
                    onChange={(ids) => setGroupEdits((edits) => ({ ...edits, [member.accountId]: ids }))}
                  />
                ) : (
                  // Only those who can create groups are sent to do it.
                  isAdmin && <p className="admin-help">Create user groups in the Groups tab to assign access levels.</p>
                ))}
              {!member.isBot && member.role !== "owner" && !isSelf && isAdmin && (
                <button
                  type="button"
                  className="secondary-button"
                  disabled={busy || sameIdSet(edited, member.userTypeIds)}
                  onClick={() =>
                    void act(async () => {
                      await apiClient.updateMember(token, den.id, member.accountId, { userTypeIds: sortedUnique(edited) });
                      return `${shownName(member.displayName)} access updated.`;
                    })
                  }
                >
                  Update groups
                </button>
              )}
              {isModerator && mayModerate(viewer, member) && (
                <div className="member-admin-moderation">
                  {timeout ? (
                    <>
                      <span className="timeout-chip">
                        <Clock size={14} aria-hidden="true" /> Until {localDateTime(timeout.expiresAt)}
                      </span>
                      <button
                        type="button"
                        className="secondary-button"
                        disabled={busy}
                        onClick={() =>
                          void act(async () => {
                            await apiClient.clearMemberTimeout(token, den.id, member.accountId);
                            await reloadTimeouts();
                            return `${shownName(member.displayName)}'s timeout cleared.`;
                          })
                        }
                      >
                        Clear timeout
                      </button>
                    </>
                  ) : (
                    <>
                      <select
                        aria-label={`Timeout duration for ${shownName(member.displayName)}`}
                        value={timeoutChoice[member.accountId] ?? DEFAULT_TIMEOUT_MINUTES}
                        disabled={busy}
                        onChange={(event) =>
                          setTimeoutChoice((choices) => ({ ...choices, [member.accountId]: Number(event.target.value) }))
                        }
                      >
                        <OptionList options={TIMEOUT_CHOICES} />
                      </select>
                      <button type="button" className="secondary-button" disabled={busy} onClick={() => timeOut(member)}>
                        <Clock size={16} aria-hidden="true" /> Timeout
                      </button>
                    </>
                  )}
                  <button
                    type="button"
                    className="secondary-button danger-button"
                    disabled={busy}
                    onClick={() => {
                      if (!window.confirm(`Sign a membership revocation for ${shownName(member.displayName)}?`)) return;
                      void act(async () => {
                        await panel.onRemoveMember(member);
                        return `${shownName(member.displayName)}'s membership revoked.`;
                      });
                    }}
                  >
                    <Ban size={16} aria-hidden="true" /> Revoke
                  </button>
                </div>
              )}
            </article>
          );
        })}
      </div>
    </div>
  );
}
