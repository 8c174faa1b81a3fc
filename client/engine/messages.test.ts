import "./testing/serviceDouble";
import { admitMember, connectDirect, createTestAccount, createTestDen, createTestVault, type TestAccount } from "./testing/engineHarness";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { apiClient } from "./apiClient";
import type { DirectConversation, EncryptedMessage, Room } from "./apiTypes";
import type { ActivityNotices, EngineSession, NoticeScope } from "./engineSession";
import type { EventPayload } from "./eventPayload";
import { requestRoomRekey } from "./governance";
import {
  loadDirectMessages,
  loadRoomMessages,
  MESSAGE_TEXTS,
  notificationCandidate,
  sealRoomMessage,
  sendDirectEvent,
  sendRoomEvent,
  sendRoomText,
} from "./messages";
import type { TimelineMessage } from "./timeline";
import { refreshTransparency, TRANSPARENCY_TEXTS, type Checkpoint } from "./transparency";
import { generateRoomKey, loadRoomKey, storeRoomKey } from "../security/roomKeys";

let owner: TestAccount;
let member: TestAccount;
let room: Room;
let keyV1: Uint8Array<ArrayBuffer>;

const text = (plaintext: string): EventPayload => ({ kind: "message", text: plaintext });

async function keep(account: TestAccount, key: Uint8Array<ArrayBuffer>, keyVersion: number) {
  await storeRoomKey(room.id, key, account.keys.vaultKey, keyVersion, account.vault);
}

async function checkpointOf(account: TestAccount): Promise<Checkpoint> {
  return (await refreshTransparency(account.session)).checkpoint.payload;
}

/**
 * Uploads one room message as `account` without the admission step (the service still
 * checks membership and signature). `session` may seal it under other keys.
 */
async function upload(account: TestAccount, at: Room, payload: EventPayload, session = account.session) {
  const { body } = await sealRoomMessage(session, at, payload, await checkpointOf(account));
  await apiClient.sendMessage(account.token, at.id, body);
}

function openRoom(session: EngineSession, key: Uint8Array<ArrayBuffer>) {
  session.openRoomIdRef.current = room.id;
  session.update({ roomKey: key });
}

function openDirect(session: EngineSession, conversation: DirectConversation, key = generateRoomKey()) {
  session.openDirectIdRef.current = conversation.id;
  session.update({ directKey: key });
  return conversation;
}

async function heldKey(account: TestAccount): Promise<Uint8Array<ArrayBuffer>> {
  return (await loadRoomKey(room.id, account.keys.vaultKey, room.keyVersion, account.vault))!;
}

async function roomCount(): Promise<number> {
  return (await apiClient.messages(owner.token, room.id)).length;
}

beforeAll(async () => {
  [owner, member] = await Promise.all([createTestAccount("keeper"), createTestAccount("sailor")]);
  const created = await createTestDen(owner, "Quay");
  await admitMember(owner, created.den.id, member);
  room = created.room;
  keyV1 = generateRoomKey();
  await Promise.all([keep(owner, keyV1, 1), keep(member, keyV1, 1)]);
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  owner.session.splitViewBlocked.current = false;
});

describe("loading a room", () => {
  it("opens each message under its key version's key and marks what cannot be opened", async () => {
    await upload(owner, room, text("under version 1"));
    // Signed by the owner's device but sealed under a key nobody else holds.
    const stray = createTestVault();
    await storeRoomKey(room.id, generateRoomKey(), owner.keys.vaultKey, 1, stray);
    await upload(owner, room, text("unreadable"), { ...owner.session, vault: stray });
    await requestRoomRekey(owner.session, room);
    room = (await apiClient.rooms(owner.token, room.denId)).find((r) => r.id === room.id)!;
    expect(room.keyVersion).toBe(2);
    const keyV2 = generateRoomKey();
    await keep(owner, keyV2, 2);
    await upload(owner, room, text("under version 2"));

    // The owner holds both versions; the member only the new one, given by the caller.
    const shown = async (account: TestAccount) => {
      openRoom(account.session, keyV2);
      await loadRoomMessages(account.session, room, keyV2, 2);
      return account.session.state().roomMessages.slice(-3).map((m) => [m.plaintext, m.failedToDecrypt, m.keyVersion]);
    };
    expect(await shown(owner)).toEqual([
      ["under version 1", false, 1],
      [MESSAGE_TEXTS.unopenable, true, 1],
      ["under version 2", false, 2],
    ]);
    await member.vault.secureRemove(`moxary.room-key.v1.${room.id}`);
    expect(await shown(member)).toEqual([
      [MESSAGE_TEXTS.unopenable, true, 1],
      [MESSAGE_TEXTS.unopenable, true, 1],
      ["under version 2", false, 2],
    ]);
    await keep(member, keyV1, 1);
    await keep(member, keyV2, 2);
  });

  it("keeps the list of the room now being opened when an older load finishes late", async () => {
    const current = await heldKey(owner);
    owner.session.openRoomIdRef.current = "another-room";
    owner.session.update({ roomMessages: [] });
    await loadRoomMessages(owner.session, room, current, room.keyVersion);
    expect(owner.session.state().roomMessages).toEqual([]);
    expect(owner.session.lastSeenRoomMessage.get(room.id)).toBe((await apiClient.messages(owner.token, room.id)).at(-1)!.id);
  });
});

describe("notifications of a load", () => {
  const entry = (id: string, sender: string, over: Partial<TimelineMessage> = {}): TimelineMessage => ({
    id,
    senderAccountId: sender,
    createdAt: "2026-01-01T00:00:00.000Z",
    plaintext: id,
    kind: "message",
    failedToDecrypt: false,
    ...over,
  });

  it.each([
    ["nothing seen yet (first load)", [entry("a", "peer")], undefined, undefined],
    ["newest shown entry after the seen one", [entry("a", "peer"), entry("b", "peer"), entry("c", "peer")], "a", "c"],
    ["own entries are skipped", [entry("a", "peer"), entry("b", "peer"), entry("c", "me")], "a", "b"],
    ["failed and non-row entries are skipped", [entry("a", "peer"), entry("b", "peer", { failedToDecrypt: true }), entry("c", "peer", { kind: "reaction" })], "a", undefined],
    ["a seen id no longer listed counts as before the first", [entry("x", "peer"), entry("y", "me")], "gone", "x"],
    ["nothing new", [entry("a", "peer")], "a", undefined],
  ])("%s", (_name, entries, lastSeen, want) => {
    expect(notificationCandidate(entries, lastSeen, "me")?.id).toBe(want);
  });

  function recording(level: string): { notices: ActivityNotices; raised: [NoticeScope, string, string][] } {
    const raised: [NoticeScope, string, string][] = [];
    return {
      raised,
      notices: {
        levelFor: () => level,
        mentions: (t, username) => t.toLowerCase().includes(`@${username}`),
        notify: (scope, id, e) => raised.push([scope, id, e.plaintext]),
      },
    };
  }

  it.each([
    ["all", "plain news", 1],
    ["mentions", "plain news", 0],
    ["mentions", "news for @sailor", 1],
    ["none", "news for @sailor", 0],
  ])("a room at level %s and the text %j raises %d", async (level, body, count) => {
    const { notices, raised } = recording(level);
    const session: EngineSession = { ...member.session, notices, lastSeenRoomMessage: new Map() };
    const key = await heldKey(member);
    await loadRoomMessages(session, room, key, room.keyVersion);
    await upload(owner, room, text(body));
    await loadRoomMessages(session, room, key, room.keyVersion);
    expect(raised.map(([, , t]) => t)).toEqual(count ? [body] : []);
  });

  it("a direct conversation notifies only at level all, and names both sides", async () => {
    const { forRequester, forPeer } = await connectDirect(owner, member);
    const directKey = generateRoomKey();
    await Promise.all([refreshTransparency(owner.session), refreshTransparency(member.session)]);
    openDirect(owner.session, forRequester, directKey);
    const sendFromOwner = (t: string) => sendDirectEvent(owner.session, forRequester, text(t));
    for (const [level, body, count] of [["mentions", "hi @sailor", 0], ["all", "hi again", 1]] as const) {
      const { notices, raised } = recording(level);
      const session: EngineSession = { ...member.session, notices, lastSeenDirectMessage: new Map() };
      session.openDirectIdRef.current = forPeer.id;
      await loadDirectMessages(session, forPeer, directKey);
      await sendFromOwner(body);
      await loadDirectMessages(session, forPeer, directKey);
      expect(raised.length).toBe(count);
    }
    await sendDirectEvent(member.session, openDirect(member.session, forPeer, directKey), text("hello back"));
    const names = member.session.state().directMessages.map((m) => [m.plaintext, m.senderDisplayName]);
    expect(names.slice(-2)).toEqual([["hi again", "keeper"], ["hello back", "sailor"]]);
  });
});

describe("sending refuses before anything is encrypted or uploaded", () => {
  it("sends nothing for white space without an attachment", async () => {
    const before = await roomCount();
    expect(await sendRoomText(owner.session, room, "  \n ", undefined)).toBe(false);
    expect(await roomCount()).toBe(before);
  });

  it.each([
    [
      "the split-view block",
      () => {
        owner.session.splitViewBlocked.current = true;
      },
      TRANSPARENCY_TEXTS.splitView,
    ],
    [
      "an unreachable transparency service",
      () => {
        const fetch = globalThis.fetch;
        vi.stubGlobal("fetch", (input: RequestInfo | URL, init?: RequestInit) =>
          String(input).includes("/transparency/") ? Promise.reject(new TypeError("fetch failed")) : fetch(input, init),
        );
      },
      undefined,
    ],
  ])("%s", async (_name, arrange, message) => {
    openRoom(owner.session, await heldKey(owner));
    const before = await roomCount();
    arrange();
    const encrypt = vi.spyOn(crypto.subtle, "encrypt");
    const failure = await sendRoomEvent(owner.session, room, text("must not leave")).then(
      () => undefined,
      (e: unknown) => e as Error,
    );
    expect(failure).toBeDefined();
    if (message) expect(failure!.message).toBe(message);
    expect(encrypt).not.toHaveBeenCalled();
    vi.unstubAllGlobals();
    expect(await roomCount()).toBe(before);
  });

  it("a direct send without a pinned checkpoint fails with the delayed text", async () => {
    const stranger = await createTestAccount("stranger");
    const { forRequester } = await connectDirect(stranger, owner);
    const failure = await sendDirectEvent(stranger.session, openDirect(stranger.session, forRequester), text("x")).catch((e: Error) => e);
    expect((failure as Error).message).toBe(TRANSPARENCY_TEXTS.delayed);
    expect(await apiClient.directMessages(owner.token, forRequester.id)).toEqual([] as EncryptedMessage[]);
  });
});

describe("loads answering out of order", () => {
  /**
   * Holds the first answer to the scope's message list until `release`: a load that asked
   * first answers last, after a message was written and another load stored it.
   */
  function holdFirstList(scopeId: string) {
    const network = globalThis.fetch;
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    let answered = 0;
    vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = new URL(input instanceof Request ? input.url : String(input));
      const answer = await network(input, init);
      if ((init?.method ?? "GET") === "GET" && url.pathname.endsWith(`/${scopeId}/messages`) && ++answered === 1) await held;
      return answer;
    });
    return { release, firstAnswered: () => answered >= 1 };
  }

  const scopes = {
    room: async () => {
      const key = await heldKey(owner);
      openRoom(owner.session, key);
      return {
        id: room.id,
        load: () => loadRoomMessages(owner.session, room, key, room.keyVersion),
        write: (t: string) => upload(owner, room, text(t)),
        shown: () => owner.session.state().roomMessages.map((m) => m.plaintext),
        lastSeen: () => owner.session.lastSeenRoomMessage.get(room.id),
        openId: owner.session.openRoomIdRef,
        clear: () => owner.session.update({ roomMessages: [] }),
      };
    },
    "direct conversation": async () => {
      const drifter = await createTestAccount("drifter");
      const { forRequester, forPeer } = await connectDirect(drifter, owner);
      const key = generateRoomKey();
      await Promise.all([refreshTransparency(owner.session), refreshTransparency(drifter.session)]);
      openDirect(drifter.session, forRequester, key);
      openDirect(owner.session, forPeer, key);
      await sendDirectEvent(drifter.session, forRequester, text("opening words"));
      return {
        id: forPeer.id,
        load: () => loadDirectMessages(owner.session, forPeer, key),
        write: (t: string) => sendDirectEvent(drifter.session, forRequester, text(t)),
        shown: () => owner.session.state().directMessages.map((m) => m.plaintext),
        lastSeen: () => owner.session.lastSeenDirectMessage.get(forPeer.id),
        openId: owner.session.openDirectIdRef,
        clear: () => owner.session.update({ directMessages: [] }),
      };
    },
  };

  it.each(Object.keys(scopes) as (keyof typeof scopes)[])("an answer equal to the last is not read, opened or stored again; a new message shows at once (%s)", async (name) => {
    const scope = await scopes[name]();
    // The first load proves the writer's device; the second judges every message under that proof.
    await scope.load();
    await scope.load();
    const shownList = name === "room" ? () => owner.session.state().roomMessages : () => owner.session.state().directMessages;
    const before = shownList();
    const lastId = before.at(-1)!.id;
    const parse = vi.spyOn(JSON, "parse");
    const decrypt = vi.spyOn(crypto.subtle, "decrypt");
    try {
      for (let i = 0; i < 3; i++) await scope.load();
      expect(parse.mock.calls.filter(([t]) => typeof t === "string" && t.includes(lastId))).toEqual([]);
      expect(decrypt).not.toHaveBeenCalled();
      expect(shownList()).toBe(before);
    } finally {
      parse.mockRestore();
      decrypt.mockRestore();
    }
    await scope.write(`news ${name}`);
    await scope.load();
    expect(scope.shown().at(-1)).toBe(`news ${name}`);
  });

  it.each(Object.keys(scopes) as (keyof typeof scopes)[])("a load finishing once another one is open shows nothing, and marks what it saw as seen (%s)", async (name) => {
    const scope = await scopes[name]();
    await scope.load();
    const seen = scope.lastSeen();
    const word = `written while away ${name}`;
    await scope.write(word);
    scope.openId.current = "opened-since";
    scope.clear();
    await scope.load();
    expect(scope.shown()).toEqual([]);
    const seenAway = scope.lastSeen();
    expect(seenAway).not.toBe(seen);
    scope.openId.current = scope.id;
    await scope.load();
    expect(scope.shown().at(-1)).toBe(word);
    expect(owner.session.state()[name === "room" ? "roomMessages" : "directMessages"].at(-1)!.id).toBe(seenAway);
  });

  it.each(Object.keys(scopes) as (keyof typeof scopes)[])("an older answer arriving last leaves the newer list and its last seen message (%s)", async (name) => {
    const scope = await scopes[name]();
    await scope.load();
    const hold = holdFirstList(scope.id);
    const late = scope.load();
    await vi.waitFor(() => expect(hold.firstAnswered()).toBe(true));
    const word = `written meanwhile ${name}`;
    await scope.write(word);
    await scope.load();
    expect(scope.shown().at(-1)).toBe(word);
    const seen = scope.lastSeen();
    hold.release();
    await late;
    expect(scope.shown().at(-1)).toBe(word);
    // The older answer does not move the notification mark back (the newer message would notify again).
    expect(scope.lastSeen()).toBe(seen);
  });
});
