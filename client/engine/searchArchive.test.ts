import { describe, expect, it, vi } from "vitest";
import { dateTimeValue } from "./eventPayload";
import type { TimelineMessage } from "./timeline";
import {
  indexConversation,
  loadSearchArchive,
  parseSearchArchive,
  saveSearchArchive,
  SEARCH_ARCHIVE_KEY,
  SEARCH_ARCHIVE_MAX_ENTRIES,
  searchArchive,
  serializeSearchArchive,
  type ArchiveVault,
  type SearchArchiveEntry,
  type SearchResource,
} from "./searchArchive";

// The real reader, counted: searches must not read the same entry's time again.
vi.mock("./eventPayload", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./eventPayload")>();
  return { ...actual, dateTimeValue: vi.fn(actual.dateTimeValue) };
});

const room: SearchResource = {
  resourceKind: "room",
  resourceId: "room-1",
  resourceName: "general",
  denId: "den-1",
  denName: "Harbour Den",
};
const direct: SearchResource = { resourceKind: "direct", resourceId: "dc-1", resourceName: "bob" };

const at = (minute: number) => new Date(Date.UTC(2024, 0, 1, 0, minute)).toISOString();

function message(id: string, minute: number, extra: Partial<TimelineMessage> = {}): TimelineMessage {
  return {
    id,
    senderAccountId: "acc-ana",
    senderDisplayName: "Ana",
    createdAt: at(minute),
    kind: "message",
    plaintext: `text of ${id}`,
    ...extra,
  };
}

function entry(id: string, minute: number, extra: Partial<SearchArchiveEntry> = {}): SearchArchiveEntry {
  return {
    resourceKind: "room",
    resourceId: "room-9",
    resourceName: "random",
    denId: "den-1",
    denName: "Harbour Den",
    messageId: id,
    senderDisplayName: "Ana",
    plaintext: `text of ${id}`,
    createdAt: at(minute),
    ...extra,
  };
}

describe("indexConversation", () => {
  it("makes one entry per shown message, newest first, with the resource's members", () => {
    const entries = indexConversation([], room, [
      message("m1", 1),
      message("m2", 2, { threadRoot: "m1", senderDisplayName: "Bo" }),
    ]);
    expect(entries).toEqual([
      {
        resourceKind: "room",
        resourceId: "room-1",
        resourceName: "general",
        denId: "den-1",
        denName: "Harbour Den",
        messageId: "m2",
        senderDisplayName: "Bo",
        plaintext: "text of m2",
        createdAt: at(2),
        threadRoot: "m1",
      },
      expect.objectContaining({ messageId: "m1" }),
    ]);
    expect(entries[1]).not.toHaveProperty("threadRoot");
  });

  it.each<[string, Partial<TimelineMessage>]>([
    ["a removed message", { redacted: true, plaintext: "Message removed" }],
    ["a failed one", { failedToDecrypt: true, kind: undefined, plaintext: "Message could not be opened on this device." }],
    ["a poll", { kind: "poll", plaintext: "" }],
    ["a calendar event", { kind: "event", plaintext: "" }],
    ["a reaction", { kind: "reaction", plaintext: "" }],
    ["a message with only an attachment", { plaintext: "" }],
    ["a message of white space", { plaintext: " \n " }],
    ["a message without a sender name", { senderDisplayName: undefined }],
    ["a message with an unreadable time", { createdAt: "yesterday" }],
  ])("leaves out %s", (_name, change) => {
    expect(indexConversation([], room, [message("m1", 1, change)])).toEqual([]);
  });

  it("indexes a message that has no kind", () => {
    expect(indexConversation([], direct, [message("m1", 1, { kind: undefined })])).toHaveLength(1);
  });

  it("hands back the very same list when nothing changed", () => {
    const timeline = [message("m1", 1), message("m2", 2)];
    const first = indexConversation([entry("x", 0)], room, timeline);
    expect(indexConversation(first, room, timeline)).toBe(first);
    expect(indexConversation(first, room, [message("m1", 1), message("m2", 2, { plaintext: "edited" })])).not.toBe(
      first,
    );
  });

  it("replaces every earlier entry of the conversation and keeps other conversations", () => {
    const before = indexConversation([entry("other", 5)], room, [message("old", 1), message("m2", 2)]);
    const after = indexConversation(before, room, [message("m2", 2), message("m3", 3)]);
    expect(after.map((e) => `${e.resourceId}/${e.messageId}`)).toEqual([
      "room-9/other",
      "room-1/m3",
      "room-1/m2",
    ]);
  });

  it("keeps apart a room and a conversation that share an id", () => {
    const sameId: SearchResource = { ...direct, resourceId: "room-1" };
    const entries = indexConversation(indexConversation([], room, [message("r", 1)]), sameId, [message("d", 2)]);
    expect(entries.map((e) => e.resourceKind)).toEqual(["direct", "room"]);
  });

  it("stores the first 4,000 units of a long message", () => {
    const [stored] = indexConversation([], direct, [message("m1", 1, { plaintext: "é".repeat(5000) })]);
    expect(stored?.plaintext).toBe("é".repeat(4000));
  });

  it("orders by instant, not by text, and keeps equal times in their order", () => {
    const entries = indexConversation([], room, [
      message("utc-9", 0, { createdAt: "2024-01-01T09:00:00Z" }),
      message("plus-2", 0, { createdAt: "2024-01-01T10:00:00+02:00" }), // 08:00 UTC
      message("tie-a", 0, { createdAt: "2024-01-01T07:00:00Z" }),
      message("tie-b", 0, { createdAt: "2024-01-01T07:00:00.000Z" }),
    ]);
    expect(entries.map((e) => e.messageId)).toEqual(["utc-9", "plus-2", "tie-a", "tie-b"]);
  });

  it("keeps the newest 2,500 entries and drops the oldest", () => {
    const existing = Array.from({ length: SEARCH_ARCHIVE_MAX_ENTRIES }, (_, i) => entry(`e${i}`, 100 + i));
    const entries = indexConversation(existing, room, [message("oldest", 1), message("newest", 10_000)]);
    expect(entries).toHaveLength(SEARCH_ARCHIVE_MAX_ENTRIES);
    expect(entries[0]?.messageId).toBe("newest");
    expect(entries.some((e) => e.messageId === "oldest")).toBe(false);
    expect(entries.some((e) => e.messageId === "e0")).toBe(false);
    expect(entries.at(-1)?.messageId).toBe("e1");
  });
});

describe("searchArchive", () => {
  const entries = [
    entry("a", 4, { senderDisplayName: "Marguerite", plaintext: "see you at noon" }),
    entry("b", 3, { plaintext: "Ferry timetable", resourceName: "travel" }),
    entry("c", 2, { plaintext: "nothing here", denName: "Lighthouse Keepers" }),
    entry("d", 1, { plaintext: "lunch plans", denId: undefined, denName: undefined, resourceName: "ops" }),
  ];
  it.each([
    ["  MARGUERITE ", ["a"]],
    ["Timetable", ["b"]],
    ["travel", ["b"]],
    ["lighthouse", ["c"]],
    ["lunch", ["d"]],
    ["timetable trav", ["b"]],
    ["plans ops", ["d"]],
    ["ana", ["b", "c", "d"]],
    ["   ", []],
    ["absent", []],
  ])("%j finds %j", (query, want) => {
    expect(searchArchive(entries, query).map((e) => e.messageId)).toEqual(want);
  });

  it("answers newest first and cuts to the limit", () => {
    const many = Array.from({ length: 80 }, (_, i) => entry(`m${i}`, i));
    const shuffled = [...many.slice(40), ...many.slice(0, 40)];
    const found = searchArchive(shuffled, "text");
    expect(found).toHaveLength(50);
    expect(found[0]?.messageId).toBe("m79");
    expect(found[49]?.messageId).toBe("m30");
    expect(searchArchive(many, "text", 3)).toHaveLength(3);
    expect(searchArchive(many, "text", -1)).toEqual([]);
  });

  // Lists made here are known to be newest first, and their search stops at the limit; the
  // answers must be those of a plain list holding the same entries.
  it.each([
    ["text", 50],
    ["text", 3],
    ["of m1", 50],
    ["m7", 1],
    ["absent", 50],
  ])("a stored or indexed list answers %j (limit %i) as a plain copy does", (query, limit) => {
    const shuffled = Array.from({ length: 120 }, (_, i) => entry(`m${(i * 37) % 120}`, (i * 37) % 120));
    const stored = parseSearchArchive(serializeSearchArchive(shuffled));
    const indexed = indexConversation([], room, shuffled.map((e) => message(e.messageId, Number(e.messageId.slice(1)))));
    expect(stored.map((e) => e.messageId)).toEqual(indexed.map((e) => e.messageId));
    expect(stored[0]?.messageId).toBe("m119");
    for (const list of [stored, indexed]) {
      expect(Object.isFrozen(list)).toBe(true);
      const want = searchArchive([...list], query, limit).map((e) => e.messageId);
      expect(searchArchive(list, query, limit).map((e) => e.messageId)).toEqual(want);
      expect(searchArchive(list, query, limit).map((e) => e.messageId)).toEqual(want);
    }
  });

  it("reads each entry's time at most once over many keystrokes", () => {
    const archive = Array.from({ length: 200 }, (_, i) => entry(`k${i}`, 200 - i));
    const reads = vi.mocked(dateTimeValue);
    reads.mockClear();
    const found = ["t", "te", "tex", "text", "text of", "text of k1"].map((q) => searchArchive(archive, q, 500));
    expect(found[3]!.map((e) => e.messageId)).toEqual(archive.map((e) => e.messageId));
    expect(found[5]!.map((e) => e.messageId)).toEqual(archive.filter((e) => e.messageId.startsWith("k1")).map((e) => e.messageId));
    expect(reads.mock.calls.length).toBeLessThanOrEqual(archive.length);
  });
});

describe("archive text form", () => {
  const valid = entry("m1", 1, { threadRoot: "m0" });
  const stored = (entries: unknown[], version: unknown = 1) => JSON.stringify({ version, entries });

  it("round-trips entries", () => {
    const entries = [valid, entry("m2", 0, { resourceKind: "direct", denId: undefined, denName: undefined })];
    expect(parseSearchArchive(serializeSearchArchive(entries))).toEqual(entries);
  });

  it.each([
    ["no text", undefined],
    ["null", null],
    ["text that is not JSON", "{version: 1"],
    ["version 2", stored([valid], 2)],
    ["entries that are not a list", JSON.stringify({ version: 1, entries: { 0: valid } })],
    ["a list at top level", JSON.stringify([valid])],
  ])("reads %s as empty", (_name, text) => {
    expect(parseSearchArchive(text)).toEqual([]);
  });

  const broken: [string, Record<string, unknown>][] = [
    ["an unknown resource kind", { resourceKind: "den" }],
    ["an empty resource id", { resourceId: "" }],
    ["a resource id of 201", { resourceId: "r".repeat(201) }],
    ["a resource name of 301", { resourceName: "n".repeat(301) }],
    ["a null Den id", { denId: null }],
    ["an empty Den id", { denId: "" }],
    ["a Den name of 301", { denName: "n".repeat(301) }],
    ["a missing message id", { messageId: undefined }],
    ["an empty sender name", { senderDisplayName: "" }],
    ["an empty text", { plaintext: "" }],
    ["a text of 4,001", { plaintext: "t".repeat(4001) }],
    ["an unreadable time", { createdAt: "soon" }],
    ["a numeric time", { createdAt: 1704067200000 }],
    ["a thread root of 201", { threadRoot: "t".repeat(201) }],
    ["a null thread root", { threadRoot: null }],
  ];
  it.each(broken)("drops an entry with %s and keeps the rest", (_name, change) => {
    expect(parseSearchArchive(stored([{ ...valid, ...change }, valid]))).toEqual([valid]);
  });

  it("keeps members at their bounds and strips members it does not know", () => {
    const atBounds = entry("m".repeat(200), 1, {
      resourceName: "n".repeat(300),
      senderDisplayName: "s".repeat(300),
      plaintext: "t".repeat(4000),
    });
    expect(parseSearchArchive(stored([{ ...atBounds, html: "<img>" }]))).toEqual([atBounds]);
  });

  it("writes and reads at most 2,500 entries", () => {
    const many = Array.from({ length: SEARCH_ARCHIVE_MAX_ENTRIES + 3 }, (_, i) => entry(`m${i}`, -i));
    expect(JSON.parse(serializeSearchArchive(many)).entries).toHaveLength(SEARCH_ARCHIVE_MAX_ENTRIES);
    expect(parseSearchArchive(stored(many))).toHaveLength(SEARCH_ARCHIVE_MAX_ENTRIES);
  });

  it("saves to and loads from the vault key", async () => {
    const values = new Map<string, string>();
    const vault: ArchiveVault = {
      secureGet: async (key) => values.get(key),
      secureSet: async (key, value) => void values.set(key, value),
    };
    expect(await loadSearchArchive(vault)).toEqual([]);
    await saveSearchArchive([valid], vault);
    expect([...values.keys()]).toEqual([SEARCH_ARCHIVE_KEY]);
    expect(await loadSearchArchive(vault)).toEqual([valid]);
  });
});
