// Starts and stops the loops of a signed-in client with the state they depend on:
// the socket, the notification poll, the heartbeat, and the open room's and open
// conversation's key opening, read marks and polls.

import { useEffect, useRef } from "react";
import { websocketUrl } from "../engine/api";
import { keepDirectKeyShared, keepRoomKeyShared } from "../engine/admission";
import { ensureDirectKey, ensureRoomKey } from "../engine/conversationKeys";
import { apiClient } from "../engine/apiClient";
import { mayGrantMembership } from "../engine/admissionRules";
import type { DirectConversation, Room } from "../engine/apiTypes";
import type { EngineSession } from "../engine/engineSession";
import { loadDirectMessages, loadRoomMessages } from "../engine/messages";
import type { ClientActions } from "./clientContext";
import type { DerivedViews } from "./derivedViews";
import {
  afterNextPaint,
  CONVERSATION_POLL_MS,
  createArrivalReads,
  createFrameRefresh,
  createHeartbeat,
  createPoll,
  createSocketLoop,
  NOTIFICATION_POLL_MS,
  ADMISSION_GRANT_POLL_MS,
} from "./realtime";
import type { ClientStore } from "./useClientStore";
import { logError } from "./utilities";

const ignore = () => undefined;

/**
 * Marks what arrives in one open conversation read while the window shows it: the
 * conversation (its kind and id, or none), the id of its newest loaded message from
 * someone else (this account's own never count as unread), and whether the lock
 * screen covers it.
 */
function useArrivalReads(
  store: ClientStore,
  actions: ClientActions,
  open: { scope: "room" | "direct"; id: string } | null,
  newest: string | null,
): void {
  const reads = useRef<ReturnType<typeof createArrivalReads> | null>(null);
  const scope = open?.scope;
  const id = open?.id;
  const { stateRef } = store.refs;
  useEffect(() => {
    if (!scope || !id) return undefined;
    const current = createArrivalReads({
      // After the arrival is drawn: the mark's request and the counters' redraw would come first.
      mark: () => afterNextPaint().then(() => actions.markReadAndRefresh(scope, id)),
      hidden: () => document.visibilityState === "hidden" || stateRef.current.locked,
      events: document,
    });
    current.start();
    reads.current = current;
    return () => {
      current.stop();
      reads.current = null;
    };
  }, [actions, scope, id]);
  useEffect(() => {
    if (newest !== null) reads.current?.arrived();
  }, [newest]);
  const { locked } = store.state;
  useEffect(() => {
    if (!locked) reads.current?.shown();
  }, [locked]);
}

function newestFromOthers(messages: readonly { id: string; senderAccountId: string }[], ownAccountId: string | undefined): string | null {
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i]!.senderAccountId !== ownAccountId) return messages[i]!.id;
  return null;
}

/** The open room with its key, when the engine has one open: what a frame reloads first. */
function openKeyedRoom(store: ClientStore): { room: Room; key: Uint8Array<ArrayBuffer> } | undefined {
  const { refs } = store;
  const roomId = refs.openRoomIdRef.current;
  const key = refs.roomKeyRef.current;
  const room = roomId === null ? undefined : refs.roomsRef.current.find((candidate) => candidate.id === roomId);
  return room && key ? { room, key } : undefined;
}

/** A frame's first part: the open room's messages, when a room is open with its key. */
export function refreshOpenRoom(store: ClientStore, engine: EngineSession): Promise<unknown> | undefined {
  const open = openKeyedRoom(store);
  return open && loadRoomMessages(engine, open.room, open.key, open.room.keyVersion);
}

/**
 * A frame's second part: the four lists, this account's own admission requests (a stale one
 * is asked again), the automatic grants of the Dens it grants in, and, with a room open and
 * keyed, that room's key sharing.
 */
export function refreshAfterRoom(store: ClientStore, engine: EngineSession, actions: ClientActions): Promise<unknown> {
  const work: Promise<unknown>[] = [
    actions.loadDens(),
    actions.loadDirectConversations(),
    actions.loadNotificationState(),
    actions.loadRoomsAndMembers(),
    actions.loadAdmissionRequests(),
    actions.grantAutomaticAdmissions(),
  ];
  const open = openKeyedRoom(store);
  if (open) work.push(keepRoomKeyShared(engine, open.room.denId, open.room.id, open.key, open.room.keyVersion));
  return Promise.allSettled(work);
}

/** What any socket frame refreshes, in its order: the open room's messages, then the rest. */
export async function socketRefresh(store: ClientStore, engine: EngineSession, actions: ClientActions): Promise<unknown> {
  await refreshOpenRoom(store, engine)?.catch(ignore);
  return refreshAfterRoom(store, engine, actions);
}

/** One tick of the open room's poll: its key opened, or its messages reloaded and its key kept shared. */
export function roomPollTick(engine: EngineSession, room: Room, key: Uint8Array<ArrayBuffer> | null): Promise<unknown> {
  return key
    ? Promise.allSettled([
        loadRoomMessages(engine, room, key, room.keyVersion),
        keepRoomKeyShared(engine, room.denId, room.id, key, room.keyVersion),
      ])
    : ensureRoomKey(engine, room);
}

/** One tick of the open direct conversation's poll, likewise. */
export function directPollTick(engine: EngineSession, direct: DirectConversation, key: Uint8Array<ArrayBuffer> | null): Promise<unknown> {
  return key
    ? Promise.allSettled([loadDirectMessages(engine, direct, key), keepDirectKeyShared(engine, direct.id, key)])
    : ensureDirectKey(engine, direct);
}

export function useRealtime(
  store: ClientStore,
  engine: EngineSession | null,
  actions: ClientActions,
  views: Pick<DerivedViews, "selectedRoom" | "selectedDirect">,
): void {
  const { state, update } = store;
  const token = engine?.token ?? null;

  // The socket: a new ticket for every session, key set and Den; a frame reloads the open
  // room first and the rest after it, and a burst of frames runs each part once and at most
  // once more.
  useEffect(() => {
    if (!engine) return;
    const refresh = createFrameRefresh({
      room: () => refreshOpenRoom(store, engine),
      rest: () => refreshAfterRoom(store, engine, actions),
      drawn: afterNextPaint,
    });
    const loop = createSocketLoop({
      ticket: () => apiClient.websocketTicket(engine.token, { signal: engine.signal }),
      open: (ticket) => new WebSocket(websocketUrl(ticket)),
      onChange: refresh.trigger,
      setConnected: (realtimeConnected) => update({ realtimeConnected }),
    });
    loop.start();
    return () => {
      loop.stop();
      refresh.stop();
    };
    // The store's refs and update are stable; the Den is a trigger of its own.
  }, [engine, state.selectedDenId, actions]);

  // This account's own admission requests: at once, then every 4 s while one is pending, so a
  // request that went stale is asked again even without a socket.
  const waiting = state.admissionRequests.length > 0;
  useEffect(() => {
    if (!engine) return;
    actions.loadAdmissionRequests().catch(ignore);
  }, [engine, actions]);
  useEffect(() => {
    if (!engine || !waiting) return;
    const poll = createPoll(CONVERSATION_POLL_MS, () => actions.loadAdmissionRequests());
    poll.start();
    return () => poll.stop();
  }, [engine, waiting, actions]);

  // The requests to the Dens this account grants in, every 10 s: under automatic admission
  // this client grants them on its own.
  const grants = state.dens.some((den) => mayGrantMembership(den.role));
  useEffect(() => {
    if (!engine || !grants) return;
    const poll = createPoll(ADMISSION_GRANT_POLL_MS, () => actions.grantAutomaticAdmissions());
    poll.start();
    return () => poll.stop();
  }, [engine, grants, actions]);

  // Notification counters every 10 s (the first load is the sign-in's).
  useEffect(() => {
    if (!engine) return;
    const poll = createPoll(NOTIFICATION_POLL_MS, () => actions.loadNotificationState());
    poll.start();
    return () => poll.stop();
  }, [engine, actions]);

  // Presence: at once, every 30 s, and on visibility and focus; afresh when it changes.
  const signal = engine?.signal;
  useEffect(() => {
    if (token === null) return;
    const heartbeat = createHeartbeat({
      beat: (status) => apiClient.heartbeatPresence(token, status, { signal }),
      presence: state.presence,
      hidden: () => document.visibilityState === "hidden",
      events: { document, window },
    });
    heartbeat.start();
    return () => heartbeat.stop();
  }, [token, signal, state.presence]);

  // The open room: its key when it (or its key version, access or re-key owner) changes.
  const room = state.view === "den" ? views.selectedRoom : null;
  useEffect(() => {
    if (!engine || !room) return;
    ensureRoomKey(engine, room).catch(logError);
  }, [engine, room?.id, room?.keyVersion, room?.canAccess, room?.rekeyOwnerAccountId]);
  useEffect(() => {
    if (!engine || !room?.canAccess) return;
    actions.markReadAndRefresh("room", room.id).catch(ignore);
  }, [engine, room?.id, room?.canAccess]);
  useArrivalReads(store, actions, engine && room?.canAccess ? { scope: "room", id: room.id } : null, newestFromOthers(state.roomMessages, state.session?.account.id));
  useEffect(() => {
    if (!engine || !room?.canAccess) return;
    const key = state.roomKey;
    const poll = createPoll(CONVERSATION_POLL_MS, () => roomPollTick(engine, room, key));
    poll.start();
    return () => poll.stop();
  }, [engine, room, state.roomKey]);

  // The open direct conversation, likewise, while it is accepted and not blocked.
  const direct = state.view === "direct" ? views.selectedDirect : null;
  const directOpen = direct !== null && direct.status === "accepted" && !direct.blocked;
  useEffect(() => {
    if (!engine || !direct) return;
    ensureDirectKey(engine, direct).catch(logError);
  }, [engine, direct?.id, direct?.keyOwnerAccountId, direct?.status, direct?.blocked]);
  useEffect(() => {
    if (!engine || !direct || !directOpen) return;
    actions.markReadAndRefresh("direct", direct.id).catch(ignore);
  }, [engine, direct?.id, direct?.status, direct?.blocked]);
  useArrivalReads(store, actions, engine && direct && directOpen ? { scope: "direct", id: direct.id } : null, newestFromOthers(state.directMessages, state.session?.account.id));
  useEffect(() => {
    if (!engine || !direct || !directOpen) return;
    const key = state.directKey;
    const poll = createPoll(CONVERSATION_POLL_MS, () => directPollTick(engine, direct, key));
    poll.start();
    return () => poll.stop();
  }, [engine, direct, directOpen, state.directKey, state.view]);
}
