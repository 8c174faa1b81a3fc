import type { DirectConversation } from "../../engine/apiTypes";
import { unreadLabel } from "./headerLabels";
import { badgeText, initials } from "../../session/utilities";
import { Name } from "../../ui/Name";
import { shownName } from "../../ui/names";

export interface DirectSidebarProps {
  conversations: readonly DirectConversation[];
  selectedDirectId: string | null;
  directUnread: ReadonlyMap<string, number>;
  busy: boolean;
  onSelect: (conversation: DirectConversation) => void;
  onAnswer: (conversation: DirectConversation, accept: boolean) => void;
}

function directStatus(conversation: DirectConversation): string {
  if (conversation.blocked) return "blocked";
  if (conversation.status === "pending") return `${conversation.requestDirection} request`;
  if (conversation.status === "declined") return "declined";
  return `#${conversation.peerDiscriminator}`;
}

export function DirectSidebar({ conversations, selectedDirectId, directUnread, busy, onSelect, onAnswer }: Readonly<DirectSidebarProps>) {
  return (
    <>
      <div className="direct-heading">
        <h2>Private messages</h2>
        <p>End-to-end encrypted conversations</p>
      </div>
      <div className="direct-list">
        <p className="section-label">
          Conversations <span aria-hidden="true">—</span>
        </p>
        {conversations.length === 0 ? (
          <p className="direct-empty">Select a Den member to begin a private conversation.</p>
        ) : (
          <ul>
            {conversations.map((conversation) => {
              const unread = directUnread.get(conversation.id) ?? 0;
              const selected = conversation.id === selectedDirectId;
              const incoming = conversation.status === "pending" && conversation.requestDirection === "incoming" && !conversation.blocked;
              return (
                <li key={conversation.id} className="direct-request-row">
                  <button
                    type="button"
                    className={selected ? "direct-button is-selected" : "direct-button"}
                    aria-current={selected ? "true" : undefined}
                    onClick={() => onSelect(conversation)}
                  >
                    <span className="direct-avatar" aria-hidden="true">
                      {initials(shownName(conversation.peerUsername))}
                    </span>
                    <span className="direct-name">
                        <Name text={conversation.peerUsername} />
                      </span>
                    <span className="direct-status mono">{directStatus(conversation)}</span>
                    {unread > 0 && (
                      <>
                        <span className="visually-hidden">{`, ${unreadLabel(unread)}`}</span>
                        <span className="room-unread-badge" aria-hidden="true">
                          {badgeText(unread)}
                        </span>
                      </>
                    )}
                  </button>
                  {incoming && (
                    <div className="direct-request-actions">
                      <button type="button" className="text-button" disabled={busy} onClick={() => onAnswer(conversation, true)}>
                        Accept
                      </button>
                      <button type="button" className="quiet-button" disabled={busy} onClick={() => onAnswer(conversation, false)}>
                        Decline
                      </button>
                    </div>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </>
  );
}
