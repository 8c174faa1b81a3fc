import { MessageCircle } from "lucide-react";
import { useCallback, useId, useMemo } from "react";
import type { TimelineMessage } from "../../engine/timeline";
import type { ClientContextValue } from "../../session/clientContext";
import { draftKey } from "../../session/composerDrafts";
import { Composer } from "../composer/Composer";
import type { ShellOperations } from "../shell/shellOperations";
import { KeyWaitingCard } from "./KeyWaitingCard";
import { SkipToComposer } from "./SkipToComposer";
import { MessageList, type ItemHandlers } from "./MessageList";
import { directMessageRights } from "./messageActions";
import { Name } from "../../ui/Name";
import { shownName } from "../../ui/names";

/** The timeline and composer of an accepted, unblocked direct conversation. */
export function DirectConversationView({ client, ops }: Readonly<{ client: ClientContextValue; ops: ShellOperations }>) {
  const { state, update, views, refs } = client;
  const conversation = views.selectedDirect!;
  const accountId = state.session?.account.id ?? "";
  const { directTimeline } = views;
  const byId = useMemo(() => new Map(directTimeline.map((message) => [message.id, message])), [directTimeline]);
  const lookupMessage = useCallback((id: string) => byId.get(id), [byId]);

  const handlersFor = useCallback(
    (message: TimelineMessage): ItemHandlers => {
      const rights = directMessageRights(message, accountId);
      return {
        handlersKey: `${rights.edit}${rights.remove}`,
        onReply: () => update({ directReplyTo: message }),
        onReact: (reaction) => ops.direct.react(message, reaction),
        onAddReaction: (emoji) => ops.direct.addReaction(message, emoji),
        onEdit: rights.edit ? () => ops.direct.edit(message) : undefined,
        onDelete: rights.remove ? () => ops.direct.remove(message) : undefined,
      };
    },
    [accountId, ops, update],
  );

  const hasKey = state.directKey !== null;
  const composerId = useId();
  const lead =
    state.directMessages.length > 0 ? (
      <p className="system-event">Private conversation · end-to-end encrypted</p>
    ) : (
      <div className="direct-introduction">
        <span className="room-intro-icon" aria-hidden="true">
          <MessageCircle size={22} />
        </span>
        <h2>
          <Name text={conversation.peerUsername} />
        </h2>
        <p>This is the beginning of your encrypted private conversation.</p>
      </div>
    );
  const replyPreview = state.directReplyTo ? (byId.get(state.directReplyTo.id) ?? state.directReplyTo) : null;
  return (
    <div className="conversation-body">
      <SkipToComposer composerId={composerId} />
      <MessageList
        key={conversation.id}
        label={`Messages with ${shownName(conversation.peerUsername)}`}
        ownAccountId={accountId}
        messages={directTimeline}
        lead={lead}
        trail={hasKey ? undefined : <KeyWaitingCard direct />}
        lookupMessage={lookupMessage}
        reactions={views.directReactions}
        handlersFor={handlersFor}
      />
      <Composer
        inputId={composerId}
        roomName={shownName(conversation.peerUsername)}
        direct
        disabled={!hasKey}
        onSend={ops.sendDirect}
        draft={{ store: refs.composerDrafts, key: draftKey("direct", conversation.id) }}
        replyPreview={replyPreview}
        onCancelReply={() => update({ directReplyTo: null })}
      />
    </div>
  );
}
