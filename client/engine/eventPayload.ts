// The plaintext of every room and direct message: an `EventPayload` record with a version
// and a kind. Everything here is pure; the decoder reads what another person wrote, so it
// never throws and keeps only members that pass their validator, copied field by field.

export const EVENT_PAYLOAD_VERSION = 3;
export const ATTACHMENT_SIZE_MAX = 4 * 1024 * 1024;
export const ATTACHMENT_DATA_URL_MAX = 6 * 1024 * 1024;
export const ATTACHMENT_TEXT_MAX = 180;
export const EVENT_ID_MAX = 128;
export const EMOJI_MAX = 16;
export const EDIT_TEXT_MAX = 8_000;
export const POLL_QUESTION_MAX = 300;
export const POLL_OPTION_LABEL_MAX = 180;
export const POLL_OPTIONS_MIN = 2;
export const POLL_OPTIONS_MAX = 10;
export const CALENDAR_TITLE_MAX = 300;
export const CALENDAR_DESCRIPTION_MAX = 2_000;

export type EventKind =
  | "message"
  | "reaction"
  | "edit"
  | "redaction"
  | "pin"
  | "poll"
  | "poll_vote"
  | "event";

export type ToggleAction = "add" | "remove";

export interface CheckpointReference {
  protocolEpoch: number;
  manifestGeneration: number;
  manifestHash: string;
  treeSize: number;
  rootHash: string;
  securityStateRoot: string;
}

export interface Attachment {
  name: string;
  mime: string;
  size: number;
  dataUrl: string;
}

export interface Reaction {
  targetId: string;
  emoji: string;
  action: ToggleAction;
}

export interface Edit {
  targetId: string;
  text: string;
}

export interface Redaction {
  targetId: string;
}

export interface Pin {
  targetId: string;
  action: ToggleAction;
}

export interface PollOption {
  id: string;
  label: string;
}

export interface Poll {
  question: string;
  options: PollOption[];
  closesAt?: string;
  /** The instant `closesAt` names, in milliseconds since the epoch; the decoder sets it, senders leave it out. */
  closesAtTime?: number;
}

export interface PollVote {
  pollId: string;
  optionId: string;
  action: ToggleAction;
}

export interface CalendarEvent {
  title: string;
  description: string;
  startsAt: string;
  /** The instant `startsAt` names, in milliseconds since the epoch; the decoder sets it, senders leave it out. */
  startsAtTime?: number;
}

/** The members that travel with one kind; exactly one is present for the non-message kinds. */
export interface PayloadMembers {
  attachment?: Attachment;
  replyTo?: string;
  threadRoot?: string;
  reaction?: Reaction;
  edit?: Edit;
  redaction?: Redaction;
  pin?: Pin;
  poll?: Poll;
  pollVote?: PollVote;
  calendarEvent?: CalendarEvent;
}

/**
 * Who wrote a message, where and which, as the sending device states it inside the
 * encryption: a room message names its room and key version, a direct one its conversation.
 * The device signs the payload text that carries it (messageSender.ts), so neither the
 * service nor another holder of the conversation key can change or reuse it unnoticed.
 * Readers that do not know the member ignore it.
 */
export interface SenderStatement {
  accountId: string;
  deviceId: string;
  roomId?: string;
  keyVersion?: number;
  conversationId?: string;
  clientEventId: string;
  createdAt: string;
}

/**
 * Which message an action, reply or thread reply means, by what that message signed: its
 * sender statement's account, device and client event id. The id the service gave the
 * message is the reference readers follow; this says which message it must be, since the
 * service gives every id. Readers that do not know the member ignore it.
 */
export interface SignedEventRef {
  accountId: string;
  deviceId: string;
  clientEventId: string;
}

/** What a sender hands to the encoder; `v` is added in front. */
export interface EventPayload extends PayloadMembers {
  kind: EventKind;
  text: string;
  targetEvent?: SignedEventRef;
  checkpoint?: CheckpointReference;
  sender?: SenderStatement;
}

/** What the decoder answers: the payload members that passed validation. */
export interface DecodedPayload extends PayloadMembers {
  kind: EventKind;
  text: string;
  checkpoint?: CheckpointReference;
  /** Kept from version 3 records whatever their kind, so a message of a newer kind can still be proven. */
  sender?: SenderStatement;
  /** Kept from version 3 records whatever their kind, like the sender statement. */
  targetEvent?: SignedEventRef;
}

/** The payload members as a timeline message carries them (the checkpoint stays behind). */
export interface PayloadFields extends PayloadMembers {
  kind: EventKind;
  plaintext: string;
}

type JsonRecord = Record<string, unknown>;

function isRecord(value: unknown): value is JsonRecord {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isTextOfLength(value: unknown, min: number, max: number): value is string {
  return typeof value === "string" && value.length >= min && value.length <= max;
}

/** A text with something other than white space in it, at most `max` code units long. */
function isFilledText(value: unknown, max: number): value is string {
  return typeof value === "string" && value.length <= max && value.trim() !== "";
}

function isToggleAction(value: unknown): value is ToggleAction {
  return value === "add" || value === "remove";
}

// ISO 8601 calendar date, optionally with a time of day and a zone. Anything looser (the
// free-form texts that Date.parse also takes) is refused so that every client reads the
// same instant from the same text. The decoder keeps the instant it read, and the views
// format that instant: JavaScript engines' own parsers disagree on forms such as
// "2030-05-04T18:30+01" or a decimal comma, and one that cannot read a text makes an
// invalid date that throws when it is formatted.
const DATE_TIME =
  /^(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?(Z|z|[+-]\d{2}(?::?\d{2})?)?)?$/;

// Date.UTC reads the years 0 to 99 as 1900 to 1999; setUTCFullYear keeps every year its own.
function utcTime(year: number, month: number, day: number, hour = 0, minute = 0, second = 0, millis = 0): number {
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  return date.setUTCHours(hour, minute, second, millis);
}

function daysInMonth(year: number, month: number): number {
  return new Date(utcTime(year, month + 1, 0)).getUTCDate();
}

// The range of instants a Date can hold; a text naming one outside it has nothing to show.
const LAST_INSTANT = 8.64e15;

/** Milliseconds since the epoch of an ISO 8601 date-time text, or NaN when it is not one. */
export function dateTimeValue(value: unknown): number {
  if (typeof value !== "string") return Number.NaN;
  const m = DATE_TIME.exec(value);
  if (!m) return Number.NaN;
  const year = Number(m[1]);
  const month = Number(m[2]);
  const day = Number(m[3]);
  const hour = m[4] === undefined ? 0 : Number(m[4]);
  const minute = m[5] === undefined ? 0 : Number(m[5]);
  const second = m[6] === undefined ? 0 : Number(m[6]);
  const millis = m[7] === undefined ? 0 : Number(m[7].slice(0, 3).padEnd(3, "0"));
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return Number.NaN;
  if (hour > 23 || minute > 59 || second > 59) return Number.NaN;
  let offsetMinutes = 0;
  const zone = m[8];
  if (zone !== undefined && zone !== "Z" && zone !== "z") {
    const digits = zone.slice(1).replace(":", "");
    const offHours = Number(digits.slice(0, 2));
    const offMinutes = digits.length > 2 ? Number(digits.slice(2)) : 0;
    if (offHours > 23 || offMinutes > 59) return Number.NaN;
    offsetMinutes = (zone.startsWith("-") ? -1 : 1) * (offHours * 60 + offMinutes);
  }
  const instant = utcTime(year, month, day, hour, minute, second, millis) - offsetMinutes * 60_000;
  return Math.abs(instant) <= LAST_INSTANT ? instant : Number.NaN;
}

export function isDateTimeText(value: unknown): value is string {
  return !Number.isNaN(dateTimeValue(value));
}

export function isEventId(value: unknown): value is string {
  return isTextOfLength(value, 1, EVENT_ID_MAX);
}

export function isCheckpointReference(value: unknown): value is CheckpointReference {
  return (
    isRecord(value) &&
    Number.isInteger(value.protocolEpoch) &&
    Number.isInteger(value.treeSize) &&
    (value.treeSize as number) > 0 &&
    typeof value.rootHash === "string" &&
    value.rootHash.length === 43
  );
}

export function isAttachment(value: unknown): value is Attachment {
  return (
    isRecord(value) &&
    isTextOfLength(value.name, 0, ATTACHMENT_TEXT_MAX) &&
    isTextOfLength(value.mime, 0, ATTACHMENT_TEXT_MAX) &&
    typeof value.size === "number" &&
    Number.isFinite(value.size) &&
    value.size >= 0 &&
    value.size <= ATTACHMENT_SIZE_MAX &&
    isTextOfLength(value.dataUrl, 0, ATTACHMENT_DATA_URL_MAX) &&
    value.dataUrl.startsWith("data:")
  );
}

export function isReaction(value: unknown): value is Reaction {
  return (
    isRecord(value) &&
    isEventId(value.targetId) &&
    isTextOfLength(value.emoji, 1, EMOJI_MAX) &&
    isToggleAction(value.action)
  );
}

export function isEdit(value: unknown): value is Edit {
  return isRecord(value) && isEventId(value.targetId) && isFilledText(value.text, EDIT_TEXT_MAX);
}

export function isRedaction(value: unknown): value is Redaction {
  return isRecord(value) && isEventId(value.targetId);
}

export function isPin(value: unknown): value is Pin {
  return isRecord(value) && isEventId(value.targetId) && isToggleAction(value.action);
}

export function isPoll(value: unknown): value is Poll {
  if (!isRecord(value) || !isFilledText(value.question, POLL_QUESTION_MAX)) return false;
  if (value.closesAt !== undefined && !isDateTimeText(value.closesAt)) return false;
  const options = value.options;
  if (!Array.isArray(options)) return false;
  if (options.length < POLL_OPTIONS_MIN || options.length > POLL_OPTIONS_MAX) return false;
  const ids = new Set<string>();
  for (const option of options) {
    if (!isRecord(option) || !isEventId(option.id)) return false;
    if (!isFilledText(option.label, POLL_OPTION_LABEL_MAX)) return false;
    if (ids.has(option.id)) return false;
    ids.add(option.id);
  }
  return true;
}

export function isPollVote(value: unknown): value is PollVote {
  return (
    isRecord(value) &&
    isEventId(value.pollId) &&
    isEventId(value.optionId) &&
    isToggleAction(value.action)
  );
}

export function isSenderStatement(value: unknown): value is SenderStatement {
  if (!isRecord(value)) return false;
  if (!isEventId(value.accountId) || !isEventId(value.deviceId) || !isEventId(value.clientEventId)) return false;
  if (!isDateTimeText(value.createdAt)) return false;
  // Exactly one place: a room with its key version, or a conversation without one.
  if (value.roomId !== undefined) {
    return value.conversationId === undefined && isEventId(value.roomId) && Number.isSafeInteger(value.keyVersion) && (value.keyVersion as number) >= 1;
  }
  return isEventId(value.conversationId) && value.keyVersion === undefined;
}

export function isSignedEventRef(value: unknown): value is SignedEventRef {
  return isRecord(value) && isEventId(value.accountId) && isEventId(value.deviceId) && isEventId(value.clientEventId);
}

export function isCalendarEvent(value: unknown): value is CalendarEvent {
  return (
    isRecord(value) &&
    isFilledText(value.title, CALENDAR_TITLE_MAX) &&
    isTextOfLength(value.description, 0, CALENDAR_DESCRIPTION_MAX) &&
    isDateTimeText(value.startsAt)
  );
}

// Copies keep only the declared fields, so that nothing a sender added rides along into the
// timeline, the archive or the views.
const copy = {
  attachment: (a: Attachment): Attachment => ({
    name: a.name,
    mime: a.mime,
    size: a.size,
    dataUrl: a.dataUrl,
  }),
  reaction: (r: Reaction): Reaction => ({ targetId: r.targetId, emoji: r.emoji, action: r.action }),
  edit: (e: Edit): Edit => ({ targetId: e.targetId, text: e.text }),
  redaction: (r: Redaction): Redaction => ({ targetId: r.targetId }),
  pin: (p: Pin): Pin => ({ targetId: p.targetId, action: p.action }),
  poll: (p: Poll): Poll => {
    const poll: Poll = {
      question: p.question,
      options: p.options.map((o) => ({ id: o.id, label: o.label })),
    };
    if (p.closesAt !== undefined) {
      poll.closesAt = p.closesAt;
      poll.closesAtTime = dateTimeValue(p.closesAt);
    }
    return poll;
  },
  pollVote: (v: PollVote): PollVote => ({ pollId: v.pollId, optionId: v.optionId, action: v.action }),
  calendarEvent: (c: CalendarEvent): CalendarEvent => ({
    title: c.title,
    description: c.description,
    startsAt: c.startsAt,
    startsAtTime: dateTimeValue(c.startsAt),
  }),
  targetEvent: (t: SignedEventRef): SignedEventRef => ({ accountId: t.accountId, deviceId: t.deviceId, clientEventId: t.clientEventId }),
  sender: (s: SenderStatement): SenderStatement => {
    const statement: SenderStatement = { accountId: s.accountId, deviceId: s.deviceId, clientEventId: s.clientEventId, createdAt: s.createdAt };
    if (s.roomId !== undefined) {
      statement.roomId = s.roomId;
      statement.keyVersion = s.keyVersion!;
    } else {
      statement.conversationId = s.conversationId!;
    }
    return statement;
  },
};

/** The version-3 JSON text: `v` first, then the payload's members in the caller's order. */
export function encodeEventPayload(payload: EventPayload): string {
  const { v: _ignored, ...members } = payload as EventPayload & { v?: unknown };
  return JSON.stringify({ v: EVENT_PAYLOAD_VERSION, ...members });
}

function plainMessage(plaintext: string): DecodedPayload {
  return { kind: "message", text: plaintext };
}

function withCheckpoint(result: DecodedPayload, checkpoint: CheckpointReference | undefined) {
  if (checkpoint !== undefined) result.checkpoint = checkpoint;
  return result;
}

// Kinds that only version 3 carries, each with the member that holds its content.
const VERSION3_KINDS = [
  { kind: "edit", decode: (r: JsonRecord) => (isEdit(r.edit) ? { edit: copy.edit(r.edit) } : null) },
  {
    kind: "redaction",
    decode: (r: JsonRecord) =>
      isRedaction(r.redaction) ? { redaction: copy.redaction(r.redaction) } : null,
  },
  { kind: "pin", decode: (r: JsonRecord) => (isPin(r.pin) ? { pin: copy.pin(r.pin) } : null) },
  { kind: "poll", decode: (r: JsonRecord) => (isPoll(r.poll) ? { poll: copy.poll(r.poll) } : null) },
  {
    kind: "poll_vote",
    decode: (r: JsonRecord) =>
      isPollVote(r.pollVote) ? { pollVote: copy.pollVote(r.pollVote) } : null,
  },
  {
    kind: "event",
    decode: (r: JsonRecord) =>
      isCalendarEvent(r.calendarEvent)
        ? { calendarEvent: copy.calendarEvent(r.calendarEvent) }
        : null,
  },
] as const;

/**
 * Reads any plaintext a peer may have sent. Never throws: whatever is not a valid payload of a
 * known version shows as a message holding the whole plaintext.
 */
export function decodeEventPayload(plaintext: string): DecodedPayload {
  if (!plaintext.startsWith("{")) return plainMessage(plaintext);
  let parsed: unknown;
  try {
    parsed = JSON.parse(plaintext);
  } catch {
    return plainMessage(plaintext);
  }
  if (!isRecord(parsed)) return plainMessage(plaintext);
  const decoded = decodeRecord(parsed, plaintext);
  if (parsed.v === 3 && isSenderStatement(parsed.sender)) decoded.sender = copy.sender(parsed.sender);
  if (parsed.v === 3 && isSignedEventRef(parsed.targetEvent)) decoded.targetEvent = copy.targetEvent(parsed.targetEvent);
  return decoded;
}

function decodeRecord(parsed: JsonRecord, plaintext: string): DecodedPayload {
  const v = parsed.v;

  if (v === 1 && typeof parsed.text === "string") {
    const result: DecodedPayload = { kind: "message", text: parsed.text };
    if (isAttachment(parsed.attachment)) result.attachment = copy.attachment(parsed.attachment);
    return result;
  }
  if (v !== 2 && v !== 3) return plainMessage(plaintext);

  // Kept whole: the pin comparison reads all six members, not only the checked three.
  const checkpoint = isCheckpointReference(parsed.checkpoint) ? parsed.checkpoint : undefined;
  const kind = parsed.kind;

  if (kind === "reaction" && isReaction(parsed.reaction)) {
    return withCheckpoint(
      { kind: "reaction", text: "", reaction: copy.reaction(parsed.reaction) },
      checkpoint,
    );
  }
  if (v === 3) {
    for (const entry of VERSION3_KINDS) {
      if (kind !== entry.kind) continue;
      const member = entry.decode(parsed);
      if (member) return withCheckpoint({ kind: entry.kind, text: "", ...member }, checkpoint);
    }
  }
  if (kind !== "message" || typeof parsed.text !== "string") return plainMessage(plaintext);

  const result: DecodedPayload = { kind: "message", text: parsed.text };
  if (isAttachment(parsed.attachment)) result.attachment = copy.attachment(parsed.attachment);
  if (isEventId(parsed.replyTo)) result.replyTo = parsed.replyTo;
  if (isEventId(parsed.threadRoot)) result.threadRoot = parsed.threadRoot;
  return withCheckpoint(result, checkpoint);
}

const MEMBER_NAMES = [
  "attachment",
  "replyTo",
  "threadRoot",
  "reaction",
  "edit",
  "redaction",
  "pin",
  "poll",
  "pollVote",
  "calendarEvent",
] as const satisfies readonly (keyof PayloadMembers)[];

/** The decoded payload as members of a timeline message; the checkpoint is not carried. */
export function payloadFields(decoded: DecodedPayload): PayloadFields {
  const fields: PayloadFields = { kind: decoded.kind, plaintext: decoded.text };
  for (const name of MEMBER_NAMES) {
    if (decoded[name] !== undefined) (fields as unknown as JsonRecord)[name] = decoded[name];
  }
  return fields;
}

/** Kinds shown as timeline rows; the others only act on rows. */
export function isTimelineKind(kind: string | undefined): boolean {
  return kind === undefined || kind === "message" || kind === "poll" || kind === "event";
}
