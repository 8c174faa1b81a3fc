import { useEffect, useMemo, type RefObject } from "react";
import type { EngineSession } from "../engine/engineSession";
import { ClientContext, type ClientActions, type ClientContextValue } from "../session/clientContext";
import { deriveViews, timelines } from "../session/derivedViews";
import { useEngineSession, type ClientStore } from "../session/useClientStore";
import { useRealtime } from "../session/useRealtime";
import { useSignedInReactions } from "../session/useSignedInReactions";
import { AppShell } from "./AppShell";

export interface SignedInClientProps {
  store: ClientStore;
  actions: ClientActions;
  /** Where the flows read the engine session; this window keeps it while it is shown. */
  engineRef: RefObject<EngineSession | null>;
}

/**
 * The signed-in window: the engine session over the client's state, the views derived from
 * it, the session's loops and reactions, and the shell. `ClientApp` shows it while a session
 * with its device keys is open; it is a script file of its own.
 */
export function SignedInClient({ store, actions, engineRef }: Readonly<SignedInClientProps>) {
  const { state, update, refs } = store;
  const engine = useEngineSession(store);
  engineRef.current = engine;
  useEffect(() => {
    engineRef.current = engine;
    return () => {
      if (engineRef.current === engine) engineRef.current = null;
    };
  }, [engine, engineRef]);

  const ownId = state.session?.account.id ?? "";
  const timelineViews = useMemo(
    () => timelines(state.roomMessages, state.directMessages, ownId, state.members),
    [state.roomMessages, state.directMessages, ownId, state.members],
  );
  const views = useMemo(() => deriveViews(state, timelineViews), [state, timelineViews]);
  useSignedInReactions(store, views);
  useRealtime(store, engine, actions, views);

  const value: ClientContextValue = useMemo(
    () => ({ state, update, refs, engine, actions, views }),
    [state, update, refs, engine, actions, views],
  );
  return (
    <ClientContext.Provider value={value}>
      <AppShell />
    </ClientContext.Provider>
  );
}
