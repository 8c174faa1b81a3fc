import { Suspense, useContext, useMemo, useRef, type MouseEvent } from "react";
import { isDesktopHost } from "../security/hostBridge";
import { useClient } from "../session/clientContext";
import { frameClassName, usesDesktopChrome } from "../session/desktopChrome";
import { LazyPiecesContext } from "../views/lazyPieces";
import { DialogHost } from "./DialogHost";
import { DeviceLockScreen } from "../views/lock/DeviceLockScreen";
import { DirectPeerSidebar, MemberSidebar } from "../views/members/MemberSidebar";
import { ShellContextMenu } from "../views/menus/ShellContextMenu";
import { FailureBoundary } from "../ui/FailureBoundary";
import { PANEL_FAILURE_TEXTS, PanelFailure } from "../ui/PanelFailure";
import { WindowTitleBar } from "../views/WindowTitleBar";
import { ConversationColumn } from "../views/shell/ConversationColumn";
import { ShellNavigation } from "../views/shell/ShellNavigation";
import { createShellOperations } from "../views/shell/shellOperations";
import { isTextField } from "../views/shell/textFields";
import { useDrawerFocus } from "../views/shell/useDrawerFocus";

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
  const shell = useRef<HTMLDivElement>(null);
  useDrawerFocus(shell, state.mobileNavOpen, () => update({ mobileNavOpen: false }));

  // Text fields keep the platform's own menu (paste, spell-check); the window
  // suppresses it everywhere else, so the event must not travel on to that rule.
  const keepTextFieldMenu = (event: MouseEvent) => {
    if (isTextField(event.target)) event.stopPropagation();
  };

  return (
    <div ref={shell} className={className} onContextMenu={keepTextFieldMenu}>
      {desktopChrome && <WindowTitleBar />}
      <button type="button" className="mobile-nav-backdrop" aria-label="Close navigation" tabIndex={state.mobileNavOpen ? 0 : -1} onClick={() => update({ mobileNavOpen: false })} />
      <FailureBoundary
        where="navigation"
        resetKey={state.dens}
        fallback={(retry) => (
          <>
            <nav className="den-rail" aria-label="Dens" />
            <aside className="room-sidebar" aria-label="Rooms">
              <PanelFailure text={PANEL_FAILURE_TEXTS.navigation} onRetry={retry} />
            </aside>
          </>
        )}
      >
        <ShellNavigation client={client} ops={ops} />
      </FailureBoundary>
      <ConversationColumn client={client} ops={ops} />
      <FailureBoundary
        where="member list"
        resetKey={`${state.view}:${state.selectedDenId ?? ""}:${state.selectedDirectId ?? ""}`}
        fallback={(retry) => (
          <aside className="member-sidebar" aria-label="Members">
            <PanelFailure text={PANEL_FAILURE_TEXTS.members} onRetry={retry} />
          </aside>
        )}
      >
        {state.view === "den" ? (
          <MemberSidebar members={state.members} currentAccountId={state.session?.account.id ?? ""} busy={state.busy} menu={actions} onMessage={(member) => void ops.startDirect(member)} />
        ) : (
          <DirectPeerSidebar conversation={views.selectedDirect} safetyNumber={state.safetyNumber} />
        )}
      </FailureBoundary>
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
          <FailureBoundary
            where="call panel"
            resetKey={room.id}
            fallback={(retry) => (
              <section className="call-panel" aria-label="Encrypted call">
                <PanelFailure text={PANEL_FAILURE_TEXTS.call} onRetry={retry}>
                  <button type="button" className="secondary-button" onClick={() => update({ callOpen: false })}>
                    Close
                  </button>
                </PanelFailure>
              </section>
            )}
          >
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
          </FailureBoundary>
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
