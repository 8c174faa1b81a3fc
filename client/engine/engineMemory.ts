// What one signed-in session remembers between loads and polls of its open conversations, so
// that a poll or socket refresh finding nothing new does nothing again: the messages it has
// opened and judged, the checkpoint references found consistent with the pin, the last
// completed key-sharing pass of each room and conversation, the last verified log state and
// the pin it left.
// All of it belongs to the session: the session layer replaces it with the session's other
// refs when the session ends.

import type { EncryptedMessage } from "./apiTypes";
import type { TransparencyPin } from "./transparencyPin";

/** One remembered message of a scope, as fetched, with whatever a load kept about it. */
export interface RememberedMessage<Kept> {
  message: EncryptedMessage;
  kept: Kept;
}

/** A completed key-sharing pass: the verified log state it shared by. */
export interface SharedState {
  treeSize: number;
  rootHash: string;
  /** The room's key version (1 for a direct conversation). */
  keyVersion: number;
}

export interface EngineMemory {
  /** By room or conversation id (the most recently loaded last), then by message id. */
  readonly messages: Map<string, Map<string, RememberedMessage<unknown>>>;
  /** Checkpoint references (as JSON text) that the pin has settled: no later pin can fault them. */
  readonly settledReferences: Set<string>;
  /** By room or conversation id: the last sharing pass that delivered to every admitted device. */
  readonly shared: Map<string, SharedState>;
  /** By room or conversation id: the order of its message loads (see `orderedLoad`). */
  readonly loads: Map<string, { asked: number; stored: number }>;
  /** What this session's last complete transparency refresh verified (see `refreshTransparency`). */
  readonly verifiedLog: { current: VerifiedLogState | null };
  /** The stored transparency pin as last read or written, and this session's writes of it (see `loadTransparencyPin`). */
  readonly pin: { copy: KeptPin | null; writes: number };
}

/** The pin as stored while the vault's change mark of it is `mark`. */
export interface KeptPin {
  pin: TransparencyPin | undefined;
  mark: string;
}

/** A transparency refresh that passed every check: its inputs and its outcome, as JSON text. */
export interface VerifiedLogState {
  /** The latest checkpoint bundle and the configuration, exactly as fetched. */
  bundle: string;
  config: string;
  /** The pin the refresh left in the vault, and its tree size. */
  pin: string;
  treeSize: number;
  /** The checkpoint's time and the manifest's age limit, for the freshness that time alone changes. */
  timestamp: string;
  maxAgeSeconds: number;
}

/** Conversations whose messages are remembered; the open one and a few visited before it. */
export const REMEMBERED_SCOPES = 8;
/** Enough for every distinct reference of a few hundred messages. */
export const SETTLED_REFERENCES = 4_096;

export function createEngineMemory(): EngineMemory {
  return { messages: new Map(), settledReferences: new Set(), shared: new Map(), loads: new Map(), verifiedLog: { current: null }, pin: { copy: null, writes: 0 } };
}

/**
 * Numbers a load of the scope's messages as it asks. Loads overlap (the poll, a socket frame,
 * a send) and their answers may arrive in any order; `current()` says whether no load that
 * asked later has stored its list, and `stored()` records this one's. An answer that is not
 * current is older than what is shown: storing it would take a newer message off the screen
 * and move the notification mark back, so the newer message would be announced again.
 */
export function orderedLoad(memory: EngineMemory, scopeId: string): { current(): boolean; stored(): void } {
  const order = memory.loads.get(scopeId) ?? { asked: 0, stored: 0 };
  memory.loads.set(scopeId, order);
  const ticket = ++order.asked;
  return {
    current: () => ticket >= order.stored,
    stored() {
      order.stored = Math.max(order.stored, ticket);
    },
  };
}

/** Whether two fetched messages are the same in every member (so the same message, byte for byte). */
export function sameFetchedMessage(a: EncryptedMessage, b: EncryptedMessage): boolean {
  if (a === b) return true;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  const left = a as unknown as Record<string, unknown>;
  const right = b as unknown as Record<string, unknown>;
  for (const key of keys) {
    const x = left[key];
    const y = right[key];
    if (x === y) continue;
    // A member the reader does not name may be anything; equal only when it reads the same.
    if (typeof x !== "object" || typeof y !== "object" || x === null || y === null) return false;
    if (JSON.stringify(x) !== JSON.stringify(y)) return false;
  }
  return true;
}

/**
 * The scope's remembered messages, made the most recently used; the least recently used
 * scope beyond `REMEMBERED_SCOPES` is forgotten.
 */
export function rememberedScope<Kept>(memory: EngineMemory, scopeId: string): Map<string, RememberedMessage<Kept>> {
  let scope = memory.messages.get(scopeId);
  if (scope) memory.messages.delete(scopeId);
  else scope = new Map();
  memory.messages.set(scopeId, scope);
  while (memory.messages.size > REMEMBERED_SCOPES) memory.messages.delete(memory.messages.keys().next().value!);
  return scope as Map<string, RememberedMessage<Kept>>;
}

/** What a load kept of this message, when it was fetched exactly so before. */
export function recall<Kept>(scope: Map<string, RememberedMessage<Kept>>, message: EncryptedMessage): Kept | undefined {
  const remembered = scope.get(message.id);
  return remembered && sameFetchedMessage(remembered.message, message) ? remembered.kept : undefined;
}

/** Keeps exactly the given messages of the scope (those of the latest list). */
export function keepOnly<Kept>(scope: Map<string, RememberedMessage<Kept>>, entries: Iterable<RememberedMessage<Kept>>): void {
  const next = new Map<string, RememberedMessage<Kept>>();
  for (const entry of entries) next.set(entry.message.id, entry);
  scope.clear();
  for (const [id, entry] of next) scope.set(id, entry);
}

/** Whether every entry of the two lists is the same object, in the same order. */
export function sameEntries<T>(a: readonly T[], b: readonly T[]): boolean {
  return a.length === b.length && a.every((entry, i) => entry === b[i]);
}

/** Remembers a reference the pin settled; the oldest are forgotten beyond the bound. */
export function settleReference(memory: EngineMemory, reference: string): void {
  memory.settledReferences.add(reference);
  if (memory.settledReferences.size > SETTLED_REFERENCES) {
    memory.settledReferences.delete(memory.settledReferences.values().next().value!);
  }
}
