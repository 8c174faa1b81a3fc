import type { SearchArchiveEntry } from "../../engine/searchArchive";
import type { ClientContextValue } from "../../session/clientContext";
import { FailureBoundary } from "../../ui/FailureBoundary";
import { PANEL_FAILURE_TEXTS, PanelFailure } from "../../ui/PanelFailure";
import { ConversationSearch } from "../timeline/ConversationSearch";
import { DirectConversationView } from "../timeline/DirectConversationView";
import { RoomConversation } from "../timeline/RoomConversation";
import { DirectHeader, RoomHeader, type HeaderCommon } from "./ConversationHeader";
import { DirectRequestState, NoDirectChosen, NoRoomChosen, RestrictedRoom } from "./ConversationStates";
import type { ShellOperations } from "./shellOperations";

export function ConversationColumn({ client, ops }: Readonly<{ client: ClientContextValue; ops: ShellOperations }>) {
  const { state, update, actions, refs, views } = client;
  const direct = state.view === "direct";
  const common: HeaderCommon = {
    popoverOpen: state.encryptionPopoverOpen,
    notificationsEnabled: state.systemNotificationsEnabled,
    totalUnread: views.totalUnread,
    approvals: views.visibleKeyApprovals.length,
    realtimeConnected: state.realtimeConnected,
    onOpenNav: () => update({ mobileNavOpen: true }),
    onTogglePopover: () => update((s) => ({ encryptionPopoverOpen: !s.encryptionPopoverOpen })),
    onSearch: () => update((s) => ({ searchOpen: !s.searchOpen })),
    onNotifications: () => update({ modal: "notification-settings" }),
    onApprovals: () => update({ modal: "key-approvals" }),
  };

  function chooseHit(entry: SearchArchiveEntry) {
    refs.scrollTarget.current = entry.messageId;
    if (entry.resourceKind === "room") {
      const threadId = entry.threadRoot ?? null;
      if (entry.denId && entry.denId !== state.selectedDenId) {
        actions.selectDen(entry.denId, { roomId: entry.resourceId, threadId });
      } else {
        actions.selectRoom(entry.resourceId);
        update({ openThreadId: threadId });
      }
      update({ view: "den", searchOpen: false, searchQuery: "" });
    } else {
      update({ view: "direct", selectedDirectId: entry.resourceId, directReplyTo: null, searchOpen: false, searchQuery: "" });
    }
  }

  const conversation = views.selectedDirect;
  const room = views.selectedRoom;
  let body;
  if (direct) {
    if (!conversation) body = <NoDirectChosen />;
    else if (conversation.status !== "accepted" || conversation.blocked)
      body = <DirectRequestState conversation={conversation} busy={state.busy} onAnswer={(accept) => void ops.answerRequest(conversation, accept)} />;
    else body = <DirectConversationView client={client} ops={ops} />;
  } else if (!room) {
    body = (
      <NoRoomChosen
        hasDens={state.dens.length > 0}
        waiting={state.admissionRequests}
        onCreate={() => update({ modal: "create-den" })}
        onJoin={() => update({ modal: "join-den" })}
      />
    );
  } else if (!room.canAccess) {
    body = <RestrictedRoom room={room} />;
  } else {
    body = <RoomConversation client={client} ops={ops} />;
  }

  // Switching to another room or conversation tries a failed panel again.
  const shown = direct ? `direct:${conversation?.id ?? ""}` : `room:${room?.id ?? ""}`;
  return (
    <main className="conversation" aria-label="Conversation">
      <FailureBoundary
        where="conversation header"
        resetKey={shown}
        fallback={(retry) => (
          <header className="conversation-header">
            <PanelFailure text={PANEL_FAILURE_TEXTS.header} onRetry={retry} />
          </header>
        )}
      >
        {direct ? (
          <DirectHeader
            {...common}
            conversation={conversation}
            hasKey={state.directKey !== null}
            safetyNumber={state.safetyNumber}
            busy={state.busy}
            onReport={() => update({ modal: "report-direct" })}
            onToggleBlock={() => conversation && void ops.toggleBlock(conversation)}
          />
        ) : (
          <RoomHeader
            {...common}
            room={room}
            denName={views.selectedDen?.name ?? ""}
            hasKey={state.roomKey !== null}
            pinCount={views.pinnedMessages.length}
            onCall={() => update({ callOpen: true })}
            onRoomTools={() => update({ modal: "room-tools" })}
            onPins={() => update({ modal: "pins" })}
          />
        )}
      </FailureBoundary>
      {state.searchOpen && (
        <ConversationSearch
          query={state.searchQuery}
          results={views.searchResults}
          onQuery={(searchQuery) => update({ searchQuery })}
          onClose={() => update({ searchOpen: false, searchQuery: "" })}
          onSelect={chooseHit}
        />
      )}
      <FailureBoundary
        where="timeline"
        resetKey={shown}
        fallback={(retry) => (
          <div className="conversation-body">
            <PanelFailure text={PANEL_FAILURE_TEXTS.timeline} onRetry={retry} />
          </div>
        )}
      >
        {body}
      </FailureBoundary>
    </main>
  );
}
