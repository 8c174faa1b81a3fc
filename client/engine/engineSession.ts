// The part of the signed-in session the conversation engine reads and writes. Engine
// functions take an `EngineSession` first, so the same code runs under the client's
// session state (which builds one from its state and latest-value refs) and headless in
// tests (engine/testing/ builds one per account against the service double).

import type { SecureWriteOptions } from "../security/secureVault";
import type { DeviceKeys } from "../security/deviceKeys";
import type { Account, JsonObject, Room, RoomRecoveryEnvelope } from "./apiTypes";
import { createEngineMemory, type EngineMemory } from "./engineMemory";
import { createSignerBook, type SignerBook } from "./signerBook";
import type { TimelineMessage } from "./timeline";
import type { PendingKeyApproval } from "./trustedDevices";

/** A value read and written without waiting for a redraw (a React ref has this shape). */
export interface Ref<T> {
  current: T;
}

/** The account vault operations the engine uses: the open vault, or a test's own. */
export interface EngineVault {
  secureGet(key: string): Promise<string | undefined>;
  secureSet(key: string, value: string, options?: SecureWriteOptions): Promise<void>;
  secureRemove(key: string, options?: SecureWriteOptions): Promise<void>;
  /**
   * Completes once every write staged so far is on the device's storage. Absent where
   * every write is its own save (a test's vault): steps then write one by one.
   */
  secureFlush?(): Promise<void>;
  /**
   * A text that stays the same while no other page (another tab of the account) has written
   * the key: a value read, or written through this vault, under one mark is still the stored
   * one while the mark is unchanged. Undefined, or absent, where other pages' writes go
   * unheard: such a value is read again before each use.
   */
  changeMark?(key: string): string | undefined;
}

/** The signed-in account as the engine needs it. */
export interface EngineAccount extends Account {
  email: string;
  /** The account identity's current generation (the session record's). */
  identityGeneration: number;
}

/** A room whose key only the Den Recovery Secret can open; the session shows its dialog. */
export interface RoomRecoveryRequest {
  room: Room;
  envelope: RoomRecoveryEnvelope;
}

/** Rendered session fields the engine writes (a subset of the client state). */
export interface EngineState {
  roomKey: Uint8Array<ArrayBuffer> | null;
  roomMessages: TimelineMessage[];
  roomRecoveryRequest: RoomRecoveryRequest | null;
  directKey: Uint8Array<ArrayBuffer> | null;
  safetyNumber: string | null;
  directMessages: TimelineMessage[];
  pendingKeyApprovals: PendingKeyApproval[];
}

export type EngineStatePatch = Partial<EngineState>;

export type NoticeScope = "room" | "direct";

/**
 * The notification side of a message load (the session layer's notification rules). Absent
 * headless: loads then raise nothing.
 */
export interface ActivityNotices {
  /** The user's level for the room (whose Den the session looks up) or conversation. */
  levelFor(scope: NoticeScope, resourceId: string): string;
  /** Whether the text mentions the username. */
  mentions(text: string, username: string): boolean;
  /** Raises the encrypted-activity notification for a newly loaded entry. */
  notify(scope: NoticeScope, resourceId: string, entry: TimelineMessage): void;
}

export interface EngineSession {
  /** Bearer token of every authenticated request. */
  readonly token: string;
  readonly account: EngineAccount;
  /** This device's id as the service knows it. */
  readonly deviceId: string;
  readonly deviceKeys: DeviceKeys;
  readonly vault: EngineVault;
  /**
   * Deadline of each request the engine sends, in ms; the transport's own (30 s) when absent.
   * A request that never answers must not hold a room's key open beyond it.
   */
  readonly requestTimeoutMs?: number;
  /**
   * Aborted when the session ends (sign-out, forced sign-out): every engine request carries
   * it, so what still runs is cancelled. Absent headless, where a session never ends.
   */
  readonly signal?: AbortSignal;

  /**
   * The transparency refresh now running, if any. Refreshes of one session run one at a
   * time: a caller arriving while one runs joins it, so a slower refresh never stores an
   * older checkpoint over a newer one. The pin itself lives in the vault; `memory` keeps a copy.
   */
  readonly pinRefresh: Ref<Promise<JsonObject> | null>;
  /** Set when a message reference showed a split view; cleared only by ending the session. */
  readonly splitViewBlocked: Ref<boolean>;

  /** The room whose key and messages are being loaded; results for another room are dropped. */
  readonly openRoomIdRef: Ref<string | null>;
  readonly openDirectIdRef: Ref<string | null>;
  /** Running key opens, by room id ":" key version, and by conversation id. */
  readonly roomKeyOpens: Map<string, Promise<void>>;
  readonly directKeyOpens: Map<string, Promise<void>>;
  /**
   * Id of the newest message loaded, by room and by conversation id; emptied when the
   * session ends. A load notifies only about entries after it, so the first load never does.
   */
  readonly lastSeenRoomMessage: Map<string, string>;
  readonly lastSeenDirectMessage: Map<string, string>;
  /** The devices proven to write in each room and conversation; emptied when the session ends. */
  readonly signers: SignerBook;
  /** What loads and polls remember of the session's conversations; emptied when the session ends. */
  readonly memory: EngineMemory;
  readonly notices?: ActivityNotices;

  /** The current rendered values (latest, not those of the last redraw). */
  state(): EngineState;
  /** Applies a patch; a function receives the latest state, for read-modify-write. */
  update(patch: EngineStatePatch | ((state: EngineState) => EngineStatePatch)): void;
}

/** The options every engine request carries: the session's deadline and its end, when it has them. */
export function engineRequestOptions(session: EngineSession): { timeoutMs?: number; signal?: AbortSignal } {
  const options: { timeoutMs?: number; signal?: AbortSignal } = {};
  if (session.requestTimeoutMs !== undefined) options.timeoutMs = session.requestTimeoutMs;
  if (session.signal !== undefined) options.signal = session.signal;
  return options;
}

/** The initial values of the engine's rendered fields. */
export function initialEngineState(): EngineState {
  return {
    roomKey: null,
    roomMessages: [],
    roomRecoveryRequest: null,
    directKey: null,
    safetyNumber: null,
    directMessages: [],
    pendingKeyApprovals: [],
  };
}

/** The fields a fresh session starts with; `ref`s and maps are the session's own. */
export interface EngineSessionBasis {
  token: string;
  account: EngineAccount;
  deviceId: string;
  deviceKeys: DeviceKeys;
  vault: EngineVault;
  requestTimeoutMs?: number;
}

/**
 * A session holding its state in plain memory: used headless (tests, benches). The
 * client's session layer builds its own over its state and refs instead.
 */
export function createEngineSession(basis: EngineSessionBasis, onChange?: (state: EngineState) => void): EngineSession {
  let current = initialEngineState();
  return {
    ...basis,
    pinRefresh: { current: null },
    splitViewBlocked: { current: false },
    openRoomIdRef: { current: null },
    openDirectIdRef: { current: null },
    roomKeyOpens: new Map(),
    directKeyOpens: new Map(),
    lastSeenRoomMessage: new Map(),
    lastSeenDirectMessage: new Map(),
    signers: createSignerBook(),
    memory: createEngineMemory(),
    state: () => current,
    update(patch) {
      const changes = typeof patch === "function" ? patch(current) : patch;
      current = { ...current, ...changes };
      onChange?.(current);
    },
  };
}
