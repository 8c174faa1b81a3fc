import { Suspense, useEffect, useMemo, useRef } from "react";
import type { Session } from "../engine/apiTypes";
import type { EngineSession } from "../engine/engineSession";
import type { DeviceKeys } from "../security/deviceKeys";
import { closeSecureVault, prepareSecureVault } from "../security/secureVault";
import { SignedOutPages } from "./SignedOutPages";
import { deferredClientActions } from "../session/deferredActions";
import type { DenSelectionKeep } from "../session/screenActions";
import { endSessionGeneration } from "../session/clientState";
import type { FlowContext } from "../session/flowContext";
import { FirstFrame } from "../session/FirstFrame";
import { LAZY_PIECES, LazyPiecesContext } from "../views/lazyPieces";
import { LazySignedInClient, loadSessionFlows, loadSignedInClient } from "./lazyShell";
import { buildEngineSession, useClientStore } from "../session/useClientStore";
import { useSessionReactions } from "../session/useSessionReactions";

export interface ClientAppProps {
  /** Whether the last health check succeeded; sign-in reads it. */
  serverOnline: boolean;
}

function sleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    signal?.addEventListener("abort", () => {
      clearTimeout(timer);
      resolve();
    });
  });
}

/**
 * The client proper, shown only while the gate has found the service healthy
 * and compatible. It owns the client state; the gate tears it down whenever the
 * service stops answering as it should, and the teardown closes the vault, so
 * every session restarts at sign-in.
 *
 * The start-up script holds only the signed-out pages: the session flows and the
 * signed-in window are script files of their own, fetched while the person types
 * (or when a flow or a session starts without typing).
 */
/** How long after the signed-out page is drawn its session chunks are fetched. */
export const PRELOAD_AFTER_DRAW_MS = 150;

export function ClientApp({ serverOnline }: ClientAppProps) {
  const store = useClientStore();
  const { state, update, refs } = store;
  const denSelectionKeep = useRef(null) as DenSelectionKeep;
  const engineRef = useRef<EngineSession | null>(null);

  const { actions, preloadFlows } = useMemo(() => {
    const context: FlowContext = {
      state: () => refs.stateRef.current,
      update,
      refs,
      showToast: (text) => update({ toast: text }),
      replaceAddress: (url) => window.history.replaceState(window.history.state, "", url),
      userAgent: navigator.userAgent,
      engineSessionFor: (session: Session, keys: DeviceKeys) => buildEngineSession(session, keys, refs, update),
      // Only a flow asks for it, so the flows' script is there by then.
      refreshCheckpoint: (engine) => loadSessionFlows().then((flows) => flows.refreshCheckpoint(engine)),
      sleep,
      now: () => Date.now(),
    };
    const deferred = deferredClientActions(context, denSelectionKeep, (screen) =>
      loadSessionFlows().then((flows) =>
        flows.createFlowActions(context, () => engineRef.current, () => screen.loadRoomsAndMembers()),
      ),
    );
    return { actions: deferred.actions, preloadFlows: deferred.preload };
  }, [refs, update]);

  useSessionReactions(store, actions, serverOnline, denSelectionKeep);

  useEffect(
    () => () => {
      // Whatever still runs belongs to a client that is gone. (A fresh generation follows,
      // since development builds mount twice.)
      endSessionGeneration(refs);
      void closeSecureVault().catch(() => undefined);
    },
    [refs],
  );

  const signedIn = state.session !== null && state.deviceKeys !== null;
  // The flows and the signed-in window are fetched just after the signed-out page is drawn,
  // before the person starts typing, so they are there when the person submits and when the
  // session begins. Not while the person types: the desktop web view delivers a click ahead of
  // keys still queued behind a busy page, so typing into one field and clicking the next while
  // the chunks compile put the field's last keys into the password. A first key or pointer
  // press before the timer still fetches them at once.
  useEffect(() => {
    if (signedIn) return;
    const events = ["input", "pointerdown"] as const;
    const preload = () => {
      stop();
      preloadFlows();
      prepareSecureVault();
      void loadSignedInClient().catch(() => undefined);
    };
    const timer = setTimeout(preload, PRELOAD_AFTER_DRAW_MS);
    const stop = () => {
      clearTimeout(timer);
      for (const event of events) document.removeEventListener(event, preload, true);
    };
    for (const event of events) document.addEventListener(event, preload, true);
    return stop;
  }, [signedIn, preloadFlows]);
  return (
    <LazyPiecesContext.Provider value={LAZY_PIECES}>
      {signedIn ? (
        <Suspense fallback={<FirstFrame />}>
          <LazySignedInClient store={store} actions={actions} engineRef={engineRef} />
        </Suspense>
      ) : (
        <SignedOutPages state={state} actions={actions} serverOnline={serverOnline} />
      )}
    </LazyPiecesContext.Provider>
  );
}
