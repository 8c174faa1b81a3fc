import type { ClientContextValue } from "../../session/clientContext";
import { AccountStrip } from "./AccountStrip";
import { DenRail } from "./DenRail";
import { DirectSidebar } from "./DirectSidebar";
import { RoomSidebar } from "./RoomSidebar";
import type { ShellOperations } from "./shellOperations";

export interface ShellNavigationProps {
  client: ClientContextValue;
  ops: ShellOperations;
}

/** The Den rail and the room or direct sidebar with the account strip under it. */
export function ShellNavigation({ client, ops }: Readonly<ShellNavigationProps>) {
  const { state, update, actions, views } = client;
  const direct = state.view === "direct";
  const account = state.session?.account;
  const closeOverlays = { callOpen: false, encryptionPopoverOpen: false, mobileNavOpen: false };
  return (
    <>
      <DenRail
        dens={state.dens}
        selectedDenId={state.selectedDenId}
        directView={direct}
        denUnread={views.denUnread}
        menu={actions}
        onBrand={() => update({ view: "direct", ...closeOverlays })}
        onSelectDen={(den) => {
          update(closeOverlays);
          actions.selectDen(den.id);
        }}
        onDiscover={() => update({ modal: "discover", mobileNavOpen: false })}
        onCreate={() => update({ modal: "create-den", mobileNavOpen: false })}
        onJoin={() => update({ modal: "join-den", mobileNavOpen: false })}
      />
      <aside className="room-sidebar" aria-label={direct ? "Private messages" : "Rooms"}>
        <div className="room-sidebar-scroll">
          {direct ? (
            <DirectSidebar
              conversations={state.directConversations}
              selectedDirectId={state.selectedDirectId}
              directUnread={views.directUnread}
              busy={state.busy}
              onSelect={(conversation) => {
                actions.selectDirect(conversation.id);
                update({ encryptionPopoverOpen: false, mobileNavOpen: false });
              }}
              onAnswer={(conversation, accept) => void ops.answerRequest(conversation, accept)}
            />
          ) : (
            <RoomSidebar
              den={views.selectedDen}
              groups={views.roomGroups}
              selectedRoomId={state.selectedRoomId}
              roomUnread={views.roomUnread}
              busy={state.busy}
              menu={actions}
              onSelectRoom={(room) => {
                actions.selectRoom(room.id);
                update({ callOpen: false, mobileNavOpen: false });
              }}
              onInvite={() => views.selectedDen && void ops.createInvite(views.selectedDen)}
              onAdminister={() => update({ modal: "admin" })}
            />
          )}
        </div>
        <AccountStrip
          name={(direct ? account?.username : views.selectedDen?.displayName) ?? account?.username ?? ""}
          handle={account?.handle ?? ""}
          theme={state.theme}
          screenLockEnabled={state.screenLockEnabled}
          onToggleTheme={() => update({ theme: state.theme === "dark" ? "light" : "dark" })}
          onAccountSettings={() => update({ modal: "account" })}
          onLock={actions.lockScreen}
          onSignOut={() => void actions.signOut()}
        />
      </aside>
    </>
  );
}
