import { afterEach, describe, expect, it, vi } from "vitest";
import { apiClient } from "./apiClient";
import type { RequestOperation } from "./apiClient";
import { jsonResponse, recordingFetch } from "./apiFakeFetch";
import { MEMBER_LIST_LIMIT, MESSAGE_LIST_LIMIT, readAnswer, SERVICE_LIST_LIMIT, UNREADABLE_ANSWER } from "./serviceAnswers";

type Entry = Record<string, unknown>;

// One valid entry per list the client shows, as the service double sends it.
const VALID: [RequestOperation, Entry][] = [
  ["dens", { id: "d1", name: "Hearth", description: "", iconDataUrl: null, role: "owner", displayName: "Ada", memberCount: 3, joinPolicy: "invite" }],
  [
    "discoverDens",
    { id: "d1", name: "Hearth", description: "", iconDataUrl: null, memberCount: 3, joinPolicy: "open", governed: true, governanceHead: "h", governanceSequence: 4, identityAdmission: "automatic" },
  ],
  [
    "rooms",
    { id: "r1", denId: "d1", name: "general", topic: "", motd: "", category: "", kind: "text", visibility: "open", minimumRole: "member", keyVersion: 1, allowedUserTypeIds: [], position: 0, canAccess: true, rekeyOwnerAccountId: "a1" },
  ],
  ["members", { accountId: "a1", displayName: "Ada", username: "ada", discriminator: "0001", role: "owner", isBot: false, userTypeIds: [], identityGeneration: 1, presence: "online" }],
  ["messages", { id: "m1", senderAccountId: "a1", senderDisplayName: "Ada", senderHandle: "ada#0001", keyVersion: 1, createdAt: "2026-03-01T10:00:00.000Z", receivedAt: "2026-03-01T10:00:00.000Z", nonce: "n", ciphertext: "c" }],
  ["directMessages", { id: "m1", senderAccountId: "a1", senderHandle: "ada#0001", conversationId: "c1", createdAt: "2026-03-01T10:00:00.000Z", receivedAt: "2026-03-01T10:00:00.000Z", nonce: "n", ciphertext: "c" }],
  [
    "directConversations",
    { id: "c1", peerAccountId: "a2", peerUsername: "grace", peerDiscriminator: "0002", status: "accepted", requestDirection: "outgoing", blocked: false, blockedByMe: false, keyOwnerAccountId: "a1" },
  ],
  ["invites", { id: "i1", code: "ABCD-EFGH", uses: 0, maxUses: 25, expiresAt: "2026-03-04T10:00:00.000Z", revokedAt: null }],
  ["audit", { id: "e1", createdAt: "2026-03-01T10:00:00.000Z", action: "den.create", targetType: "den", targetId: "d1" }],
  ["bans", { accountId: "a3", username: "mallory", discriminator: "0003", reason: "spam" }],
  ["bots", { id: "b1", name: "helper", capabilities: ["read_messages"], revokedAt: null }],
  ["listDenUserTypes", { id: "g1", name: "Crew", position: 0, memberCount: 2 }],
  ["memberTimeouts", { accountId: "a3", expiresAt: "2026-03-01T11:00:00.000Z" }],
  [
    "denAdmissionRequests",
    { id: "q1", denId: "d1", accountId: "a4", identityGeneration: 1, displayName: "Eve", governanceStateHash: "g", policyHash: "p", expiresAt: "2026-03-02T10:00:00.000Z" },
  ],
];

// Wrong values a hostile service can put in any member: each breaks the entry it is in.
const WRONG: unknown[] = [undefined, null, 42, { nested: "object" }, ["list"], true];

const NAMED: Record<string, string[]> = {
  dens: ["id", "name", "role", "memberCount", "joinPolicy"],
  discoverDens: ["id", "name", "memberCount", "governed"],
  rooms: ["id", "name", "kind", "visibility", "minimumRole", "keyVersion", "canAccess", "allowedUserTypeIds"],
  members: ["accountId", "displayName", "username", "discriminator", "role", "isBot", "presence"],
  messages: ["id", "senderAccountId", "createdAt", "nonce", "ciphertext"],
  directMessages: ["id", "senderAccountId", "createdAt", "nonce", "ciphertext"],
  directConversations: ["id", "peerUsername", "status", "requestDirection", "blocked"],
  invites: ["id", "code", "uses", "maxUses", "expiresAt"],
  audit: ["id", "createdAt", "action", "targetType", "targetId"],
  bans: ["accountId", "username", "discriminator"],
  bots: ["id", "name", "capabilities"],
  listDenUserTypes: ["id", "name", "position", "memberCount"],
  memberTimeouts: ["accountId", "expiresAt"],
  denAdmissionRequests: ["id", "accountId", "displayName", "expiresAt"],
};

// A wrong value of the member's own kind (another number, another text) may well be valid.
const sameKind = (a: unknown, b: unknown) => typeof a === typeof b && Array.isArray(a) === Array.isArray(b) && (a === null) === (b === null);
const idOf = (entry: Entry) => String(entry.id ?? entry.accountId);
const withId = (entry: Entry, id: string): Entry => ("id" in entry ? { ...entry, id } : { ...entry, accountId: id });

describe("the service reader", () => {
  const cases = VALID.flatMap(([operation, valid]) =>
    NAMED[operation]!.flatMap((member) =>
      WRONG.filter((value) => !sameKind(value, valid[member])).map((value) => ({ operation, valid, member, value })),
    ),
  );

  it.each(cases)("$operation: an entry whose $member is $value is dropped, the entries around it kept", ({ operation, valid, member, value }) => {
    const broken = withId({ ...valid }, "broken");
    if (value === undefined) delete broken[member];
    else broken[member] = value;
    const read = readAnswer(operation, [withId(valid, "first"), broken, withId(valid, "last")]) as Entry[];
    expect(read.map(idOf)).toEqual(["first", "last"]);
  });

  it.each(VALID)("%s keeps a valid entry with the members it does not name", (operation, valid) => {
    const read = readAnswer(operation, [{ ...valid, extra: "kept for the engine" }]) as Entry[];
    expect(read).toEqual([{ ...valid, extra: "kept for the engine" }]);
  });

  it.each(VALID)("%s: an answer that is no list fails the call as unreadable", (operation) => {
    for (const answer of [{ entries: [] }, "[]", null, 7]) {
      expect(() => readAnswer(operation, answer)).toThrow(UNREADABLE_ANSWER);
    }
  });

  it.each(VALID)("%s: an entry listed twice is kept once", (operation, valid) => {
    const read = readAnswer(operation, [withId(valid, "x"), withId(valid, "y"), withId(valid, "x")]) as Entry[];
    expect(read.map(idOf).sort()).toEqual(["x", "y"]);
  });

  it.each([
    ["messages", MESSAGE_LIST_LIMIT, "the newest"],
    ["directMessages", MESSAGE_LIST_LIMIT, "the newest"],
    ["members", MEMBER_LIST_LIMIT, "the first"],
    ["rooms", SERVICE_LIST_LIMIT, "the first"],
    ["audit", SERVICE_LIST_LIMIT, "the first"],
  ] as [RequestOperation, number, string][])("%s of 20,000 entries keeps %i, %s, in order", (operation, limit, which) => {
    const valid = VALID.find(([name]) => name === operation)![1];
    const answer = Array.from({ length: 20_000 }, (_, i) => withId(valid, `e${i}`));
    const read = readAnswer(operation, answer) as Entry[];
    const from = which === "the newest" ? 20_000 - limit : 0;
    expect(read.map(idOf)).toEqual(Array.from({ length: limit }, (_, i) => `e${from + i}`));
  });

  it("reads absent optional texts as empty and absent images as none", () => {
    const room = VALID.find(([name]) => name === "rooms")![1];
    const { topic: _t, motd: _m, category: _c, rekeyOwnerAccountId: _r, ...bare } = room;
    expect(readAnswer("rooms", [{ ...bare, topic: null }])).toEqual([{ ...bare, topic: "", motd: "", category: "", rekeyOwnerAccountId: null }]);
    const den = VALID.find(([name]) => name === "dens")![1];
    const { iconDataUrl: _i, ...noIcon } = den;
    expect(readAnswer("dens", [noIcon])).toEqual([{ ...noIcon, iconDataUrl: null }]);
  });

  it.each([
    ["a negative count", { memberCount: -1 }],
    ["a fractional count", { memberCount: 2.5 }],
    ["a count beyond exact integers", { memberCount: 2 ** 60 }],
    ["a role the client does not know", { role: "emperor" }],
  ])("a Den with %s is dropped", (_name, change) => {
    const den = VALID.find(([name]) => name === "dens")![1];
    expect(readAnswer("dens", [{ ...den, ...change }])).toEqual([]);
  });

  it("reads the notification state's counts entry by entry", () => {
    const state = readAnswer("notificationState", {
      unread: [{ resourceKind: "room", resourceId: "r1", denId: "d1", count: 3 }, { resourceKind: "room", resourceId: "r2", count: "many" }, "junk"],
      roomLevel: "all",
      directLevel: "all",
      denOverrides: [{ scopeId: "d1", level: "none" }, { scopeId: 5 }],
      roomOverrides: [],
    });
    expect(state).toEqual({
      unread: [{ resourceKind: "room", resourceId: "r1", denId: "d1", count: 3 }],
      roomLevel: "all",
      directLevel: "all",
      denOverrides: [{ scopeId: "d1", level: "none" }],
      roomOverrides: [],
    });
    expect(() => readAnswer("notificationState", { unread: "none" })).toThrow(UNREADABLE_ANSWER);
  });

  it("leaves the answers it does not read as they came", () => {
    const evidence = { roomId: "r1", anything: [1, "two"] };
    expect(readAnswer("roomAdmissionEvidence", evidence)).toBe(evidence);
  });
});

describe("the operations answer what the reader kept", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("a room's message list from a hostile service comes back as its newest well-formed 200", async () => {
    const valid = VALID.find(([name]) => name === "messages")![1];
    const answer = [
      ...Array.from({ length: 300 }, (_, i) => withId(valid, `m${i}`)),
      { ...withId(valid, "bad-time"), createdAt: { not: "a text" } },
      { ...withId(valid, "bad-sender"), senderAccountId: null },
    ];
    vi.stubGlobal("fetch", recordingFetch(() => jsonResponse(answer)).fetch);
    const list = await apiClient.messages("token", "r1");
    expect(list.map((m) => m.id)).toEqual(Array.from({ length: 200 }, (_, i) => `m${100 + i}`));
  });
});
