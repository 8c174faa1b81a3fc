// Opening the key of the room or conversation the user opens: find or obtain it, then load the
// messages and share the key with admitted devices that lack it. It sits above the admission checks
// and the message loading, which it both calls.

import { safetyNumber } from "../security/messageCrypto";
import {
  deliverDirectKey,
  deliverRoomKey,
  loadVerifiedDirectAdmission,
  obtainDirectKey,
  obtainRoomKey,
  shareRoomKey,
} from "./admission";
import type { DirectConversation, Room } from "./apiTypes";
import type { EngineSession } from "./engineSession";
import { loadDirectMessages, loadRoomMessages } from "./messages";

/**
 * Opens the key of the room the user opens and, with a key, loads the room and shares the
 * key with admitted devices that lack it. A result for a room the user has left is dropped.
 */
export async function openRoomKey(session: EngineSession | null | undefined, room: Room): Promise<void> {
  if (!session?.deviceKeys) return;
  session.openRoomIdRef.current = room.id;
  session.update({ roomKey: null, roomMessages: [] });
  if (!room.canAccess) return;

  const { key, admission } = await obtainRoomKey(session, room);
  if (session.openRoomIdRef.current !== room.id) return;
  if (!key) {
    session.update({ roomKey: null });
    return;
  }
  // A key that arrived another way (an envelope shared meanwhile) answers the
  // room's recovery prompt: asking for the Den Recovery Secret would be stale.
  session.update((state) => ({
    roomKey: key,
    ...(state.roomRecoveryRequest?.room.id === room.id ? { roomRecoveryRequest: null } : {}),
  }));
  // A cold open shares by the evidence it has just verified rather than fetching it again.
  await Promise.all([
    loadRoomMessages(session, room, key, room.keyVersion),
    admission
      ? deliverRoomKey(session, admission, room.id, key, room.keyVersion)
      : shareRoomKey(session, room.denId, room.id, key, room.keyVersion),
  ]);
}

/** One open per room and key version: a second call while one runs answers the running one. */
export function ensureRoomKey(session: EngineSession | null | undefined, room: Room): Promise<void> {
  if (!session?.deviceKeys) return Promise.resolve();
  return singleFlight(session.roomKeyOpens, `${room.id}:${room.keyVersion}`, () => openRoomKey(session, room));
}

function singleFlight(opens: Map<string, Promise<void>>, key: string, start: () => Promise<void>): Promise<void> {
  const running = opens.get(key);
  if (running) return running;
  const open = start();
  opens.set(key, open);
  const settle = () => {
    if (opens.get(key) === open) opens.delete(key);
  };
  open.then(settle, settle);
  return open;
}

/**
 * Opens the key of the conversation the user opens, with its safety number; with a key,
 * loads the conversation and shares the key. Dropped when the user has moved on.
 */
export async function openDirectKey(session: EngineSession | null | undefined, conversation: DirectConversation): Promise<void> {
  if (!session?.deviceKeys) return;
  session.openDirectIdRef.current = conversation.id;
  session.update({ directKey: null, safetyNumber: null, directMessages: [] });
  if (conversation.status !== "accepted" || conversation.blocked) return;

  const admission = await loadVerifiedDirectAdmission(session, conversation.id);
  const number = await safetyNumber(conversation.id, admission.recipients);
  if (session.openDirectIdRef.current === conversation.id) session.update({ safetyNumber: number });

  const obtained = await obtainDirectKey(session, conversation, admission);
  const { key } = obtained;
  if (session.openDirectIdRef.current !== conversation.id) return;
  session.update({ directKey: key ?? null });
  if (!key) return;
  // The open's own verified evidence serves its sharing too.
  await Promise.all([
    loadDirectMessages(session, conversation, key),
    deliverDirectKey(session, obtained.admission, conversation.id, key),
  ]);
}

export function ensureDirectKey(session: EngineSession | null | undefined, conversation: DirectConversation): Promise<void> {
  if (!session?.deviceKeys) return Promise.resolve();
  return singleFlight(session.directKeyOpens, conversation.id, () => openDirectKey(session, conversation));
}
