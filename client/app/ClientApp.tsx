import { Suspense, useEffect, useMemo, useRef } from "react";
import type { Session } from "../engine/apiTypes";
import { refreshCheckpoint } from "../engine/transparency";
import type { DeviceKeys } from "../security/deviceKeys";
import { closeSecureVault } from "../security/secureVault";
import { SignedOutPages } from "./SignedOutPages";
import { ClientContext, type ClientContextValue } from "../session/clientContext";
import { createClientActions, type DenSelectionKeep } from "../session/clientActions";
import { endSessionGeneration } from "../session/clientState";
import { deriveViews, timelines } from "../session/derivedViews";
import type { FlowContext } from "../session/flowContext";
import { FirstFrame } from "../session/FirstFrame";
import { LAZY_PIECES, LazyPiecesContext } from "../views/lazyPieces";
import { LazyAppShell, loadAppShell } from "./lazyShell";
import { buildEngineSession, useClientStore, useEngineSession } from "../session/useClientStore";
import { useRealtime } from "../session/useRealtime";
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
 */
export function ClientApp({ serverOnline }: ClientAppProps) {
  const store = useClientStore();
  const { state, update, refs } = store;
  const engine = useEngineSession(store);
  const denSelectionKeep = useRef(null) as DenSelectionKeep;
  const engineRef = useRef(engine);
  engineRef.current = engine;

  const actions = useMemo(() => {
    const context: FlowContext = {
      state: () => refs.stateRef.current,
      update,
      refs,
      showToast: (text) => update({ toast: text }),
      replaceAddress: (url) => window.history.replaceState(window.history.state, "", url),
      userAgent: navigator.userAgent,
      engineSessionFor: (session: Session, keys: DeviceKeys) => buildEngineSession(session, keys, refs, update),
      refreshCheckpoint,
      sleep,
      now: () => Date.now(),
    };
    return createClientActions(context, denSelectionKeep, () => engineRef.current);
  }, [refs, update]);

  const ownId = state.session?.account.id ?? "";
  const timelineViews = useMemo(
    () => timelines(state.roomMessages, state.directMessages, ownId, state.members),
    [state.roomMessages, state.directMessages, ownId, state.members],
  );
  const views = useMemo(() => deriveViews(state, timelineViews), [state, timelineViews]);
  useSessionReactions(store, actions, views, serverOnline, denSelectionKeep);
  useRealtime(store, engine, actions, views);

  useEffect(
    () => () => {
      // Whatever still runs belongs to a client that is gone. (A fresh generation follows,
      // since development builds mount twice.)
      endSessionGeneration(refs);
      void closeSecureVault().catch(() => undefined);
    },
    [refs],
  );

  const value: ClientContextValue = useMemo(
    () => ({ state, update, refs, engine, actions, views }),
    [state, update, refs, engine, actions, views],
  );
  const signedIn = state.session !== null && state.deviceKeys !== null;
  // The shell is fetched while the person types on a signed-out page, so it is there when
  // the session begins; a session that begins without typing fetches it then.
  useEffect(() => {
    if (signedIn) return;
    const events = ["input", "pointerdown"] as const;
    const preload = () => {
      stop();
      void loadAppShell().catch(() => undefined);
    };
    const stop = () => {
      for (const event of events) document.removeEventListener(event, preload, true);
    };
    for (const event of events) document.addEventListener(event, preload, true);
    return stop;
  }, [signedIn]);
  return (
    <LazyPiecesContext.Provider value={LAZY_PIECES}>
      <ClientContext.Provider value={value}>
        {signedIn ? (
          <Suspense fallback={<FirstFrame />}>
            <LazyAppShell />
          </Suspense>
        ) : (
          <SignedOutPages serverOnline={serverOnline} />
        )}
      </ClientContext.Provider>
    </LazyPiecesContext.Provider>
  );
}
