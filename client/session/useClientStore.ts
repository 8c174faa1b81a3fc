// The state holder of `ClientApp`: one state, patched through `update`, mirrored at
// once into `refs.stateRef` so that flows reading it after an await see the newest
// values rather than those of the last redraw.

import { useCallback, useMemo, useReducer, useRef } from "react";
import type { Session } from "../engine/apiTypes";
import { initialEngineState, type EngineSession, type EngineState, type EngineStatePatch } from "../engine/engineSession";
import type { DeviceKeys } from "../security/deviceKeys";
import {
  applyClientUpdate,
  createClientRefs,
  startingClientState,
  type ClientRefs,
  type ClientState,
  type ClientStateUpdate,
} from "./clientState";
import { activityNotices } from "./notifications";
import { generationVault } from "./sessionGeneration";
import { openVault } from "./sessionRecords";

function replaceState(_previous: ClientState, next: ClientState): ClientState {
  return next;
}

export interface ClientStore {
  state: ClientState;
  update(update: ClientStateUpdate): void;
  refs: ClientRefs;
}

export function useClientStore(): ClientStore {
  const refsHolder = useRef<ClientRefs | null>(null);
  if (refsHolder.current === null) {
    const start = startingClientState(typeof location === "undefined" ? undefined : location);
    refsHolder.current = createClientRefs(start);
  }
  const refs = refsHolder.current;
  const [state, dispatch] = useReducer(replaceState, refs.stateRef.current);
  const update = useCallback(
    (change: ClientStateUpdate) => {
      const next = applyClientUpdate(refs.stateRef.current, change);
      if (next === refs.stateRef.current) return;
      refs.stateRef.current = next;
      dispatch(next);
    },
    [refs],
  );
  return { state, update, refs };
}

function engineFields(state: ClientState): EngineState {
  return {
    roomKey: state.roomKey,
    roomMessages: state.roomMessages,
    roomRecoveryRequest: state.roomRecoveryRequest,
    directKey: state.directKey,
    safetyNumber: state.safetyNumber,
    directMessages: state.directMessages,
    pendingKeyApprovals: state.pendingKeyApprovals,
  };
}

/**
 * The engine's view of a session over the client's state and refs. It belongs to the
 * session's generation: once that ends, its requests are cancelled, its vault refuses, its
 * writes and notifications are dropped and it reads the initial state, so nothing it started
 * reaches the signed-out window or the next account.
 */
export function buildEngineSession(
  session: Session,
  deviceKeys: DeviceKeys,
  refs: ClientRefs,
  update: (change: ClientStateUpdate) => void,
): EngineSession {
  const { generation } = refs;
  const notices = activityNotices(refs);
  return {
    token: session.token,
    account: { ...session.account, email: session.email, identityGeneration: session.identityGeneration },
    deviceId: session.deviceId,
    deviceKeys,
    vault: generationVault(generation, openVault),
    signal: generation.signal,
    pinRefresh: refs.pinRefresh,
    splitViewBlocked: refs.splitViewBlocked,
    openRoomIdRef: refs.openRoomIdRef,
    openDirectIdRef: refs.openDirectIdRef,
    roomKeyOpens: refs.roomKeyOpens,
    directKeyOpens: refs.directKeyOpens,
    lastSeenRoomMessage: refs.lastSeenRoomMessage,
    lastSeenDirectMessage: refs.lastSeenDirectMessage,
    signers: refs.messageSigners,
    memory: refs.engineMemory,
    notices: {
      ...notices,
      notify(scope, resourceId, entry) {
        if (!generation.ended) notices.notify(scope, resourceId, entry);
      },
    },
    state: () => (generation.ended ? initialEngineState() : engineFields(refs.stateRef.current)),
    update(patch: EngineStatePatch | ((state: EngineState) => EngineStatePatch)) {
      if (generation.ended) return;
      update((current) => (typeof patch === "function" ? patch(engineFields(current)) : patch));
    },
  };
}

/** The engine session while signed in (session and keys both set), else null. */
export function useEngineSession(store: ClientStore): EngineSession | null {
  const { session, deviceKeys } = store.state;
  const { refs, update } = store;
  return useMemo(
    () => (session && deviceKeys ? buildEngineSession(session, deviceKeys, refs, update) : null),
    [session, deviceKeys, refs, update],
  );
}
