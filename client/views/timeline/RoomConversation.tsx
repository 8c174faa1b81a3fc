import { Hash } from "lucide-react";
import { useCallback, useId, useMemo } from "react";
import type { DenMember } from "../../engine/apiTypes";
import type { TimelineMessage } from "../../engine/timeline";
import type { ClientContextValue } from "../../session/clientContext";
import { draftKey } from "../../session/composerDrafts";
import { Composer } from "../composer/Composer";
import type { MenuSubject } from "../menus/menuBinding";
import { FailureBoundary } from "../../ui/FailureBoundary";
import { PANEL_FAILURE_TEXTS, PanelFailure } from "../../ui/PanelFailure";
import type { ShellOperations } from "../shell/shellOperations";
import { KeyWaitingCard } from "./KeyWaitingCard";
import { SkipToComposer } from "./SkipToComposer";
import { MessageList, type ItemHandlers } from "./MessageList";
import { roomMessageRights } from "./messageActions";
import { MessageItem } from "./MessageItem";
import { ThreadPanel } from "./ThreadPanel";
import { Name } from "../../ui/Name";
import { shownName } from "../../ui/names";

function memberSubject(member: DenMember): MenuSubject {
  return { kind: "member", member };
}

export interface RoomConversationProps {
  client: ClientContextValue;
  ops: ShellOperations;
}

/** The timeline, composer and thread panel of an accessible room. */
export function RoomConversation({ client, ops }: Readonly<RoomConversationProps>) {
  const { state, update, actions, views, refs } = client;
  const room = views.selectedRoom!;
  const den = views.selectedDen;
  const accountId = state.session?.account.id ?? "";
  const role = den?.role;
  const { roomTimeline } = views;

  const byId = useMemo(() => new Map(roomTimeline.map((message) => [message.id, message])), [roomTimeline]);
  const lookupMessage = useCallback((id: string) => byId.get(id), [byId]);
  const threadCounts = useMemo(() => {
    const counts = new Map<string, number>();
    for (const message of roomTimeline) if (message.threadRoot) counts.set(message.threadRoot, (counts.get(message.threadRoot) ?? 0) + 1);
    return counts;
  }, [roomTimeline]);
  const members = useMemo(() => new Map<string, DenMember>(state.members.map((member) => [member.accountId, member])), [state.members]);

  const handlersFor = useCallback(
    (message: TimelineMessage, inThread = false): ItemHandlers => {
      const rights = roomMessageRights(message, accountId, role);
      const member = inThread ? undefined : members.get(message.senderAccountId);
      return {
        handlersKey: `${rights.edit}${rights.remove}${rights.pin}${rights.vote}${inThread}`,
        onReply: inThread ? undefined : () => update({ roomReplyTo: message }),
        onThread: inThread ? undefined : () => update({ openThreadId: message.id }),
        onReact: (reaction) => ops.room.react(message, reaction),
        onAddReaction: (emoji) => ops.room.addReaction(message, emoji),
        onEdit: rights.edit ? () => ops.room.edit(message) : undefined,
        onDelete: rights.remove ? () => ops.room.remove(message) : undefined,
        onPin: rights.pin ? () => ops.room.pin(message) : undefined,
        onVote: rights.vote ? (optionId, voted) => ops.room.vote(message, optionId, voted) : undefined,
        member,
        onMemberContextMenu: member ? (event, target) => actions.openContextMenu(event, memberSubject(target)) : undefined,
        onMemberLongPress: member ? (event, target) => actions.startLongPress(event, memberSubject(target)) : undefined,
        onMemberLongPressEnd: member ? () => actions.cancelLongPress() : undefined,
      };
    },
    [accountId, role, members, ops, update, actions],
  );
  const threadHandlersFor = useCallback((message: TimelineMessage) => handlersFor(message, true), [handlersFor]);

  const hasKey = state.roomKey !== null;
  const composerId = useId();
  const lead =
    state.roomMessages.length > 0 ? (
      <p className="system-event">
        You joined <Name text={den?.name ?? ""} /> · room encryption initialized
      </p>
    ) : (
      <div className="room-introduction">
        <span className="room-intro-icon" aria-hidden="true">
          <Hash size={22} />
        </span>
        <h2>
          Welcome to #<Name text={room.name} />
        </h2>
        {(room.motd || room.topic) && <p dir="auto">{room.motd || room.topic}</p>}
      </div>
    );
  const replyPreview = state.roomReplyTo ? (byId.get(state.roomReplyTo.id) ?? state.roomReplyTo) : null;
  const threadRoot = views.threadRoot;
  // Every reply in a thread answers its root, which the panel shows once at the top.
  const threadLookup = useCallback((id: string) => (id === threadRoot?.id ? undefined : byId.get(id)), [byId, threadRoot?.id]);

  return (
    <>
      <div className="conversation-body">
        <SkipToComposer composerId={composerId} />
        <MessageList
          key={room.id}
          label={`Messages in #${shownName(room.name)}`}
          ownAccountId={accountId}
          messages={views.rootTimeline}
          lead={lead}
          trail={hasKey ? undefined : <KeyWaitingCard />}
          lookupMessage={lookupMessage}
          reactions={views.roomReactions}
          threadCounts={threadCounts}
          handlersFor={handlersFor}
        />
        <Composer
          inputId={composerId}
          roomName={shownName(room.name)}
          disabled={!hasKey}
          onSend={ops.sendRoom}
          draft={{ store: refs.composerDrafts, key: draftKey("room", room.id) }}
          replyPreview={replyPreview}
          onCancelReply={() => update({ roomReplyTo: null })}
        />
      </div>
      {threadRoot && (
        <FailureBoundary
          where="thread"
          resetKey={threadRoot.id}
          fallback={(retry) => (
            <aside className="thread-panel" aria-label="Message thread">
              <PanelFailure text={PANEL_FAILURE_TEXTS.thread} onRetry={retry}>
                <button type="button" className="secondary-button" onClick={() => update({ openThreadId: null })}>
                  Close thread
                </button>
              </PanelFailure>
            </aside>
          )}
        >
          <ThreadPanel
            key={threadRoot.id}
            roomName={shownName(room.name)}
            replyMessages={views.threadReplies}
            ownAccountId={accountId}
            onClose={() => update({ openThreadId: null })}
            root={
              <MessageItem
                message={threadRoot}
                compact={false}
                lookupMessage={lookupMessage}
                reactions={views.roomReactions.get(threadRoot.id) ?? []}
                {...threadHandlersFor(threadRoot)}
              />
            }
            replies={
              <MessageList
                label="Thread replies"
                messages={views.threadReplies}
                lead={null}
                thread
                ownAccountId={accountId}
                lookupMessage={threadLookup}
                reactions={views.roomReactions}
                handlersFor={threadHandlersFor}
              />
            }
            composer={
              <Composer roomName="thread" disabled={!hasKey} onSend={ops.sendThread} draft={{ store: refs.composerDrafts, key: draftKey("thread", threadRoot.id) }} />
            }
          />
        </FailureBoundary>
      )}
    </>
  );
}
