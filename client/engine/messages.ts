// Encrypted send and load of the open room and the open direct conversation.
//
// A room send proves admission again against a freshly verified checkpoint before every
// message and stamps the payload with that checkpoint; a direct send requires a fresh pin.
// A load opens the newest 200 messages at once, each under the key of its key version.
//
// Every payload carries, inside the encryption, who wrote it, where and when, signed by the
// sending device. A load shows a message under a name only when that statement holds for a
// device proven for the account the service names (senderProof.ts); any other message shows
// the neutral mark, and only the first of several copies of one signed message is shown.

import { answerText, apiClient } from "./apiClient";
import type { DirectConversation, EncryptedMessage, Room, RoomMessageUpload } from "./apiTypes";
import { engineRequestOptions, type EngineSession, type NoticeScope } from "./engineSession";
import {
  decodeEventPayload,
  encodeEventPayload,
  isTimelineKind,
  payloadFields,
  type Attachment,
  type EventPayload,
  type SenderStatement,
} from "./eventPayload";
import {
  askEditPayload,
  askRedactionPayload,
  calendarEventPayload,
  messagePayload,
  pinPayload,
  pollPayload,
  pollVotePayload,
  reactionPayload,
  stampPayload,
  threadReplyPayload,
  toggleReactionPayload,
  windowDialogs,
  type Dialogs,
} from "./messagePayloads";
import type { ReactionSummary, TimelineMessage } from "./timeline";
import { checkMessageCheckpoint, requireFreshCheckpoint, requireNoSplitView, type Checkpoint } from "./transparency";
import { loadVerifiedDirectAdmission, loadVerifiedRoomAdmission } from "./admission";
import { requireRoomScope } from "./keyScopes";
import { awaitFreshProof, provenSigners, verificationKey, type ProvenSigners } from "./messageSigners";
import { keepOnly, orderedLoad, recall, rememberedScope, settleReference } from "./engineMemory";
import { checkSender, withoutReplays, type MessagePlace, type OpenedPayload, type SenderVerdict } from "./senderProof";
import { followSignedTargets, withTargetEvent } from "./messageTargets";
import { directMessageSigningInput, roomMessageSigningInput, signBytes } from "../security/messageCrypto";
import { signPayloadText, splitSignedPayload } from "../security/messageSender";
import { keyScopeName, loadRoomKey, openBox, openStoredRoomKey, roomKeyEntry, sealBox } from "../security/roomKeys";
import { utf8Decode, utf8Encode } from "../security/encoding";

export const MESSAGE_TEXTS = {
  unopenable: "Message could not be opened on this device.",
  historicalKeyUnavailable: "Historical room key is unavailable",
  unverifiedSender: "The sender of this message could not be verified.",
} as const;

/** What a room load needs of the room: its Den and current key version prove its writers. */
export type RoomScope = Pick<Room, "id" | "denId" | "keyVersion">;

type Key = Uint8Array<ArrayBuffer>;

function aesKey(key: Uint8Array): Promise<CryptoKey> {
  return crypto.subtle.importKey("raw", key as Key, { name: "AES-GCM" }, false, ["encrypt", "decrypt"]);
}

// --- Sending ------------------------------------------------------------------------------

interface Upload {
  clientEventId: string;
  createdAt: string;
  nonce: string;
  ciphertext: string;
}

/**
 * Encrypts one payload with the sender statement inside, signed by this device: who (account
 * and device), where (the room and key version, or the conversation) and which (client event
 * id and time, the same the upload carries).
 */
async function sealPayload(
  engine: EngineSession,
  place: MessagePlace,
  key: Uint8Array,
  payload: EventPayload,
  checkpoint: Checkpoint,
): Promise<Upload> {
  const clientEventId = crypto.randomUUID();
  const createdAt = new Date().toISOString();
  const sender: SenderStatement = { accountId: engine.account.id, deviceId: engine.deviceId, ...place, clientEventId, createdAt };
  const shown = "roomId" in place ? engine.state().roomMessages : engine.state().directMessages;
  const { sender: _replaced, ...stamped } = stampPayload(withTargetEvent(payload, shown), checkpoint);
  const plaintext = await signPayloadText(engine.deviceKeys.signingPrivateKey, encodeEventPayload({ ...stamped, sender }));
  const [scopeId, keyVersion] = "roomId" in place ? [place.roomId, place.keyVersion] : [place.conversationId, 1];
  const sealed = await sealBox(await aesKey(key), utf8Encode(plaintext), keyScopeName(scopeId, keyVersion));
  return { clientEventId, createdAt, ...sealed };
}

/** The vault's key of the room's current key version, read once the room's name is found to be no conversation's. */
async function scopedRoomKey(engine: EngineSession, room: Room): Promise<Key | undefined> {
  // The record is read beside the scope check (in the desktop window each read is a round trip
  // to the host), and opened, or removed when unreadable, only once the name is the room's.
  const [, stored] = await Promise.all([
    requireRoomScope(engine, room.id, room.keyVersion),
    engine.vault.secureGet(roomKeyEntry(room.id, room.keyVersion)),
  ]);
  return openStoredRoomKey(room.id, engine.deviceKeys.vaultKey, room.keyVersion, stored, engine.vault);
}

/**
 * The encrypted, signed upload of one room payload, under the vault's key of the room's
 * current key version. That is the key the session holds, unless the room was rebound since
 * the key was opened: the held key then belongs to an older version and is not used.
 */
export async function sealRoomMessage(
  engine: EngineSession,
  room: Room,
  payload: EventPayload,
  checkpoint: Checkpoint,
  stored: Promise<Key | undefined> = scopedRoomKey(engine, room),
): Promise<{ body: RoomMessageUpload; key: Key }> {
  const key = await stored;
  if (!key) throw new Error(MESSAGE_TEXTS.historicalKeyUnavailable);
  const upload = await sealPayload(engine, { roomId: room.id, keyVersion: room.keyVersion }, key, payload, checkpoint);
  const signature = await signBytes(
    engine.deviceKeys.signingPrivateKey,
    roomMessageSigningInput(
      room.id,
      room.keyVersion,
      upload.clientEventId,
      upload.createdAt,
      upload.nonce,
      upload.ciphertext,
    ),
  );
  return { body: { ...upload, keyVersion: room.keyVersion, signature }, key };
}

/**
 * Sends one payload in the open room. Admission is proved again first (which refreshes the
 * pin); nothing is encrypted or uploaded after a failed check.
 */
export async function sendRoomEvent(engine: EngineSession, room: Room | null, payload: EventPayload): Promise<void> {
  if (!room || !engine.state().roomKey || engine.openRoomIdRef.current !== room.id) return;
  requireNoSplitView(engine);
  // The key is read from the vault while admission is proved (whose requests leave first);
  // nothing is sealed before that.
  const proving = loadVerifiedRoomAdmission(engine, room.denId, room.id, room.keyVersion);
  proving.catch(() => undefined);
  const stored = scopedRoomKey(engine, room);
  stored.catch(() => undefined);
  const admission = await proving;
  const { body, key } = await sealRoomMessage(engine, room, payload, admission.checkpoint, stored);
  await apiClient.sendMessage(engine.token, room.id, body, engineRequestOptions(engine));
  await loadRoomMessages(engine, room, key, room.keyVersion);
}

/**
 * Sends one payload in the open direct conversation. Admission is not proved again here:
 * the pinned checkpoint must be fresh, and it is what the payload carries.
 */
export async function sendDirectEvent(
  engine: EngineSession,
  conversation: DirectConversation | null,
  payload: EventPayload,
): Promise<void> {
  const key = engine.state().directKey;
  if (!conversation || !key || engine.openDirectIdRef.current !== conversation.id) return;
  requireNoSplitView(engine);
  const checkpoint = await requireFreshCheckpoint(engine);
  const upload = await sealPayload(engine, { conversationId: conversation.id }, key, payload, checkpoint);
  const signature = await signBytes(
    engine.deviceKeys.signingPrivateKey,
    directMessageSigningInput(conversation.id, upload.clientEventId, upload.createdAt, upload.nonce, upload.ciphertext),
  );
  await apiClient.sendDirectMessage(
    engine.token,
    conversation.id,
    { ...upload, signature },
    engineRequestOptions(engine),
  );
  await loadDirectMessages(engine, conversation, key);
}

// --- Actions of a room or conversation -----------------------------------------------------

/** One way of sending a payload in the open room or conversation. */
type Sender = (payload: EventPayload) => Promise<void>;

/** Sends the payload when there is one; answers whether it did (the caller then clears its reply target). */
async function sendIfAny(send: Sender, payload: EventPayload | undefined): Promise<boolean> {
  if (!payload) return false;
  await send(payload);
  return true;
}

/**
 * The actions rooms and direct conversations share, over the one send of their kind; each
 * kind exports them under its own names.
 */
export function conversationActions<Target>(
  sendEvent: (engine: EngineSession, target: Target | null, payload: EventPayload) => Promise<void>,
) {
  const sender =
    (engine: EngineSession, target: Target | null): Sender =>
    (payload) =>
      sendEvent(engine, target, payload);
  return {
    /** Answers whether a message was sent (the caller then clears its reply target). */
    sendText(
      engine: EngineSession,
      target: Target | null,
      text: string,
      attachment: Attachment | undefined,
      replyTo?: string,
    ): Promise<boolean> {
      return sendIfAny(sender(engine, target), messagePayload(text, attachment, { replyTo }));
    },
    toggleReaction(engine: EngineSession, target: Target | null, targetId: string, summary: ReactionSummary) {
      return sendEvent(engine, target, toggleReactionPayload(targetId, summary));
    },
    addReaction(engine: EngineSession, target: Target | null, targetId: string, emoji: string) {
      return sendEvent(engine, target, reactionPayload(targetId, emoji, "add"));
    },
    /** Asks for the new text; nothing is sent when the answer is cancelled, empty or unchanged. */
    async edit(engine: EngineSession, target: Target | null, message: TimelineMessage, dialogs: Dialogs = windowDialogs) {
      await sendIfAny(sender(engine, target), await askEditPayload(message, dialogs));
    },
    async redact(engine: EngineSession, target: Target | null, message: TimelineMessage, dialogs: Dialogs = windowDialogs) {
      await sendIfAny(sender(engine, target), await askRedactionPayload(message, dialogs));
    },
    sender,
  };
}

const roomActions = conversationActions(sendRoomEvent);
export const sendRoomText = roomActions.sendText;
export const toggleRoomReaction = roomActions.toggleReaction;
export const addRoomReaction = roomActions.addReaction;
export const editRoomMessage = roomActions.edit;
export const redactRoomMessage = roomActions.redact;

/** A reply to the open thread's root; nothing without an open thread. */
export function sendThreadReply(
  engine: EngineSession,
  room: Room | null,
  text: string,
  attachment: Attachment | undefined,
  openThreadId: string | null,
): Promise<boolean> {
  return sendIfAny(roomActions.sender(engine, room), threadReplyPayload(text, attachment, openThreadId ?? undefined));
}

export function togglePin(engine: EngineSession, room: Room | null, message: TimelineMessage) {
  return sendRoomEvent(engine, room, pinPayload(message));
}

export function togglePollVote(
  engine: EngineSession,
  room: Room | null,
  poll: TimelineMessage,
  optionId: string,
  alreadyVoted: boolean,
) {
  return sendRoomEvent(engine, room, pollVotePayload(poll, optionId, alreadyVoted));
}

/** The caller closes its dialog once this has returned. */
export function createPoll(
  engine: EngineSession,
  room: Room | null,
  question: string,
  labels: readonly string[],
  closesAt?: string,
) {
  return sendRoomEvent(engine, room, pollPayload(question, labels, closesAt));
}

/** The caller closes its dialog once this has returned. */
export function createCalendarEvent(
  engine: EngineSession,
  room: Room | null,
  title: string,
  description: string,
  startsAt: string,
) {
  return sendRoomEvent(engine, room, calendarEventPayload(title, description, startsAt));
}

// --- Loading ------------------------------------------------------------------------------

function failedEntry(message: EncryptedMessage): TimelineMessage {
  return { ...message, plaintext: MESSAGE_TEXTS.unopenable, failedToDecrypt: true };
}

/** A message that proves no sender: the mark, and nothing the service or the payload says about who. */
function unverifiedEntry(message: EncryptedMessage): TimelineMessage {
  const { senderDisplayName: _name, senderHandle: _handle, ...rest } = message;
  return { ...rest, senderAccountId: "", plaintext: MESSAGE_TEXTS.unverifiedSender, failedToDecrypt: false, senderUnverified: true };
}

interface Opened {
  message: EncryptedMessage;
  /** Absent when the message could not be opened. */
  payload?: OpenedPayload;
  /** Set when it could not be opened for want of its key version's key (which may come later). */
  keyMissing?: true;
  /** The verdict last reached on it, and the signer record it was reached under. */
  judged?: { signers: ProvenSigners; verdict: SenderVerdict };
  /** The entry last shown for it, and what it was built from (its verdict and the role or name beside it). */
  shown?: { verdict: SenderVerdict | undefined; detail: string | undefined; entry: TimelineMessage };
}

async function openMessage(
  message: EncryptedMessage,
  scopeId: string,
  keyVersion: number,
  key: Promise<CryptoKey | undefined>,
): Promise<Opened> {
  try {
    const cryptoKey = await key;
    if (!cryptoKey) return { message, keyMissing: true };
    const plaintext = utf8Decode(await openBox(cryptoKey, message, keyScopeName(scopeId, keyVersion)));
    // What was signed is what is decoded: the plaintext without its signature member.
    const signed = splitSignedPayload(plaintext);
    const decoded = decodeEventPayload(signed ? signed.signedText : plaintext);
    return { message, payload: signed ? { decoded, signed } : { decoded } };
  } catch {
    return { message };
  }
}

/**
 * Opens a fetched list of one room or conversation. A message fetched exactly as a load of
 * this session opened it before (every member the same, its ciphertext included) is not
 * decrypted again: that load's opening, verdict and entry are reused. Only messages that
 * opened are remembered; one that did not may open later, with a key that arrived since.
 */
async function openList(
  engine: EngineSession,
  scopeId: string,
  list: readonly EncryptedMessage[],
  open: (message: EncryptedMessage) => Promise<Opened>,
): Promise<Opened[]> {
  const scope = rememberedScope<Opened>(engine.memory, scopeId);
  const opened = await Promise.all(list.map((message) => recall(scope, message) ?? open(message)));
  keepOnly(
    scope,
    opened.filter((o) => o.payload).map((o) => ({ message: o.message, kept: o })),
  );
  return opened;
}

/** Where one opened message of a scope was served (a room message at its key version). */
type PlaceOf = (message: EncryptedMessage) => MessagePlace;

interface Proven {
  opened: Opened;
  verdict?: SenderVerdict;
}

/**
 * Checks every opened message against the scope's proven signers. When some name a device
 * not proven yet (a member or device admitted since the last verification), the scope's
 * admission is verified again once, joining one that started since this load did, and
 * those messages are checked again. Replays are dropped.
 */
async function proveSenders(
  engine: EngineSession,
  scopeId: string,
  opened: readonly Opened[],
  placeOf: PlaceOf,
  since: number,
  prove: () => Promise<unknown>,
): Promise<{ proven: Proven[]; roles: Map<string, string>; signers: ProvenSigners; settled: boolean }> {
  const keyOf = (publicKey: string) => verificationKey(engine, publicKey);
  let signers = await provenSigners(engine, scopeId);
  // A verdict depends on the message, its payload and the signers only: one reached under
  // the same signer record stands.
  const check = async (o: Opened) => {
    if (!o.payload) return undefined;
    if (o.judged?.signers === signers) return o.judged.verdict;
    const under = signers;
    const verdict = await checkSender(o.message, placeOf(o.message), o.payload, under, keyOf);
    o.judged = { signers: under, verdict };
    return verdict;
  };
  let verdicts = await Promise.all(opened.map(check));
  const unknown = (v: SenderVerdict | undefined) => v !== undefined && !v.proven && v.fault === "unknown-signer";
  // Settled: every verdict was reached under one signer record, and none waits on a proof of
  // a signer this device does not know yet.
  const settled = !verdicts.some(unknown);
  if (!settled) {
    await awaitFreshProof(engine, scopeId, since, prove);
    signers = await provenSigners(engine, scopeId);
    verdicts = await Promise.all(opened.map((o, i) => (unknown(verdicts[i]) ? check(o) : verdicts[i])));
  }
  const opens = verdicts.map((v) => v ?? { proven: false as const, fault: "unsigned" as const });
  const kept = withoutReplays(opens);
  const proven: Proven[] = [];
  opened.forEach((o, i) => {
    if (!o.payload) proven.push({ opened: o });
    else if (kept[i]) proven.push({ opened: o, verdict: kept[i] });
  });
  return { proven, roles: new Map(signers.roles.map((r) => [r.accountId, r.role])), signers, settled };
}

/** The entry of a proven or refused message; the time shown is the signed one. */
function shownEntry({ opened, verdict }: Proven, role: string | undefined): TimelineMessage {
  const { message, payload } = opened;
  if (!payload || !verdict) return failedEntry(message);
  if (!verdict.proven) return unverifiedEntry(message);
  const { accountId, deviceId, clientEventId, createdAt } = verdict.sender;
  const entry: TimelineMessage = { ...message, createdAt, ...payloadFields(payload.decoded), failedToDecrypt: false, signedEvent: { accountId, deviceId, clientEventId } };
  if (role !== undefined) entry.senderRole = role;
  return entry;
}

/** The entry shown for a message: the same object as last time when nothing it is built from changed. */
function rememberedEntry(proven: Proven, detail: string | undefined, build: () => TimelineMessage): TimelineMessage {
  const shown = proven.opened.shown;
  if (shown && shown.verdict === proven.verdict && shown.detail === detail) return shown.entry;
  const entry = build();
  proven.opened.shown = { verdict: proven.verdict, detail, entry };
  return entry;
}

/** A room entry, with the signed sender's proven Den role. */
function roomEntry(proven: Proven, roles: ReadonlyMap<string, string>): TimelineMessage {
  const role = proven.verdict?.proven ? roles.get(proven.verdict.sender.accountId) : undefined;
  return rememberedEntry(proven, role, () => shownEntry(proven, role));
}

/** Whether two entries hold the same members with the same values (nested ones the same objects). */
function sameEntry(a: TimelineMessage, b: TimelineMessage): boolean {
  const keys = Object.keys(a) as (keyof TimelineMessage)[];
  return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
}

/**
 * The list to store: the shown one itself when the new one holds the same entries (nothing
 * is drawn again), else the new one with every unchanged entry replaced by the shown one (only
 * what changed is drawn again).
 */
export function reuseShownEntries(shown: readonly TimelineMessage[], next: TimelineMessage[]): TimelineMessage[] {
  const byId = new Map(shown.map((entry) => [entry.id, entry]));
  const merged = next.map((entry) => {
    const before = byId.get(entry.id);
    return before !== undefined && (before === entry || sameEntry(before, entry)) ? before : entry;
  });
  const unchanged = merged.length === shown.length && merged.every((entry, i) => entry === shown[i]);
  return unchanged ? (shown as TimelineMessage[]) : merged;
}

/**
 * Starts the reference checks of one load without waiting for them, for proven messages
 * only. Messages of one checkpoint carry equal references, and checking one reference
 * twice against the same pin cannot decide differently, so each distinct reference is
 * checked once; one the pin has settled for good in this session is not checked again.
 */
function checkReferences(engine: EngineSession, proven: readonly Proven[]): void {
  const seen = new Set<string>();
  for (const { opened, verdict } of proven) {
    const checkpoint = verdict?.proven ? opened.payload?.decoded.checkpoint : undefined;
    if (!checkpoint) continue;
    const text = JSON.stringify(checkpoint);
    if (seen.has(text) || engine.memory.settledReferences.has(text)) continue;
    seen.add(text);
    void Promise.resolve()
      .then(() => checkMessageCheckpoint(engine, checkpoint))
      .then((settled) => {
        if (settled) settleReference(engine.memory, text);
      })
      .catch(() => undefined);
  }
}

/**
 * The entry a load may notify about: the newest shown entry after the last one seen, not
 * failed, proven and not the own account's. Nothing before a first load has been seen.
 */
export function notificationCandidate(
  entries: readonly TimelineMessage[],
  lastSeenId: string | undefined,
  ownAccountId: string,
): TimelineMessage | undefined {
  if (lastSeenId === undefined) return undefined;
  const seenAt = entries.findIndex((entry) => entry.id === lastSeenId);
  for (let i = entries.length - 1; i > seenAt; i--) {
    const entry = entries[i]!;
    if (isTimelineKind(entry.kind) && !entry.failedToDecrypt && !entry.senderUnverified && entry.senderAccountId !== ownAccountId) {
      return entry;
    }
  }
  return undefined;
}

function noteActivity(
  engine: EngineSession,
  scope: NoticeScope,
  resourceId: string,
  entries: readonly TimelineMessage[],
  lastSeen: Map<string, string>,
): void {
  const candidate = notificationCandidate(entries, lastSeen.get(resourceId), engine.account.id);
  const notices = engine.notices;
  if (candidate && notices) {
    const level = notices.levelFor(scope, resourceId);
    const mentioned = scope === "room" && level === "mentions" && notices.mentions(
      candidate.plaintext,
      engine.account.username,
    );
    if (level === "all" || mentioned) notices.notify(scope, resourceId, candidate);
  }
  const last = entries[entries.length - 1];
  if (last) lastSeen.set(resourceId, last.id);
}

/** The last list a load of a scope opened in full: its answer text and what was made of it. */
interface OpenedList {
  text: string;
  /** Everything else the entries were made from, each compared by identity or value. */
  inputs: readonly unknown[];
  proven: Proven[];
  entries: TimelineMessage[];
}

/** By the scope's remembered messages, so a list is forgotten with them (and with the session). */
const openedLists = new WeakMap<object, OpenedList>();

const sameInput = (a: unknown, b: unknown) =>
  a === b || (a instanceof Uint8Array && b instanceof Uint8Array && a.length === b.length && a.every((byte, i) => byte === b[i]));

/**
 * The entries of an answer whose text is exactly the last fully opened one of the scope, made
 * under the same inputs (the key, the signer record, the names). Opening, judging and building
 * are functions of those alone, so the last entries stand; the reference checks start again
 * (those the pin settled cost nothing). Undefined when anything differs: the caller reads
 * and opens the answer as usual.
 */
function unchangedList(engine: EngineSession, scopeId: string, text: string, inputs: readonly unknown[]): TimelineMessage[] | undefined {
  const last = openedLists.get(rememberedScope(engine.memory, scopeId));
  if (!last || last.text !== text || last.inputs.length !== inputs.length || !last.inputs.every((input, i) => sameInput(input, inputs[i]))) return undefined;
  checkReferences(engine, last.proven);
  return last.entries;
}

/**
 * Remembers a list for `unchangedList`, unless the next answer, even the same, may open
 * differently: a message that lacked its key (which may arrive), or a signer not proven yet
 * (a proof may come).
 */
function rememberList(engine: EngineSession, scopeId: string, list: OpenedList, opened: readonly Opened[], settled: boolean): void {
  const scope = rememberedScope(engine.memory, scopeId);
  if (settled && !opened.some((o) => o.keyMissing)) openedLists.set(scope, list);
  else openedLists.delete(scope);
}

/**
 * Opens a fetched room list: each message under the key of its key version (the given key
 * for the given version, the vault's for older ones; never a key from the service), proves
 * its sender against the room's proven signers, and starts the checks of the checkpoint
 * references the proven ones carry. `since` is the signer book's proof count when the
 * load began (a proof started later may serve it).
 */
export async function openRoomMessages(
  engine: EngineSession,
  room: RoomScope,
  list: readonly EncryptedMessage[],
  roomKey: Uint8Array,
  keyVersion: number,
  since = engine.signers.started,
  answer?: { text: string; inputs: readonly unknown[] },
): Promise<TimelineMessage[]> {
  const roomId = room.id;
  // Keys are imported or read from the vault only for messages not opened before.
  const keys = new Map<number, Promise<CryptoKey | undefined>>();
  const keyOf = (version: number) => {
    let key = keys.get(version);
    if (!key) {
      key =
        version === keyVersion
          ? aesKey(roomKey).catch(() => undefined)
          : loadRoomKey(roomId, engine.deviceKeys.vaultKey, version, engine.vault).then((bytes) => (bytes ? aesKey(bytes) : undefined));
      keys.set(version, key);
    }
    return key;
  };
  const opened = await openList(engine, roomId, list, (message) => {
    const version = message.keyVersion ?? 1;
    return openMessage(message, roomId, version, keyOf(version));
  });
  const { proven, roles, signers, settled } = await proveSenders(
    engine,
    roomId,
    opened,
    (message) => ({ roomId, keyVersion: message.keyVersion ?? 1 }),
    since,
    () => loadVerifiedRoomAdmission(engine, room.denId, roomId, room.keyVersion),
  );
  checkReferences(engine, proven);
  const entries = followSignedTargets(proven.map((p) => roomEntry(p, roles)), proven.map(signedTarget));
  if (answer) rememberList(engine, roomId, { text: answer.text, inputs: [...answer.inputs, signers], proven, entries }, opened, settled);
  return entries;
}

/** What a proven message signed as the message it refers to. */
function signedTarget({ opened, verdict }: Proven) {
  return verdict?.proven ? opened.payload?.decoded.targetEvent : undefined;
}

/** What a room's and a conversation's loads differ in; `loadList` does the rest. */
interface ListLoad {
  scope: NoticeScope;
  /** The room's or conversation's id. */
  id: string;
  fetch(): Promise<{ text: string; read(): readonly EncryptedMessage[] }>;
  /** Everything else the entries are made from, each compared by identity or value. */
  inputs: readonly unknown[];
  open(list: readonly EncryptedMessage[], since: number, answer: { text: string; inputs: readonly unknown[] }): Promise<TimelineMessage[]>;
  lastSeen: Map<string, string>;
  openId: { current: string | null };
  field: "roomMessages" | "directMessages";
}

/**
 * Fetches and opens a scope's newest messages and stores them when the scope is still the
 * one being opened; a later load replaces the list whole, and an earlier one answering after
 * it changes nothing.
 */
async function loadList(engine: EngineSession, load: ListLoad): Promise<void> {
  const since = engine.signers.started;
  const order = orderedLoad(engine.memory, load.id);
  const answer = await load.fetch();
  // The poll mostly finds what it found last time: that answer is not read or opened again.
  const entries =
    unchangedList(engine, load.id, answer.text, [...load.inputs, await provenSigners(engine, load.id)]) ??
    (await load.open(answer.read(), since, { text: answer.text, inputs: load.inputs }));
  if (!order.current()) return;
  order.stored();
  noteActivity(engine, load.scope, load.id, entries, load.lastSeen);
  if (load.openId.current !== load.id) return;
  const { field } = load;
  engine.update((state) => {
    const shown = reuseShownEntries(state[field], entries);
    return shown === state[field] ? {} : { [field]: shown };
  });
}

/** `loadList` for a room: its key versions, names from the Den's roles. */
export function loadRoomMessages(engine: EngineSession, room: RoomScope, roomKey: Uint8Array, keyVersion: number): Promise<void> {
  return loadList(engine, {
    scope: "room",
    id: room.id,
    fetch: () => answerText("messages", engine.token, room.id, engineRequestOptions(engine)),
    inputs: [roomKey, keyVersion, room.denId],
    open: (list, since, answer) => openRoomMessages(engine, room, list, roomKey, keyVersion, since, answer),
    lastSeen: engine.lastSeenRoomMessage,
    openId: engine.openRoomIdRef,
    field: "roomMessages",
  });
}

/** The same for a direct conversation: one key, names from the conversation, level "all" only. */
export function loadDirectMessages(engine: EngineSession, conversation: DirectConversation, key: Uint8Array): Promise<void> {
  const own = engine.account;
  return loadList(engine, {
    scope: "direct",
    id: conversation.id,
    fetch: () => answerText("directMessages", engine.token, conversation.id, engineRequestOptions(engine)),
    inputs: [key, own.id, own.username, conversation.peerUsername],
    open: (list, since, answer) => openDirectList(engine, conversation, list, key, since, answer),
    lastSeen: engine.lastSeenDirectMessage,
    openId: engine.openDirectIdRef,
    field: "directMessages",
  });
}

async function openDirectList(
  engine: EngineSession,
  conversation: DirectConversation,
  list: readonly EncryptedMessage[],
  key: Uint8Array,
  since: number,
  answer: { text: string; inputs: readonly unknown[] },
): Promise<TimelineMessage[]> {
  let cryptoKey: Promise<CryptoKey | undefined> | undefined;
  const opened = await openList(engine, conversation.id, list, (message) =>
    openMessage(message, conversation.id, 1, (cryptoKey ??= aesKey(key).catch(() => undefined))),
  );
  const { proven, signers, settled } = await proveSenders(
    engine,
    conversation.id,
    opened,
    () => ({ conversationId: conversation.id }),
    since,
    () => loadVerifiedDirectAdmission(engine, conversation.id),
  );
  checkReferences(engine, proven);
  const own = engine.account;
  const shown = proven.map((p) => {
    const name = p.verdict?.proven ? (p.verdict.sender.accountId === own.id ? own.username : conversation.peerUsername) : undefined;
    return rememberedEntry(p, name, () => {
      const entry = shownEntry(p, undefined);
      if (entry.senderUnverified) return entry;
      return { ...entry, senderDisplayName: entry.senderAccountId === own.id ? own.username : conversation.peerUsername };
    });
  });
  const entries = followSignedTargets(shown, proven.map(signedTarget));
  rememberList(engine, conversation.id, { text: answer.text, inputs: [...answer.inputs, signers], proven, entries }, opened, settled);
  return entries;
}
