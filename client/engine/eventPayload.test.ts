import { describe, expect, it } from "vitest";
import {
  ATTACHMENT_DATA_URL_MAX,
  ATTACHMENT_SIZE_MAX,
  dateTimeValue,
  decodeEventPayload,
  encodeEventPayload,
  isDateTimeText,
  isSenderStatement,
  isTimelineKind,
  payloadFields,
  type DecodedPayload,
  type EventPayload,
} from "./eventPayload";

const checkpoint = {
  protocolEpoch: 2,
  manifestGeneration: 1,
  manifestHash: "manifest-hash",
  treeSize: 7,
  rootHash: "r".repeat(43),
  securityStateRoot: "state-root",
};
const attachment = { name: "cat.png", mime: "image/png", size: 3, dataUrl: "data:image/png;base64,AAAA" };
const options = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `o${i}`, label: `Option ${i}` }));

const json = (record: Record<string, unknown>) => JSON.stringify(record);
const v3 = (kind: string, members: Record<string, unknown>) => json({ v: 3, kind, text: "", ...members });

// `null` in `want` means: shown as a message whose text is the whole plaintext.
const decodeCases: { name: string; plaintext: string; want: DecodedPayload | null }[] = [
  { name: "legacy bare text", plaintext: "hello there", want: null },
  { name: "JSON preceded by a space", plaintext: ` ${v3("message", { text: "x" })}`, want: null },
  { name: "brace but not JSON", plaintext: "{not json", want: null },
  { name: "JSON that is no record", plaintext: "{}", want: null },
  {
    name: "version 1 keeps text and a valid attachment only",
    plaintext: json({ v: 1, text: "old", attachment, replyTo: "m1", kind: "edit" }),
    want: { kind: "message", text: "old", attachment },
  },
  {
    name: "version 1 drops an invalid attachment",
    plaintext: json({ v: 1, text: "old", attachment: { ...attachment, size: -1 } }),
    want: { kind: "message", text: "old" },
  },
  { name: "version 1 without text", plaintext: json({ v: 1, body: "x" }), want: null },
  { name: "unknown version", plaintext: json({ v: 4, kind: "message", text: "x" }), want: null },
  {
    name: "version 2 reaction",
    plaintext: json({ v: 2, kind: "reaction", text: "", reaction: { targetId: "m1", emoji: "👍", action: "add" } }),
    want: { kind: "reaction", text: "", reaction: { targetId: "m1", emoji: "👍", action: "add" } },
  },
  {
    name: "version 2 edit needs version 3",
    plaintext: json({ v: 2, kind: "edit", text: "", edit: { targetId: "m1", text: "new" } }),
    want: null,
  },
  {
    name: "version 2 message with checkpoint",
    plaintext: json({ v: 2, kind: "message", text: "hi", checkpoint }),
    want: { kind: "message", text: "hi", checkpoint },
  },
  {
    name: "message with reply, thread and attachment",
    plaintext: v3("message", { text: "hi", attachment, replyTo: "m1", threadRoot: "m0", checkpoint }),
    want: { kind: "message", text: "hi", attachment, replyTo: "m1", threadRoot: "m0", checkpoint },
  },
  {
    name: "message text that is not text",
    plaintext: v3("message", { text: 5 }),
    want: null,
  },
  { name: "unknown kind", plaintext: v3("sticker", { sticker: {} }), want: null },
  {
    name: "attachment at its size bound",
    plaintext: v3("message", { text: "f", attachment: { ...attachment, size: ATTACHMENT_SIZE_MAX } }),
    want: { kind: "message", text: "f", attachment: { ...attachment, size: ATTACHMENT_SIZE_MAX } },
  },
  ...[
    ["past its size bound", { size: ATTACHMENT_SIZE_MAX + 1 }],
    ["with a size that is text", { size: "3" }],
    ["whose data URL is no data URL", { dataUrl: "https://example.com/x.png" }],
    ["whose data URL is one past its bound", { dataUrl: "data:" + "A".repeat(ATTACHMENT_DATA_URL_MAX - 4) }],
    ["with a 181-unit name", { name: "n".repeat(181) }],
    ["with a 181-unit type", { mime: "m".repeat(181) }],
  ].map(([what, change]) => ({
    name: `attachment ${what as string} is dropped, text kept`,
    plaintext: v3("message", { text: "f", attachment: { ...attachment, ...(change as object) } }),
    want: { kind: "message", text: "f" } as DecodedPayload,
  })),
  {
    name: "data URL at its length bound is kept",
    plaintext: v3("message", {
      text: "",
      attachment: { ...attachment, dataUrl: "data:" + "A".repeat(ATTACHMENT_DATA_URL_MAX - 5) },
    }),
    want: {
      kind: "message",
      text: "",
      attachment: { ...attachment, dataUrl: "data:" + "A".repeat(ATTACHMENT_DATA_URL_MAX - 5) },
    },
  },
  {
    name: "invalid reply id dropped, valid thread root kept",
    plaintext: v3("message", { text: "t", replyTo: "r".repeat(129), threadRoot: "t".repeat(128) }),
    want: { kind: "message", text: "t", threadRoot: "t".repeat(128) },
  },
  ...[
    ["a 42-unit root hash", { rootHash: "r".repeat(42) }],
    ["tree size 0", { treeSize: 0 }],
    ["a protocol epoch as text", { protocolEpoch: "2" }],
  ].map(([what, change]) => ({
    name: `checkpoint with ${what as string} is dropped, the rest kept`,
    plaintext: v3("message", { text: "t", checkpoint: { ...checkpoint, ...(change as object) } }),
    want: { kind: "message", text: "t" } as DecodedPayload,
  })),
  {
    name: "checkpoint is kept whole",
    plaintext: v3("message", { text: "t", checkpoint: { ...checkpoint, extra: 1 } }),
    want: { kind: "message", text: "t", checkpoint: { ...checkpoint, extra: 1 } as typeof checkpoint },
  },
  {
    name: "members a sender added are not carried",
    plaintext: v3("reaction", { reaction: { targetId: "m1", emoji: "🎉", action: "add", onclick: "x" } }),
    want: { kind: "reaction", text: "", reaction: { targetId: "m1", emoji: "🎉", action: "add" } },
  },
];

// Kind members: [kind, member name, valid member, list of invalid variants].
const kindMembers: [string, string, Record<string, unknown>, [string, Record<string, unknown>][]][] = [
  [
    "reaction",
    "reaction",
    { targetId: "t".repeat(128), emoji: "e".repeat(16), action: "remove" },
    [
      ["target id of 129", { targetId: "t".repeat(129) }],
      ["empty target id", { targetId: "" }],
      ["emoji of 17", { emoji: "e".repeat(17) }],
      ["empty emoji", { emoji: "" }],
      ["unknown action", { action: "toggle" }],
    ],
  ],
  [
    "edit",
    "edit",
    { targetId: "m1", text: "e".repeat(8000) },
    [
      ["text of 8,001", { text: "e".repeat(8001) }],
      ["blank text", { text: " \n\t " }],
      ["missing target", { targetId: undefined }],
    ],
  ],
  ["redaction", "redaction", { targetId: "m1" }, [["numeric target", { targetId: 1 }]]],
  [
    "pin",
    "pin",
    { targetId: "m1", action: "add" },
    [
      ["missing action", { action: undefined }],
      ["target of 129", { targetId: "p".repeat(129) }],
    ],
  ],
  [
    "poll",
    "poll",
    { question: "q".repeat(300), options: options(10), closesAt: "2030-01-01T00:00:00.000Z" },
    [
      ["one option", { options: options(1) }],
      ["eleven options", { options: options(11) }],
      ["repeated option id", { options: [{ id: "a", label: "A" }, { id: "a", label: "B" }] }],
      ["empty label", { options: [{ id: "a", label: " " }, { id: "b", label: "B" }] }],
      ["label of 181", { options: [{ id: "a", label: "l".repeat(181) }, { id: "b", label: "B" }] }],
      ["option id of 129", { options: [{ id: "i".repeat(129), label: "A" }, { id: "b", label: "B" }] }],
      ["question of 301", { question: "q".repeat(301) }],
      ["blank question", { question: "   " }],
      ["unreadable close time", { closesAt: "next friday" }],
      ["null close time", { closesAt: null }],
    ],
  ],
  [
    "poll_vote",
    "pollVote",
    { pollId: "p1", optionId: "o1", action: "add" },
    [
      ["missing option", { optionId: undefined }],
      ["unknown action", { action: "flip" }],
    ],
  ],
  [
    "event",
    "calendarEvent",
    { title: "t".repeat(300), description: "d".repeat(2000), startsAt: "2030-05-01T09:30:00Z" },
    [
      ["title of 301", { title: "t".repeat(301) }],
      ["blank title", { title: "" }],
      ["description of 2,001", { description: "d".repeat(2001) }],
      ["unreadable start", { startsAt: "2030-13-01T00:00:00Z" }],
    ],
  ],
];

// What the decoder adds to a valid member: the instant each of its date-time texts names.
function withInstants(member: Record<string, unknown>): Record<string, unknown> {
  const kept = { ...member };
  if (typeof member.startsAt === "string") kept.startsAtTime = dateTimeValue(member.startsAt);
  if (typeof member.closesAt === "string") kept.closesAtTime = dateTimeValue(member.closesAt);
  return kept;
}

for (const [kind, member, valid, invalid] of kindMembers) {
  decodeCases.push({
    name: `${kind} at its bounds`,
    plaintext: v3(kind, { [member]: valid, checkpoint }),
    want: { kind, text: "", [member]: withInstants(valid), checkpoint } as unknown as DecodedPayload,
  });
  for (const [what, change] of invalid) {
    decodeCases.push({
      name: `${kind} with ${what} shows as the raw text`,
      plaintext: v3(kind, { [member]: { ...valid, ...change } }),
      want: null,
    });
  }
}

describe("decodeEventPayload", () => {
  it.each(decodeCases)("$name", ({ plaintext, want }) => {
    expect(decodeEventPayload(plaintext)).toEqual(want ?? { kind: "message", text: plaintext });
  });

  it("takes an empty description and a poll without close time", () => {
    const event = { title: "Standup", description: "", startsAt: "2030-05-01" };
    expect(decodeEventPayload(v3("event", { calendarEvent: event })).calendarEvent).toEqual({ ...event, startsAtTime: Date.UTC(2030, 4, 1) });
    const poll = { question: "Lunch?", options: options(2) };
    expect(decodeEventPayload(v3("poll", { poll })).poll).toEqual(poll);
  });

  // Forms a member's own client may write that JavaScript engines read differently or not at
  // all: the decoder keeps the instant it read, so no view parses the text again.
  it.each([
    ["an hour-only offset", "2030-05-04T18:30+01", Date.UTC(2030, 4, 4, 17, 30)],
    ["a decimal comma", "2030-05-04T10:00:00,5Z", Date.UTC(2030, 4, 4, 10, 0, 0, 500)],
    ["a negative zero offset", "2030-05-04T10:00-00", Date.UTC(2030, 4, 4, 10, 0)],
    ["a space for the T", "2030-05-04 10:00Z", Date.UTC(2030, 4, 4, 10, 0)],
    ["the year 0", "0000-01-01T00:00Z", new Date(0).setUTCFullYear(0, 0, 1)],
  ])("an event and a poll dated with %s keep the instant", (_name, text, instant) => {
    const event = decodeEventPayload(v3("event", { calendarEvent: { title: "Meetup", description: "", startsAt: text } }));
    expect(event.kind).toBe("event");
    expect(event.calendarEvent?.startsAt).toBe(text);
    expect(event.calendarEvent?.startsAtTime).toBe(instant);
    const poll = decodeEventPayload(v3("poll", { poll: { question: "Lunch?", options: options(2), closesAt: text } }));
    expect(poll.kind).toBe("poll");
    expect(poll.poll?.closesAtTime).toBe(instant);
  });
});

describe("encodeEventPayload", () => {
  it("writes v first, then the caller's members in order, leaving absent ones out", () => {
    const payload = {
      kind: "message",
      text: "hi",
      attachment: undefined,
      replyTo: "m1",
      checkpoint,
    } as EventPayload;
    expect(encodeEventPayload(payload)).toBe(
      `{"v":3,"kind":"message","text":"hi","replyTo":"m1","checkpoint":${JSON.stringify(checkpoint)}}`,
    );
  });

  it("does not let a caller's own v replace the version", () => {
    const payload = { v: 1, kind: "message", text: "x" } as unknown as EventPayload;
    expect(JSON.parse(encodeEventPayload(payload)).v).toBe(3);
  });

  const roundTrips: EventPayload[] = [
    { kind: "message", text: "hello", attachment, replyTo: "m1", threadRoot: "m0", checkpoint },
    { kind: "reaction", text: "", reaction: { targetId: "m1", emoji: "👍", action: "add" }, checkpoint },
    { kind: "edit", text: "", edit: { targetId: "m1", text: "fixed" }, checkpoint },
    { kind: "redaction", text: "", redaction: { targetId: "m1" }, checkpoint },
    { kind: "pin", text: "", pin: { targetId: "m1", action: "remove" }, checkpoint },
    { kind: "poll", text: "", poll: { question: "Q", options: options(3) }, checkpoint },
    { kind: "poll_vote", text: "", pollVote: { pollId: "p", optionId: "o1", action: "add" }, checkpoint },
    {
      kind: "event",
      text: "",
      calendarEvent: { title: "T", description: "D", startsAt: "2030-01-01T00:00:00.000Z" },
      checkpoint,
    },
  ];
  it.each(roundTrips)("round-trips a $kind payload", (payload) => {
    const decoded = decodeEventPayload(encodeEventPayload(payload));
    const member = payload.calendarEvent ? { calendarEvent: withInstants({ ...payload.calendarEvent }) } : {};
    expect(decoded).toEqual({ ...payload, ...member });
  });
});

describe("the sender statement", () => {
  const inRoom = { accountId: "a1", deviceId: "d1", roomId: "r1", keyVersion: 2, clientEventId: "e1", createdAt: "2030-01-01T00:00:00.000Z" };
  const inConversation = { accountId: "a1", deviceId: "d1", conversationId: "c1", clientEventId: "e1", createdAt: "2030-01-01T00:00:00.000Z" };

  it.each([
    ["a room statement", inRoom, true],
    ["a conversation statement", inConversation, true],
    ["a room without its key version", { ...inRoom, keyVersion: undefined }, false],
    ["key version 0", { ...inRoom, keyVersion: 0 }, false],
    ["a fractional key version", { ...inRoom, keyVersion: 1.5 }, false],
    ["both a room and a conversation", { ...inRoom, conversationId: "c1" }, false],
    ["a conversation with a key version", { ...inConversation, keyVersion: 1 }, false],
    ["neither place", { ...inConversation, conversationId: undefined }, false],
    ["an empty account", { ...inRoom, accountId: "" }, false],
    ["no device", { ...inRoom, deviceId: undefined }, false],
    ["a client event id of 129", { ...inRoom, clientEventId: "e".repeat(129) }, false],
    ["a time that is no date", { ...inRoom, createdAt: "yesterday" }, false],
    ["a list", [inRoom], false],
  ])("%s is valid: %s", (_name, value, valid) => {
    expect(isSenderStatement(value)).toBe(valid);
  });

  it("is kept, field by field, from a version-3 record of any kind and from no other version", () => {
    const withExtra = { ...inRoom, displayName: "Owner" };
    expect(decodeEventPayload(v3("message", { text: "hi", sender: withExtra })).sender).toEqual(inRoom);
    expect(decodeEventPayload(v3("edit", { edit: { targetId: "m1", text: "new" }, sender: inConversation })).sender).toEqual(inConversation);
    // A kind this version does not know still shows its whole text, and still names its sender.
    const unknown = v3("sticker", { sticker: "cat", sender: inRoom });
    expect(decodeEventPayload(unknown)).toEqual({ kind: "message", text: unknown, sender: inRoom });
    expect(decodeEventPayload(json({ v: 2, kind: "message", text: "hi", sender: inRoom })).sender).toBeUndefined();
    expect(decodeEventPayload(v3("message", { text: "hi", sender: { ...inRoom, keyVersion: "2" } })).sender).toBeUndefined();
  });

  it("is written last, after the checkpoint, and leaves the timeline members alone", () => {
    const text = encodeEventPayload({ kind: "message", text: "hi", checkpoint, sender: inRoom });
    expect(Object.keys(JSON.parse(text))).toEqual(["v", "kind", "text", "checkpoint", "sender"]);
    expect(payloadFields(decodeEventPayload(text))).toEqual({ kind: "message", plaintext: "hi" });
  });
});

describe("payloadFields and isTimelineKind", () => {
  it("maps text to plaintext and leaves the checkpoint behind", () => {
    const decoded = decodeEventPayload(v3("message", { text: "hi", replyTo: "m1", checkpoint }));
    expect(payloadFields(decoded)).toEqual({ kind: "message", plaintext: "hi", replyTo: "m1" });
  });

  it.each([
    [undefined, true],
    ["message", true],
    ["poll", true],
    ["event", true],
    ["reaction", false],
    ["edit", false],
    ["redaction", false],
    ["pin", false],
    ["poll_vote", false],
  ])("kind %s shown as a row: %s", (kind, shown) => {
    expect(isTimelineKind(kind)).toBe(shown);
  });
});

describe("date-time texts", () => {
  it.each([
    ["2024-02-29T10:00:00.000Z", true],
    ["2024-02-29", true],
    ["2024-01-01T10:00:00+05:30", true],
    ["2024-01-01T10:00:00.123456Z", true],
    ["0000-02-29T00:00:00Z", true],
    ["2023-02-28T10:00:00Z", true],
    ["2023-04-30", true],
    ["2023-04-31", false],
    ["2023-02-29T10:00:00Z", false],
    ["1900-02-29T00:00:00Z", false],
    ["2024-01-01T24:00:00Z", false],
    ["2024-01-01T10:00:00+24:00", false],
    ["March 7, 2024", false],
    ["", false],
  ])("%s readable: %s", (text, readable) => {
    expect(isDateTimeText(text)).toBe(readable);
  });

  it("reads a zone offset as the same instant", () => {
    expect(dateTimeValue("2024-01-01T10:00:00+02:00")).toBe(Date.parse("2024-01-01T08:00:00Z"));
    expect(dateTimeValue("2024-01-01T10:00:00.5-01:30")).toBe(Date.parse("2024-01-01T11:30:00.500Z"));
  });

  // Years below 100 are their own years, not 1900 onwards.
  it.each(["0050-06-01T00:00:00Z", "0099-12-31T23:59:59.999Z", "0001-01-01T00:00:00Z"])("reads %s in its own century", (text) => {
    expect(dateTimeValue(text)).toBe(Date.parse(text));
  });
});
