// An action names its target by the id the service gave the target message, and the service
// gives every id. A service that serves two messages under each other's ids would move each
// removal, edit, pin, reaction, reply and thread reply onto the other message: a moderator's
// removal of spam would remove someone else's words, a writer's edit would rewrite another of
// her messages. Each action signs which message it meant, and follows it.
import { admitMember, connectDirect, createTestAccount, createTestDen, serviceDouble, type TestAccount } from "./testing/engineHarness";
import { afterEach, beforeAll, expect, it } from "vitest";
import { apiClient } from "./apiClient";
import type { Room } from "./apiTypes";
import type { EventPayload } from "./eventPayload";
import { loadDirectMessages, loadRoomMessages, sealRoomMessage, sendDirectEvent } from "./messages";
import { aggregateReactions, type TimelineMessage } from "./timeline";
import { followSignedTargets } from "./messageTargets";
import { refreshTransparency } from "./transparency";
import { timelines } from "../session/derivedViews";
import { generateRoomKey, storeRoomKey } from "../security/roomKeys";
import type { DirectConversation } from "./apiTypes";

const faults = serviceDouble.world.messageFaults;
let owner: TestAccount;
let alice: TestAccount;
let bob: TestAccount;
let reader: TestAccount;
let room: Room;
const key = generateRoomKey();

/** Loads the room as the account's client does and answers what it holds. */
async function loaded(account: TestAccount): Promise<TimelineMessage[]> {
  account.session.openRoomIdRef.current = room.id;
  account.session.update({ roomKey: key });
  await loadRoomMessages(account.session, room, key, room.keyVersion);
  return account.session.state().roomMessages;
}

/** The account's client sends one payload, acting on the room as it last loaded it; answers the stored id. */
async function write(account: TestAccount, payload: EventPayload): Promise<string> {
  const checkpoint = (await refreshTransparency(account.session)).checkpoint.payload;
  const { body } = await sealRoomMessage(account.session, room, payload, checkpoint);
  await apiClient.sendMessage(account.token, room.id, body);
  return serviceDouble.world.rooms.get(room.id)!.messages.find((m) => m.ciphertext === body.ciphertext)!.id;
}

const text = (t: string, more: Partial<EventPayload> = {}): EventPayload => ({ kind: "message", text: t, ...more });

beforeAll(async () => {
  [owner, alice, bob, reader] = await Promise.all([
    createTestAccount("owner"),
    createTestAccount("alice"),
    createTestAccount("bob"),
    createTestAccount("reader"),
  ]);
  const made = await createTestDen(owner, "Swapped Ids");
  room = made.room;
  for (const member of [alice, bob, reader]) await admitMember(owner, made.den.id, member);
  await Promise.all([owner, alice, bob, reader].map((a) => storeRoomKey(room.id, key, a.keys.vaultKey, 1, a.vault)));
});

afterEach(() => {
  faults.rename.clear();
});

it("removals, edits, pins, reactions, replies and thread replies follow the message they were signed for when the service swaps ids", async () => {
  const spam = await write(bob, text("buy cheap followers"));
  const meeting = await write(alice, text("the meeting is at 5"));
  const notice = await write(owner, text("read the house rules"));
  const chatter = await write(bob, text("nice weather"));
  await Promise.all([owner, alice, reader].map(loaded));

  await write(owner, { kind: "redaction", text: "", redaction: { targetId: spam } });
  await write(alice, { kind: "edit", text: "", edit: { targetId: meeting, text: "the meeting is at 6" } });
  await write(owner, { kind: "pin", text: "", pin: { targetId: notice, action: "add" } });
  await write(reader, { kind: "reaction", text: "", reaction: { targetId: notice, emoji: "👍", action: "add" } });
  await write(reader, text("agreed", { replyTo: notice }));
  await write(reader, text("in the thread", { replyTo: notice, threadRoot: notice }));

  // The service serves the spam and Alice's message under each other's ids, and the notice
  // and Bob's chatter likewise.
  for (const [a, b] of [[spam, meeting], [notice, chatter]] as const) {
    faults.rename.set(a, b);
    faults.rename.set(b, a);
  }
  const entries = await loaded(reader);
  const { roomTimeline } = timelines(entries, [], reader.accountId);
  const shown = (words: string) => roomTimeline.find((m) => m.senderAccountId !== "" && m.ciphertext === serviceDouble.world.rooms.get(room.id)!.messages.find((s) => s.id === words)!.ciphertext)!;
  const reactions = aggregateReactions(entries, reader.accountId);
  const state = (m: TimelineMessage) => ({
    text: m.plaintext,
    edited: m.editedAt !== undefined,
    pinned: m.pinned,
    reactions: (reactions.get(m.id) ?? []).map((r) => `${r.emoji}${r.count}`),
    replies: roomTimeline.filter((r) => r.replyTo === m.id && !r.threadRoot).length,
    threadReplies: roomTimeline.filter((r) => r.threadRoot === m.id).length,
  });
  const none = { edited: false, pinned: false, reactions: [], replies: 0, threadReplies: 0 };
  expect(state(shown(spam))).toEqual({ ...none, text: "Message removed" });
  expect(state(shown(meeting))).toEqual({ ...none, text: "the meeting is at 6", edited: true });
  expect(state(shown(notice))).toEqual({ ...none, text: "read the house rules", pinned: true, reactions: ["👍1"], replies: 1, threadReplies: 1 });
  expect(state(shown(chatter))).toEqual({ ...none, text: "nice weather" });
});

it("in a direct conversation an edit, a reaction and a reply follow the message they were signed for when the service swaps ids", async () => {
  const directKey = generateRoomKey();
  const { forRequester, forPeer } = await connectDirect(alice, bob);
  const open = async (account: TestAccount, conversation: DirectConversation) => {
    account.session.openDirectIdRef.current = conversation.id;
    account.session.update({ directKey });
    await loadDirectMessages(account.session, conversation, directKey);
    return account.session.state().directMessages;
  };
  for (const [account, conversation] of [[alice, forRequester], [bob, forPeer]] as const) {
    await refreshTransparency(account.session);
    await storeRoomKey(conversation.id, directKey, account.keys.vaultKey, 1, account.vault);
    await open(account, conversation);
  }
  await sendDirectEvent(alice.session, forRequester, text("the door code is 1234"));
  await sendDirectEvent(alice.session, forRequester, text("see you at noon"));
  const [code, noon] = (await open(bob, forPeer)).map((m) => m.id);
  await sendDirectEvent(alice.session, forRequester, { kind: "edit", text: "", edit: { targetId: code!, text: "the door code is 4321" } });
  await sendDirectEvent(bob.session, forPeer, { kind: "reaction", text: "", reaction: { targetId: noon!, emoji: "👍", action: "add" } });
  await sendDirectEvent(bob.session, forPeer, text("noon works", { replyTo: noon! }));

  faults.rename.set(code!, noon!);
  faults.rename.set(noon!, code!);
  const entries = await open(bob, forPeer);
  const { directTimeline } = timelines([], entries, bob.accountId);
  const reactions = aggregateReactions(entries, bob.accountId);
  // Served under each other's ids: each keeps what was done to it.
  const byText = (words: string) => directTimeline.find((m) => m.plaintext === words)!;
  const codeShown = byText("the door code is 4321");
  const noonShown = byText("see you at noon");
  expect([codeShown.id, codeShown.editedAt !== undefined, reactions.get(codeShown.id)]).toEqual([noon, true, undefined]);
  expect([noonShown.id, noonShown.editedAt, reactions.get(noonShown.id)?.map((r) => r.count)]).toEqual([code, undefined, [1]]);
  expect(byText("noon works").replyTo).toBe(noonShown.id);
});

it("each reference kind follows its signed target, stays when it points at nothing served, and is dropped when it would point at another message", () => {
  const ref = (name: string) => ({ accountId: `account-${name}`, deviceId: `device-${name}`, clientEventId: name });
  const row = (id: string, name: string | undefined, members: Partial<TimelineMessage> = {}): TimelineMessage => ({
    id,
    senderAccountId: "someone",
    createdAt: "2030-01-01T00:00:00.000Z",
    plaintext: "",
    kind: "message",
    ...(name ? { signedEvent: ref(name) } : {}),
    ...members,
  });
  // "poll" is served as x and "words" as y: under each other's ids, as a hostile service serves them.
  const listed = [
    row("x", "poll", { kind: "poll", poll: { question: "Lunch?", options: [{ id: "fish", label: "Fish" }, { id: "soup", label: "Soup" }] } }),
    row("y", "words"),
  ];
  const cases: [TimelineMessage, string | undefined, Partial<TimelineMessage> | null][] = [
    [row("a1", "a1", { kind: "poll_vote", pollVote: { pollId: "y", optionId: "fish", action: "add" } }), "poll", { pollVote: { pollId: "x", optionId: "fish", action: "add" } }],
    [row("a2", "a2", { kind: "reaction", reaction: { targetId: "x", emoji: "👍", action: "add" } }), "words", { reaction: { targetId: "y", emoji: "👍", action: "add" } }],
    [row("a3", "a3", { kind: "edit", edit: { targetId: "x", text: "again" } }), "words", { edit: { targetId: "y", text: "again" } }],
    [row("a4", "a4", { kind: "pin", pin: { targetId: "gone", action: "add" } }), "older", { pin: { targetId: "gone", action: "add" } }],
    [row("a5", "a5", { kind: "redaction", redaction: { targetId: "x" } }), "older", null],
    [row("a6", "a6", { kind: "redaction", redaction: { targetId: "x" } }), undefined, null],
    [row("a7", "a7", { replyTo: "x", threadRoot: "x" }), undefined, { replyTo: undefined, threadRoot: undefined }],
    [row("a8", "a8", { replyTo: "y" }), "poll", { replyTo: "x" }],
    // Signed for its thread root only: the message it answers inside the thread is not proven.
    [row("a10", "a10", { threadRoot: "y", replyTo: "x" }), "words", { replyTo: undefined }],
  ];
  // Already pointing at its signed target: kept as the very object, so nothing is drawn again.
  const settled = row("a9", "a9", { kind: "reaction", reaction: { targetId: "x", emoji: "🎉", action: "add" } });
  const entries = [...listed, settled, ...cases.map(([entry]) => entry)];
  const targets = [undefined, undefined, ref("poll"), ...cases.map(([, target]) => (target ? ref(target) : undefined))];
  const followed = followSignedTargets(entries, targets);
  expect(followed.slice(0, 3)).toEqual([...listed, settled]);
  followed.slice(0, 3).forEach((entry, i) => expect(entry).toBe(entries[i]));
  for (const [entry, , expected] of cases) {
    const out = followed.find((m) => m.id === entry.id);
    if (expected === null) expect(out, entry.id).toBeUndefined();
    else expect(out, entry.id).toEqual(JSON.parse(JSON.stringify({ ...entry, ...expected })));
  }
});
