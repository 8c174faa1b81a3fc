import { memo, useId, type ReactNode } from "react";
import type { ReactionSummary, TimelineMessage } from "../../engine/timeline";
import { compactFlags } from "./grouping";
import { sameReactions, sameShownMessage } from "./itemEquality";
import { JumpToLatest } from "./JumpToLatest";
import { MessageItem, type MessageItemProps } from "./MessageItem";
import { useFollowLatest } from "./useFollowLatest";
import { useRovingMessages } from "./useRovingMessages";

/** What the list hands each item besides the message: built once per message by the caller. */
export type ItemHandlers = Omit<MessageItemProps, "message" | "compact" | "lookupMessage" | "reactions" | "threadCount" | "rovingTab"> & {
  /** Changes whenever the handlers would act differently (rights, own account); handlers read the rest through refs. */
  handlersKey: string;
};

export interface MessageListProps {
  label: string;
  messages: readonly TimelineMessage[];
  /** The first line: a system line or the introduction. */
  lead: ReactNode;
  /** After the messages: the key-waiting card, when the key is missing. */
  trail?: ReactNode;
  /** The thread panel's list: it scrolls with the panel, which follows the newest reply itself. */
  thread?: boolean;
  /** Messages of this account bring the reader back to the newest message. */
  ownAccountId: string;
  lookupMessage: (id: string) => TimelineMessage | undefined;
  reactions: ReadonlyMap<string, ReactionSummary[]>;
  threadCounts?: ReadonlyMap<string, number>;
  handlersFor: (message: TimelineMessage) => ItemHandlers;
}

const NO_REACTIONS: ReactionSummary[] = [];

interface ListedMessageProps {
  message: TimelineMessage;
  compact: boolean;
  lookupMessage: (id: string) => TimelineMessage | undefined;
  reactions: readonly ReactionSummary[];
  threadCount: number;
  rovingTab: 0 | -1;
  handlers: ItemHandlers;
}

// An item redraws only when what it shows changes: its message, its grouping, its
// reactions, thread count, sender record or the rights behind its actions.
const ListedMessage = memo(
  function ListedMessage({ handlers, ...item }: ListedMessageProps) {
    const { handlersKey: _key, ...actions } = handlers;
    return <MessageItem {...item} {...actions} />;
  },
  (before, after) =>
    sameShownMessage(before.message, after.message) &&
    before.compact === after.compact &&
    sameReactions(before.reactions, after.reactions) &&
    before.threadCount === after.threadCount &&
    before.rovingTab === after.rovingTab &&
    before.handlers.member === after.handlers.member &&
    before.handlers.handlersKey === after.handlers.handlersKey,
);

export const KEYBOARD_HINT = "Arrow keys move between messages; Tab goes on to the chosen message's actions.";

/** The messages of a room, conversation or thread: one Tab stop, moved through by the arrow keys. */
export function MessageList(props: Readonly<MessageListProps>) {
  const { label, messages, lead, trail, thread = false, ownAccountId, lookupMessage, reactions, threadCounts, handlersFor } = props;
  const compact = compactFlags(messages, thread);
  const roving = useRovingMessages(messages);
  const follow = useFollowLatest(thread ? NO_MESSAGES : messages, ownAccountId);
  const hintId = useId();
  const list = (
    <div
      ref={thread ? undefined : follow.scroller}
      className={thread ? "thread-messages" : "message-list"}
      role="log"
      aria-live="polite"
      aria-label={label}
      aria-describedby={messages.length > 0 ? hintId : undefined}
      // With no message to stop at, the list itself is the stop, so it can still be scrolled by keyboard.
      tabIndex={messages.length === 0 && !thread ? 0 : undefined}
      onFocus={roving.onFocus}
      onKeyDown={roving.onKeyDown}
    >
      {lead}
      {messages.map((message, index) => (
        <ListedMessage
          key={message.id}
          message={message}
          compact={compact[index] ?? false}
          lookupMessage={lookupMessage}
          reactions={reactions.get(message.id) ?? NO_REACTIONS}
          threadCount={threadCounts?.get(message.id) ?? 0}
          rovingTab={message.id === roving.tabStop ? 0 : -1}
          handlers={handlersFor(message)}
        />
      ))}
      {trail}
    </div>
  );
  const hint = (
    <p id={hintId} className="visually-hidden">
      {KEYBOARD_HINT}
    </p>
  );
  if (thread) {
    return (
      <>
        {list}
        {hint}
      </>
    );
  }
  return (
    <div className="message-list-frame">
      {list}
      {hint}
      <JumpToLatest unseen={follow.unseen} onJump={follow.jumpToLatest} />
    </div>
  );
}

const NO_MESSAGES: readonly TimelineMessage[] = [];
