import { memo, type ReactNode } from "react";
import type { ReactionSummary, TimelineMessage } from "../../engine/timeline";
import { compactFlags } from "./grouping";
import { sameReactions, sameShownMessage } from "./itemEquality";
import { MessageItem, type MessageItemProps } from "./MessageItem";

/** What the list hands each item besides the message: built once per message by the caller. */
export type ItemHandlers = Omit<MessageItemProps, "message" | "compact" | "lookupMessage" | "reactions" | "threadCount"> & {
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
  thread?: boolean;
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
    before.handlers.member === after.handlers.member &&
    before.handlers.handlersKey === after.handlers.handlersKey,
);

export function MessageList({ label, messages, lead, trail, thread = false, lookupMessage, reactions, threadCounts, handlersFor }: Readonly<MessageListProps>) {
  const compact = compactFlags(messages, thread);
  return (
    <div className={thread ? "thread-messages" : "message-list"} role="log" aria-live="polite" aria-label={label} tabIndex={0}>
      {lead}
      {messages.map((message, index) => {
        return (
          <ListedMessage
            key={message.id}
            message={message}
            compact={compact[index] ?? false}
            lookupMessage={lookupMessage}
            reactions={reactions.get(message.id) ?? NO_REACTIONS}
            threadCount={threadCounts?.get(message.id) ?? 0}
            handlers={handlersFor(message)}
          />
        );
      })}
      {trail}
    </div>
  );
}
