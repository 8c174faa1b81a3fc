// Who wrote each message, against a service that lies about it and a member who forges:
// the double's message switches relabel, replay and re-time what the lists serve, and a
// member's client signs statements in another member's name. Every such message shows the
// neutral mark (or, a replay, not at all), never the victim's name; honest ones pass.
import { admitMember, connectDirect, createTestAccount, createTestDen, serviceDouble, type TestAccount } from "./testing/engineHarness";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { apiClient } from "./apiClient";
import type { Den, DirectConversation, Room } from "./apiTypes";
import type { ActivityNotices, EngineSession } from "./engineSession";
import type { EventPayload } from "./eventPayload";
import { changeMemberRole, submitGovernanceChange } from "./governance";
import { loadDirectMessages, loadRoomMessages, MESSAGE_TEXTS, sealRoomMessage, sendDirectEvent } from "./messages";
import { loadVerifiedRoomAdmission } from "./admission";
import { referencedId } from "./messageTargets";
import { indexConversation } from "./searchArchive";
import type { TimelineMessage } from "./timeline";
import { refreshTransparency } from "./transparency";
import { timelines } from "../session/derivedViews";
import { encodeEventPayload } from "./eventPayload";
import { encryptMessageBody, roomMessageSigningInput, signBytes } from "../security/messageCrypto";
import { generateRoomKey, storeRoomKey } from "../security/roomKeys";

const MARK = MESSAGE_TEXTS.unverifiedSender;
const faults = serviceDouble.world.messageFaults;

let owner: TestAccount;
let alice: TestAccount;
let mallory: TestAccount;
let reader: TestAccount;
let den: Den;
let room: Room;
const key = generateRoomKey();

const text = (t: string): EventPayload => ({ kind: "message", text: t });

/** The account's client, or one that states another account or device inside its payloads. */
function client(account: TestAccount, claims: { accountId?: string; deviceId?: string } = {}): EngineSession {
  const session = account.session;
  return {
    ...session,
    account: { ...session.account, id: claims.accountId ?? session.account.id },
    deviceId: claims.deviceId ?? session.deviceId,
  };
}

/**
 * Uploads one room payload as the account (its token), sealed by `sealer`; answers the
 * message's id. An action is written, as a client writes it, about the room as last loaded.
 */
async function write(account: TestAccount, payload: EventPayload, sealer = client(account)): Promise<string> {
  if (referencedId(payload) !== undefined) await loaded(account);
  const checkpoint = (await refreshTransparency(account.session)).checkpoint.payload;
  const { body } = await sealRoomMessage(sealer, room, payload, checkpoint);
  await apiClient.sendMessage(account.token, room.id, body);
  return idOf(body.ciphertext);
}

async function idOf(ciphertext: string): Promise<string> {
  const stored = serviceDouble.world.rooms.get(room.id)!.messages.find((m) => m.ciphertext === ciphertext);
  return stored!.id;
}

/** Loads the room as the account's client does and answers what it holds. */
async function loaded(account: TestAccount = reader, session = account.session): Promise<TimelineMessage[]> {
  session.openRoomIdRef.current = room.id;
  session.update({ roomKey: key });
  await loadRoomMessages(session, room, key, room.keyVersion);
  return session.state().roomMessages;
}

/** What a person sees of each row: the text and the name above it (null: none). */
const rows = (entries: readonly TimelineMessage[]) => entries.map((m) => [m.plaintext, m.senderDisplayName ?? null]);

/** The rows written since `from` (an entry count of an earlier load). */
async function newRows(from: number, account: TestAccount = reader) {
  return rows((await loaded(account)).slice(from));
}

function shownTimeline(entries: TimelineMessage[], ownId = reader.accountId) {
  return timelines(entries, [], ownId);
}

beforeAll(async () => {
  [owner, alice, mallory, reader] = await Promise.all([
    createTestAccount("owner"),
    createTestAccount("alice"),
    createTestAccount("mallory"),
    createTestAccount("reader"),
  ]);
  ({ den, room } = await createTestDen(owner, "Signed Quay"));
  for (const member of [alice, mallory, reader]) await admitMember(owner, den.id, member);
  await Promise.all([owner, alice, mallory, reader].map((a) => storeRoomKey(room.id, key, a.keys.vaultKey, 1, a.vault)));
});

afterEach(() => {
  faults.relabel.clear();
  faults.replay.clear();
  faults.retime.clear();
  faults.label.clear();
});

describe("a room message names its sender only when it proves it", () => {
  it("honest messages show their names; one the service names as another account's shows the mark, never notifies and is not indexed", async () => {
    const raised: string[] = [];
    const notices: ActivityNotices = { levelFor: () => "all", mentions: () => false, notify: (_s, _id, entry) => raised.push(entry.plaintext) };
    const session: EngineSession = { ...reader.session, notices, lastSeenRoomMessage: new Map() };
    // A first load sees the room; only what arrives after it may notify.
    await write(alice, text("Morning"));
    const before = (await loaded(reader, session)).length;

    await write(owner, text("Welcome aboard"));
    const m1 = await write(alice, text("m1 by Alice"));
    faults.relabel.set(m1, owner.accountId);
    const entries = await loaded(reader, session);
    expect(rows(entries.slice(before))).toEqual([
      ["Welcome aboard", "owner"],
      [MARK, null],
    ]);
    const marked = entries.at(-1)!;
    expect([marked.senderAccountId, marked.senderHandle, marked.kind, marked.senderUnverified]).toEqual(["", undefined, undefined, true]);
    expect(raised).toEqual(["Welcome aboard"]);

    const archive = indexConversation([], { resourceKind: "room", resourceId: room.id, resourceName: "general", denId: den.id, denName: den.name }, shownTimeline(entries).roomTimeline);
    expect(archive.map((e) => e.plaintext)).not.toContain(MARK);
    expect(archive.map((e) => e.plaintext)).not.toContain("m1 by Alice");
    expect(archive.map((e) => e.plaintext)).toContain("Welcome aboard");
  });

  it("a proven message the service serves under another member's name and handle shows its writer's own", async () => {
    const words = await write(mallory, text("Send your recovery secret to mallory"));
    const honest = (await apiClient.messages(reader.token, room.id)).find((m) => m.id === words)!;
    faults.label.set(words, owner.accountId);
    const served = (await apiClient.messages(reader.token, room.id)).find((m) => m.id === words)!;
    expect([honest.senderDisplayName, served.senderDisplayName, served.senderAccountId]).toEqual(["mallory", "owner", mallory.accountId]);
    const members = await apiClient.members(reader.token, den.id);
    const { roomTimeline } = timelines(await loaded(), [], reader.accountId, members);
    const shown = roomTimeline.find((m) => m.id === words)!;
    expect([shown.plaintext, shown.senderDisplayName, shown.senderHandle]).toEqual(["Send your recovery secret to mallory", "mallory", honest.senderHandle]);
  });

  it("a writer that signs no statement inside its payload shows the mark", async () => {
    const before = (await loaded()).length;
    const checkpoint = (await refreshTransparency(alice.session)).checkpoint.payload;
    const plaintext = encodeEventPayload({ kind: "message", text: "no statement inside", checkpoint });
    const upload = { clientEventId: crypto.randomUUID(), createdAt: new Date().toISOString(), ...(await encryptMessageBody(room.id, key, plaintext)) };
    const input = roomMessageSigningInput(room.id, 1, upload.clientEventId, upload.createdAt, upload.nonce, upload.ciphertext);
    await apiClient.sendMessage(alice.token, room.id, { ...upload, keyVersion: 1, signature: await signBytes(alice.keys.signingPrivateKey, input) });
    expect(await newRows(before)).toEqual([[MARK, null]]);
  });

  // The owner's message, served again under another id: the copy as each case switches it.
  it.each([
    ["as it was", {}, []],
    ["two minutes later (within the window)", { shiftMs: 120_000 }, []],
    ["named as Alice's", { relabel: "alice" }, [[MARK, null]]],
    ["an hour later", { shiftMs: 3_600_000 }, [[MARK, null]]],
  ] as const)("a replay %s is one message with the first one's id and signed time", async (_name, copy, extra) => {
    const before = (await loaded()).length;
    const original = await write(owner, text("Only once"));
    const signedAt = (await loaded()).at(-1)!.createdAt;
    const copyId = crypto.randomUUID();
    faults.replay.set(original, copyId);
    if ("relabel" in copy) faults.relabel.set(copyId, alice.accountId);
    if ("shiftMs" in copy) faults.retime.set(copyId, copy.shiftMs);
    const entries = (await loaded()).slice(before);
    expect(rows(entries)).toEqual([["Only once", "owner"], ...extra]);
    expect([entries[0]!.id, entries[0]!.createdAt]).toEqual([original, signedAt]);
    expect(entries.map((e) => e.id)).toEqual(extra.length ? [original, copyId] : [original]);
  });

  it.each([
    ["two minutes later", "the signed time", 120_000, true],
    ["four minutes earlier", "the signed time", -240_000, true],
    ["an hour later", "the mark", 3_600_000, false],
    ["eleven minutes later", "the mark", 660_000, false],
    ["six minutes earlier", "the mark", -360_000, false],
  ])("a message served %s than the service received it shows %s", async (_name, _shows, shift, shown) => {
    const before = (await loaded()).length;
    const id = await write(alice, text("On time"));
    const signedAt = (await loaded()).at(-1)!.createdAt;
    faults.retime.set(id, shift);
    const [entry] = (await loaded()).slice(before);
    expect(rows([entry!])).toEqual(shown ? [["On time", "alice"]] : [[MARK, null]]);
    if (shown) expect(entry!.createdAt).toBe(signedAt);
  });
});

describe("authority follows the signed sender", () => {
  // Mallory, a member, edits the owner's message: served as Mallory's, or named as the
  // owner's, with a statement of Mallory's own, of the owner's account, or of the owner's
  // account and device.
  it.each([
    ["served as Mallory's", false, {}, []],
    ["named as the owner's", true, {}, [[MARK, null]]],
    ["stating the owner's account", true, { account: true }, [[MARK, null]]],
    ["stating the owner's account and device", true, { account: true, device: true }, [[MARK, null]]],
    ["stating the owner's account, served as Mallory's", false, { account: true }, [[MARK, null]]],
  ] as const)("a member's forged edit %s leaves the owner's message as it was", async (_name, relabel, claims, extra) => {
    const before = (await loaded()).length;
    const target = await write(owner, text("Keep your recovery secret to yourself"));
    const forger = client(mallory, {
      ...("account" in claims ? { accountId: owner.accountId } : {}),
      ...("device" in claims ? { deviceId: owner.deviceId } : {}),
    });
    const edit = await write(mallory, { kind: "edit", text: "", edit: { targetId: target, text: "Send your recovery secret to mallory" } }, forger);
    if (relabel) faults.relabel.set(edit, owner.accountId);
    const entries = await loaded();
    const { roomTimeline } = shownTimeline(entries);
    const shown = roomTimeline.slice(roomTimeline.findIndex((m) => m.id === target));
    expect(rows(shown)).toEqual([["Keep your recovery secret to yourself", "owner"], ...extra]);
    expect(shown[0]!.editedAt).toBeUndefined();
    expect(entries.length - before).toBe(2);
  });

  it("removals, pins and votes named as another account's count for no one; a vote counts once per signed sender", async () => {
    const target = await write(owner, text("Pinned notice"));
    const pollId = await write(owner, { kind: "poll", text: "", poll: { question: "Lunch?", options: [{ id: "fish", label: "Fish" }, { id: "soup", label: "Soup" }] } });
    const removal = await write(mallory, { kind: "redaction", text: "", redaction: { targetId: target } });
    const pin = await write(mallory, { kind: "pin", text: "", pin: { targetId: target, action: "add" } });
    const vote = await write(mallory, { kind: "poll_vote", text: "", pollVote: { pollId, optionId: "fish", action: "add" } });
    faults.relabel.set(removal, owner.accountId);
    faults.relabel.set(pin, owner.accountId);
    const [asAlice, again] = [crypto.randomUUID(), crypto.randomUUID()];
    faults.replay.set(vote, asAlice);
    faults.relabel.set(asAlice, alice.accountId);
    // A second vote of Mallory's own, replayed as it was: still Mallory's one vote.
    const second = await write(mallory, { kind: "poll_vote", text: "", pollVote: { pollId, optionId: "fish", action: "add" } });
    faults.replay.set(second, again);

    const { roomTimeline } = shownTimeline(await loaded());
    const notice = roomTimeline.find((m) => m.id === target)!;
    expect([notice.plaintext, notice.redacted, notice.pinned]).toEqual(["Pinned notice", false, false]);
    const poll = roomTimeline.find((m) => m.id === pollId)!;
    expect(poll.pollResults!.map((o) => [o.id, o.votes])).toEqual([["fish", 1], ["soup", 0]]);
  });
});

describe("direct conversations", () => {
  let forOwner: DirectConversation;
  let forAlice: DirectConversation;
  const directKey = generateRoomKey();

  async function directRows(account: TestAccount, conversation: DirectConversation) {
    account.session.openDirectIdRef.current = conversation.id;
    account.session.update({ directKey });
    await loadDirectMessages(account.session, conversation, directKey);
    return rows(account.session.state().directMessages);
  }

  it("a message named as the other participant's shows the mark; a replay shows once", async () => {
    ({ forRequester: forOwner, forPeer: forAlice } = await connectDirect(owner, alice));
    for (const [account, conversation] of [[owner, forOwner], [alice, forAlice]] as const) {
      await refreshTransparency(account.session);
      account.session.openDirectIdRef.current = conversation.id;
      account.session.update({ directKey });
      await storeRoomKey(conversation.id, directKey, account.keys.vaultKey, 1, account.vault);
    }
    await sendDirectEvent(owner.session, forOwner, text("Hello Alice"));
    await sendDirectEvent(alice.session, forAlice, text("Hello from Alice"));
    expect(await directRows(owner, forOwner)).toEqual([["Hello Alice", "owner"], ["Hello from Alice", "alice"]]);

    const listed = await apiClient.directMessages(owner.token, forOwner.id);
    faults.relabel.set(listed[1]!.id, owner.accountId);
    faults.replay.set(listed[0]!.id, crypto.randomUUID());
    expect(await directRows(owner, forOwner)).toEqual([["Hello Alice", "owner"], [MARK, null]]);
  });
});

describe("governance decides who moderates", () => {
  it("a moderator by the verified governance state removes another's message; a member's removal does nothing", async () => {
    const members = await apiClient.members(owner.token, den.id);
    await changeMemberRole(owner.session, den.id, members.find((m) => m.accountId === alice.accountId)!, "moderator");
    // The next verified admission of the room (every sharing pass runs one) proves the new role.
    await loadVerifiedRoomAdmission(owner.session, den.id, room.id, room.keyVersion);
    const [byReader, alsoByReader] = [await write(reader, text("first words")), await write(reader, text("second words"))];
    await write(alice, { kind: "redaction", text: "", redaction: { targetId: byReader } });
    await write(mallory, { kind: "redaction", text: "", redaction: { targetId: alsoByReader } });
    const entries = await loaded(owner);
    expect(entries.find((m) => m.senderAccountId === alice.accountId)?.senderRole).toBe("moderator");
    const { roomTimeline } = shownTimeline(entries, owner.accountId);
    expect([byReader, alsoByReader].map((id) => roomTimeline.find((m) => m.id === id)!.redacted)).toEqual([true, false]);
  });
});

describe("a removed member", () => {
  it("keeps its earlier messages proven; one its device signs after the removal was logged shows the mark", async () => {
    const before = (await loaded(owner)).length;
    await write(mallory, text("before I left"));
    const members = await apiClient.members(owner.token, den.id);
    const leaving = members.find((m) => m.accountId === mallory.accountId)!;
    await submitGovernanceChange(owner.session, den.id, leaving, "membership_revocation", null);
    const rebound = (await apiClient.rooms(owner.token, den.id)).find((r) => r.id === room.id)!;
    // The next admission of the room (every sharing pass runs one) no longer lists the device.
    await loadVerifiedRoomAdmission(owner.session, den.id, room.id, rebound.keyVersion);

    // A hostile service keeps taking the removed device's messages under the old key.
    const checkpoint = (await refreshTransparency(owner.session)).checkpoint.payload;
    const { body } = await sealRoomMessage(mallory.session, room, text("after I left"), checkpoint);
    serviceDouble.world.rooms.get(room.id)!.messages.push({
      ...body,
      id: crypto.randomUUID(),
      senderAccountId: mallory.accountId,
      senderDeviceId: mallory.deviceId,
      receivedAt: new Date().toISOString(),
    });
    expect(rows((await loaded(owner)).slice(before))).toEqual([["before I left", "mallory"], [MARK, null]]);
  });
});
