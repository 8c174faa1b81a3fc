import { MessageSquare, Pin, Reply } from "lucide-react";
import type { MouseEvent, PointerEvent } from "react";
import type { DenMember } from "../../engine/apiTypes";
import type { ReactionSummary, TimelineMessage } from "../../engine/timeline";
import { initials, truncateText } from "../../session/utilities";
import { FailureBoundary } from "../../ui/FailureBoundary";
import { machineTime, messageTime } from "../../ui/formatting";
import { MessageContent } from "./MessageContent";
import { MessageFailure } from "./MessageFailure";
import { HandleText, Name } from "../../ui/Name";
import { shownName } from "../../ui/names";
import { ReactionMenu } from "./ReactionMenu";

export const QUICK_REACTIONS = ["👍", "❤️", "😂", "🎉"] as const;

export interface MessageItemProps {
  message: TimelineMessage;
  compact: boolean;
  lookupMessage: (id: string) => TimelineMessage | undefined;
  reactions: readonly ReactionSummary[];
  threadCount?: number;
  onReply?: () => void;
  onThread?: () => void;
  onReact?: (reaction: ReactionSummary) => void;
  onAddReaction?: (emoji: string) => void;
  onEdit?: () => void;
  onDelete?: () => void;
  onPin?: () => void;
  onVote?: (optionId: string, votedByMe: boolean) => void;
  member?: DenMember;
  onMemberContextMenu?: (event: MouseEvent, member: DenMember) => void;
  onMemberLongPress?: (event: PointerEvent, member: DenMember) => void;
  onMemberLongPressEnd?: () => void;
  /**
   * In a list with one Tab stop: 0 for the message the Tab key stops at, -1 for every
   * other (its controls then leave the Tab order too). Absent, the item is no stop itself.
   */
  rovingTab?: 0 | -1;
}

/**
 * One message of a timeline. A message that cannot be drawn fails alone: it shows the
 * failure line with the actions still open on it, and every other message stays.
 */
export function MessageItem(props: Readonly<MessageItemProps>) {
  return (
    <FailureBoundary where="message" resetKey={props.message} fallback={() => <MessageFailure {...props} />}>
      <DrawnMessageItem {...props} />
    </FailureBoundary>
  );
}

// The browser journeys' build names a text whose message fails while it is drawn, so they can
// show that a failing message keeps its place and its Remove in a real browser. Every other
// build leaves it unset and the check out.
const UNDRAWABLE_TEXT = import.meta.env.VITE_TEST_UNDRAWABLE_TEXT;

function DrawnMessageItem(props: Readonly<MessageItemProps>) {
  const { message, compact, lookupMessage, reactions, threadCount = 0, member } = props;
  if (UNDRAWABLE_TEXT && message.plaintext === UNDRAWABLE_TEXT) throw new Error("This test build does not draw this message");
  const { onReply, onThread, onReact, onAddReaction, onEdit, onDelete, onPin, onVote } = props;
  // A message that proves no sender is drawn without any name: its text is the mark.
  const unverified = message.senderUnverified === true;
  const name = unverified ? "" : shownName(message.senderDisplayName ?? message.senderAccountId);
  const target = message.replyTo ? lookupMessage(message.replyTo) : undefined;
  const actionable = !message.failedToDecrypt && !unverified && !message.redacted;
  const time = messageTime(message.createdAt);
  const { rovingTab } = props;
  // Controls of a message that is not the list's Tab stop are reached through that message.
  const tab = rovingTab === -1 ? -1 : undefined;
  const bodyId = `message-${message.id}-body`;
  const label = unverified ? time.full : time.full === "" ? name : `${name}, ${time.full}`;
  return (
    <article
      id={`message-${message.id}`}
      data-message-id={message.id}
      className={compact ? "message message--compact" : "message"}
      aria-label={label}
      aria-describedby={rovingTab === undefined ? undefined : bodyId}
      tabIndex={rovingTab}
    >
      {!compact && (
        <div className="message-avatar" aria-hidden="true">
          {unverified ? "?" : initials(name)}
        </div>
      )}
      <div className="message-body" id={bodyId}>
        {!compact && (
          <p className="message-meta">
            {unverified ? null : member ? (
              <span
                className="message-member-name"
                onContextMenu={(event) => props.onMemberContextMenu?.(event, member)}
                onPointerDown={(event) => props.onMemberLongPress?.(event, member)}
                onPointerUp={props.onMemberLongPressEnd}
                onPointerMove={props.onMemberLongPressEnd}
                onPointerCancel={props.onMemberLongPressEnd}
              >
                <bdi>{name}</bdi>
              </span>
            ) : (
              <span className="message-member-name">
                <bdi>{name}</bdi>
              </span>
            )}
            {message.senderHandle && (
              <span className="message-handle">
                <HandleText handle={message.senderHandle} />
              </span>
            )}
            <time dateTime={machineTime(message.createdAt)} title={time.full} aria-label={time.full}>
              {time.short}
            </time>
          </p>
        )}
        {target && (
          <p className="message-reply-context">
            <Reply size={13} aria-hidden="true" />
            <strong>
              <Name text={target.senderDisplayName ?? target.senderAccountId} />
            </strong>
            <span>{truncateText(target.plaintext)}</span>
          </p>
        )}
        <MessageContent message={message} onVote={onVote} tabIndex={tab} />
        {(message.pinned || message.editedAt) && (
          <p className="message-state-label">
            {message.pinned && (
              <span>
                <Pin size={12} aria-hidden="true" /> Pinned
              </span>
            )}
            {message.editedAt && <span>edited</span>}
          </p>
        )}
        {reactions.length > 0 && (
          <div className="message-reactions">
            {reactions.map((reaction) => (
              <button
                key={reaction.emoji}
                type="button"
                className={reaction.reactedByMe ? "is-mine" : undefined}
                aria-pressed={reaction.reactedByMe}
                aria-label={`${reaction.reactedByMe ? "Remove " : "Add "}${reaction.emoji} reaction`}
                tabIndex={tab}
                onClick={() => onReact?.(reaction)}
              >
                <span aria-hidden="true">{reaction.emoji}</span>
                <span className="mono">{reaction.count}</span>
              </button>
            ))}
          </div>
        )}
        {threadCount > 0 && onThread && (
          <button type="button" className="thread-summary" tabIndex={tab} onClick={onThread}>
            <MessageSquare size={13} aria-hidden="true" />
            {`${threadCount} ${threadCount === 1 ? "reply" : "replies"}`}
          </button>
        )}
      </div>
      {actionable && (
        <div className="message-actions" role="toolbar" aria-label="Message actions">
          {onEdit && <button type="button" tabIndex={tab} onClick={onEdit}>Edit</button>}
          {onDelete && <button type="button" tabIndex={tab} onClick={onDelete}>Remove</button>}
          {onPin && <button type="button" tabIndex={tab} onClick={onPin}>{message.pinned ? "Unpin" : "Pin"}</button>}
          {onReply && <button type="button" tabIndex={tab} onClick={onReply}>Reply</button>}
          {onThread && <button type="button" tabIndex={tab} onClick={onThread}>Open thread</button>}
          {onAddReaction && (
            <>
              <span className="quick-reactions" title="React">
                {QUICK_REACTIONS.map((emoji) => (
                  <button key={emoji} type="button" aria-label={`React with ${emoji}`} tabIndex={tab} onClick={() => onAddReaction(emoji)}>
                    {emoji}
                  </button>
                ))}
              </span>
              <ReactionMenu choices={QUICK_REACTIONS} onChoose={onAddReaction} tabIndex={tab} />
            </>
          )}
        </div>
      )}
    </article>
  );
}
