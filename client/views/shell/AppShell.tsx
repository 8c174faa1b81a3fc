import { Suspense, useContext, useMemo, useRef, type MouseEvent } from "react";
import { isDesktopHost } from "../../security/hostBridge";
import { useClient } from "../../session/clientContext";
import { frameClassName, usesDesktopChrome } from "../../session/desktopChrome";
import { LazyPiecesContext } from "../../session/lazyPieces";
import { DialogHost } from "../dialogs/DialogHost";
import { DeviceLockScreen } from "../lock/DeviceLockScreen";
import { DirectPeerSidebar, MemberSidebar } from "../members/MemberSidebar";
import { ShellContextMenu } from "../menus/ShellContextMenu";
import { WindowTitleBar } from "../WindowTitleBar";
import { ConversationColumn } from "./ConversationColumn";
import { ShellNavigation } from "./ShellNavigation";
import { createShellOperations } from "./shellOperations";
import { isTextField } from "./textFields";

/** The signed-in window: navigation, conversation, members and every overlay above them. */
export function AppShell() {
  const client = useClient();
  const latest = useRef(client);
  latest.current = client;
  const ops = useMemo(() => createShellOperations(() => latest.current), []);
  const desktopChrome = useMemo(() => usesDesktopChrome(isDesktopHost(), navigator.userAgent), []);
  const { LazyCallPanel } = useContext(LazyPiecesContext);
  const { state, update, actions, views } = client;
  const room = views.selectedRoom;
  const className = `${frameClassName("app-shell", desktopChrome)}${state.mobileNavOpen ? " mobile-nav-open" : ""}`;

  // Text fields keep the platform's own menu (paste, spell-check); the window
  // suppresses it everywhere else, so the event must not travel on to that rule.
  const keepTextFieldMenu = (event: MouseEvent) => {
    if (isTextField(event.target)) event.stopPropagation();
  };

  return (
    <div className={className} onContextMenu={keepTextFieldMenu}>
      {desktopChrome && <WindowTitleBar />}
      <button type="button" className="mobile-nav-backdrop" aria-label="Close navigation" tabIndex={state.mobileNavOpen ? 0 : -1} onClick={() => update({ mobileNavOpen: false })} />
      <ShellNavigation client={client} ops={ops} />
      <ConversationColumn client={client} ops={ops} />
      {state.view === "den" ? (
        <MemberSidebar members={state.members} currentAccountId={state.session?.account.id ?? ""} busy={state.busy} menu={actions} onMessage={(member) => void ops.startDirect(member)} />
      ) : (
        <DirectPeerSidebar conversation={views.selectedDirect} safetyNumber={state.safetyNumber} />
      )}
      <div role="status" aria-live="polite">
        {state.toast && (
          <button type="button" className="toast" onClick={() => update({ toast: null })}>
            {state.toast}
          </button>
        )}
      </div>
      {state.contextMenu && <ShellContextMenu client={client} ops={ops} menu={state.contextMenu} />}
      <DialogHost client={client} ops={ops} />
      {state.callOpen && room && state.roomKey && state.session && (
        <div className="call-backdrop">
          <Suspense
            fallback={
              <div className="call-loading" role="status">
                Opening encrypted call…
              </div>
            }
          >
            <LazyCallPanel
              key={`${state.session.token}:${room.id}`}
              token={state.session.token}
              room={{ id: room.id, name: room.name }}
              roomKey={state.roomKey}
              onClose={() => update({ callOpen: false })}
            />
          </Suspense>
        </div>
      )}
      {state.locked && (
        <DeviceLockScreen
          method={state.deviceUnlockStatus?.method ?? "device authentication"}
          busy={state.unlockBusy}
          onUnlock={() => void actions.unlockScreen()}
        />
      )}
    </div>
  );
}
