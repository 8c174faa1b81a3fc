// Rooms and direct conversations name their keys alike: a room's key by the room's id and
// key version, a conversation's by its id (`keyScopeName`). The names bind the vault record,
// the key envelopes and every message sealed under the key. But the service names
// conversations, and a Den member with the right names rooms, so a conversation could be
// named like a room this device holds a key of, or a room like one of its conversations: the
// private words would then be sealed under a key the whole room holds, or the conversation's
// key shared with the room. So each side refuses a name the other already holds here: a
// conversation before it is bound (its binding pin marks the name as a conversation's from
// then on), a room before its key is opened, stored or used.

import { keyScopeName, roomKeyEntry } from "../security/roomKeys";
import { directBindingStorageKey } from "./directBinding";
import type { EngineSession } from "./engineSession";

export const KEY_SCOPE_TEXTS = {
  conversationNamedLikeRoom: "This private conversation is named like a room whose key this device holds, so it was refused.",
  roomNamedLikeConversation: "This room is named like one of your private conversations, so its key was refused.",
} as const;

/**
 * Before a conversation is bound (started or accepted): refuses an id under which this
 * device keeps a key that is not this conversation's, that is, without its binding pin.
 */
export async function requireConversationScope(engine: EngineSession, conversationId: string): Promise<void> {
  const [key, pin] = await Promise.all([
    engine.vault.secureGet(roomKeyEntry(conversationId, 1)),
    engine.vault.secureGet(directBindingStorageKey(conversationId)),
  ]);
  if (key !== undefined && pin === undefined) throw new Error(KEY_SCOPE_TEXTS.conversationNamedLikeRoom);
}

/** Before a room's key of a version is opened, stored or used: refuses a name that is one of this account's conversations. */
export async function requireRoomScope(engine: EngineSession, roomId: string, keyVersion: number): Promise<void> {
  const pin = await engine.vault.secureGet(directBindingStorageKey(keyScopeName(roomId, keyVersion)));
  if (pin !== undefined) throw new Error(KEY_SCOPE_TEXTS.roomNamedLikeConversation);
}
