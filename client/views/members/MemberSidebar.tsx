import { ShieldCheck, Users } from "lucide-react";
import type { DenMember, DirectConversation } from "../../engine/apiTypes";
import { menuRowProps, type MenuBinding } from "../menus/menuBinding";
import { groupMembersByRole, initials, presenceLabel, roleGroupLabel } from "../../session/utilities";
import { Handle, Name } from "../../ui/Name";
import { shownName } from "../../ui/names";

export interface MemberSidebarProps {
  members: readonly DenMember[];
  currentAccountId: string;
  busy: boolean;
  menu: MenuBinding;
  onMessage: (member: DenMember) => void;
}

export function MemberSidebar({ members, currentAccountId, busy, menu, onMessage }: Readonly<MemberSidebarProps>) {
  return (
    <aside className="member-sidebar" aria-label="Members">
      <h2 className="member-sidebar-title">
        <Users size={15} aria-hidden="true" />
        {`Members — ${members.length}`}
      </h2>
      {groupMembersByRole(members).map((group) => (
        <section key={group.role} className="member-group" aria-label={roleGroupLabel(group.role)}>
          <p className="section-label">{`${roleGroupLabel(group.role)} — ${group.members.length}`}</p>
          <ul>
            {group.members.map((member) => {
              const self = member.accountId === currentAccountId;
              const presence = presenceLabel(member.presence);
              return (
                <li key={member.accountId}>
                  <button
                    type="button"
                    className="member-row"
                    disabled={busy || self || member.isBot}
                    title={self ? "This is you" : member.isBot ? "Custom bot" : `Message ${shownName(member.displayName)}`}
                    {...menuRowProps(menu, { kind: "member", member }, () => onMessage(member))}
                  >
                    <span className="member-avatar" aria-hidden="true">
                      {initials(shownName(member.displayName))}
                      <span className={`presence-dot presence-${member.presence}`} title={presence} />
                    </span>
                    <span className="member-copy">
                      <span className="member-name">
                        <Name text={member.displayName} />
                        {member.isBot && <span className="member-bot-chip">BOT</span>}
                      </span>
                      <span className="mono">
                        <Handle name={member.username} discriminator={member.discriminator} />
                      </span>
                    </span>
                    <span className="visually-hidden">{`, ${presence}`}</span>
                  </button>
                </li>
              );
            })}
          </ul>
        </section>
      ))}
      <p className="privacy-note">
        <ShieldCheck size={14} aria-hidden="true" />
        The service can see membership and room activity, but ordinary message content stays encrypted.
      </p>
    </aside>
  );
}

export function DirectPeerSidebar({ conversation, safetyNumber }: Readonly<{ conversation: DirectConversation | null; safetyNumber: string | null }>) {
  return (
    <aside className="member-sidebar" aria-label="Private conversation">
      <h2 className="member-sidebar-title">
        <ShieldCheck size={15} aria-hidden="true" />
        Private conversation
      </h2>
      {conversation && (
        <div className="direct-peer-card">
          <span className="member-avatar" aria-hidden="true">
            {initials(shownName(conversation.peerUsername))}
          </span>
          <strong>
            <Name text={conversation.peerUsername} />
          </strong>
          <span className="mono">
            <Handle name={conversation.peerUsername} discriminator={conversation.peerDiscriminator} />
          </span>
          {safetyNumber && <p className="safety-number">{safetyNumber}</p>}
        </div>
      )}
      <p className="privacy-note">Message text is end-to-end encrypted. Account and delivery metadata remain visible to the service.</p>
    </aside>
  );
}
