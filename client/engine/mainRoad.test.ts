// The main road, headless: three clients, each with its own vault and engine session, over
// real HTTP to the service double and through the real WebAssembly core. Every step checks
// what the other side sees once it has opened and decrypted it.
import { serviceDouble } from "./testing/serviceDouble";
import { createTestAccount, roomFor, type TestAccount } from "./testing/engineHarness";
import { describe, expect, it } from "vitest";
import { ApiError } from "./api";
import { apiClient } from "./apiClient";
import type { Den, DenMember, DirectConversation, Room } from "./apiTypes";
import { ensureDirectKey, ensureRoomKey } from "./conversationKeys";
import { answerDirectRequest, DIRECT_TEXTS, sendDirectText, startDirectConversation, toggleBlock } from "./direct";
import { ATTACHMENT_SIZE_MAX, type Attachment } from "./eventPayload";
import {
  approveAdmissionRequest,
  createDenAndKeys,
  createInviteForDen,
  enableDenRecovery,
  GOVERNANCE_TEXTS,
  joinDenWithInvite,
  revokeMembership,
} from "./governance";
import {
  addRoomReaction,
  createPoll,
  editRoomMessage,
  loadDirectMessages,
  loadRoomMessages,
  redactRoomMessage,
  sendRoomText,
  sendThreadReply,
  togglePin,
  togglePollVote,
} from "./messages";
import type { Dialogs } from "./messagePayloads";
import { aggregateReactions, applyTimelineState, reduceTimelineEvents, type TimelineMessage } from "./timeline";
import { decryptMessageBody } from "../security/messageCrypto";
import { base64Encode } from "../security/encoding";

const agree = (answer: string | null = null): Dialogs => ({ prompt: async () => answer, confirm: async () => true });

/** What one account's timeline shows of the open room after a fresh load. */
async function roomSeenBy(account: TestAccount, room: Room, members: readonly DenMember[]) {
  const { roomKey } = account.session.state();
  expect(roomKey, `${account.username} holds the room key`).not.toBeNull();
  await loadRoomMessages(account.session, room, roomKey!, room.keyVersion);
  const messages = account.session.state().roomMessages;
  const moderators = new Set(members.filter((m) => m.role !== "member").map((m) => m.accountId));
  const reduction = reduceTimelineEvents(messages, account.accountId, moderators);
  const rows = messages.filter((m) => ["message", "poll", "event"].includes(m.kind ?? "")).map((m) => applyTimelineState(m, reduction));
  return { messages, rows, reactions: aggregateReactions(messages, account.accountId) };
}

function row(rows: readonly TimelineMessage[], text: string): TimelineMessage {
  const found = rows.find((r) => r.plaintext === text);
  expect(found, `a row showing "${text}"`).toBeDefined();
  return found!;
}

async function messageCount(account: TestAccount, room: Room): Promise<number> {
  return (await apiClient.messages(account.token, room.id)).length;
}

async function failure(work: Promise<unknown>): Promise<Error> {
  const error = await work.then(
    () => undefined,
    (e: unknown) => e,
  );
  expect(error, "the call fails").toBeDefined();
  return error instanceof Error ? error : new Error(String(error));
}

/** B (and C) ask with an invite; A approves the listed request; answers the member list. */
async function admit(owner: TestAccount, den: Den, joiner: TestAccount, displayName: string) {
  const invite = await createInviteForDen(owner.session, den.id);
  expect(await joinDenWithInvite(joiner.session, invite.code, displayName)).toEqual({ admissionRequested: true });
  const request = (await apiClient.denAdmissionRequests(owner.token, den.id)).find((r) => r.accountId === joiner.accountId)!;
  expect(request.displayName).toBe(displayName);
  return { invite, request };
}

describe("the main road against the service double", () => {
  it("creates, admits, exchanges, revokes and talks directly, each side seeing what the other sent", async () => {
    const [alice, bob, carol] = await Promise.all([
      createTestAccount("alice"),
      createTestAccount("bob"),
      createTestAccount("carol"),
    ]);

    // A creates the Den: the first room key is kept, shared to A's own device and sealed
    // under the confirmed Recovery Secret.
    const creation = await createDenAndKeys(alice.session, "Harbor", "Alice");
    const { den } = creation;
    await enableDenRecovery(alice.session, creation);
    const envelopes = serviceDouble.world.rooms.get(creation.room.id)!;
    expect([...envelopes.envelopes.keys()]).toEqual([`1:${alice.deviceId}`]);
    expect(envelopes.recoveryEnvelopes.get(1)).toBeDefined();

    // B and C ask to join: the invite alone is answered 409, so each sends an admission request.
    const forBob = await admit(alice, den, bob, "Bob");
    const forCarol = await admit(alice, den, carol, "Carol");
    expect((await apiClient.dens(bob.token)).map((d) => d.id)).not.toContain(den.id);

    // Approving B moves the governance head, so C's request is now stale and nothing is sent.
    await approveAdmissionRequest(alice.session, forBob.request);
    expect((await apiClient.dens(bob.token)).map((d) => d.id)).toContain(den.id);
    const chainBefore = (await apiClient.governanceEvents(alice.token, den.id)).length;
    expect((await failure(approveAdmissionRequest(alice.session, forCarol.request))).message).toBe(GOVERNANCE_TEXTS.staleRequest);
    expect((await apiClient.governanceEvents(alice.token, den.id)).length).toBe(chainBefore);
    expect((await apiClient.dens(carol.token)).map((d) => d.id)).not.toContain(den.id);
    // C resubmits with the same invite and is admitted.
    await joinDenWithInvite(carol.session, forCarol.invite.code, "Carol");
    const carolRequest = (await apiClient.denAdmissionRequests(alice.token, den.id)).find((r) => r.accountId === carol.accountId)!;
    await approveAdmissionRequest(alice.session, carolRequest);
    const members = await apiClient.members(alice.token, den.id);
    expect(members.map((m) => [m.displayName, m.role]).sort()).toEqual([["Alice", "owner"], ["Bob", "member"], ["Carol", "member"]]);

    // The room key reaches B and C: A's open shares it, theirs fetch and open their envelopes.
    const room = await roomFor(alice, den.id, creation.room.id);
    await ensureRoomKey(alice.session, room);
    await Promise.all([bob, carol].map(async (a) => ensureRoomKey(a.session, await roomFor(a, den.id, room.id))));
    for (const account of [alice, bob, carol]) expect(account.session.state().roomKey).toEqual(creation.key);
    expect([...envelopes.envelopes.keys()].sort()).toEqual([alice, bob, carol].map((a) => `1:${a.deviceId}`).sort());

    // A and B exchange messages both ways.
    await sendRoomText(alice.session, room, "  Hello Bob  ", undefined);
    let bobSees = await roomSeenBy(bob, room, members);
    const hello = row(bobSees.rows, "Hello Bob");
    expect(hello.senderAccountId).toBe(alice.accountId);
    expect(hello.failedToDecrypt).toBe(false);

    expect(await sendRoomText(bob.session, room, " ", undefined)).toBe(false);
    await sendRoomText(bob.session, room, "Hello Alice", undefined, hello.id);
    let aliceSees = await roomSeenBy(alice, room, members);
    const reply = row(aliceSees.rows, "Hello Alice");
    expect([reply.senderAccountId, reply.replyTo]).toEqual([bob.accountId, hello.id]);

    await sendThreadReply(alice.session, room, "In the thread", undefined, hello.id);
    await addRoomReaction(bob.session, room, hello.id, "👍");
    await editRoomMessage(bob.session, room, reply, agree("Hello Alice, edited"));
    await sendRoomText(bob.session, room, "A slip", undefined);
    const slip = row((await roomSeenBy(bob, room, members)).rows, "A slip");
    await redactRoomMessage(bob.session, room, slip, agree());
    await togglePin(alice.session, room, hello);
    await createPoll(alice.session, room, "Lunch?", ["Fish", "Soup"]);
    const poll = (await roomSeenBy(alice, room, members)).rows.find((r) => r.kind === "poll")!;
    const [fish, soup] = poll.poll!.options;
    await togglePollVote(bob.session, room, poll, fish!.id, false);
    await togglePollVote(alice.session, room, poll, fish!.id, false);
    await togglePollVote(alice.session, room, poll, soup!.id, false);
    await togglePollVote(alice.session, room, poll, soup!.id, true);

    // An attachment of exactly 4 MiB arrives whole.
    const bytes = new Uint8Array(ATTACHMENT_SIZE_MAX).map((_, i) => (i * 31) & 0xff);
    const attachment: Attachment = {
      name: "chart.bin",
      mime: "application/octet-stream",
      size: bytes.length,
      dataUrl: `data:application/octet-stream;base64,${base64Encode(bytes)}`,
    };
    await sendRoomText(alice.session, room, "", attachment);

    bobSees = await roomSeenBy(bob, room, members);
    expect(bobSees.messages.every((m) => !m.failedToDecrypt)).toBe(true);
    expect(row(bobSees.rows, "In the thread").threadRoot).toBe(hello.id);
    expect(bobSees.reactions.get(hello.id)).toEqual([{ emoji: "👍", count: 1, reactedByMe: true }]);
    const edited = row(bobSees.rows, "Hello Alice, edited");
    expect(edited.editedAt).toBeDefined();
    expect(bobSees.rows.find((r) => r.id === slip.id)).toMatchObject({ redacted: true, plaintext: "Message removed" });
    expect(row(bobSees.rows, "Hello Bob").pinned).toBe(true);
    expect(bobSees.rows.find((r) => r.kind === "poll")!.pollResults).toEqual([
      { id: fish!.id, label: "Fish", votes: 2, votedByMe: true },
      { id: soup!.id, label: "Soup", votes: 0, votedByMe: false },
    ]);
    const file = bobSees.rows.find((r) => r.attachment)!;
    expect([file.senderAccountId, file.plaintext, file.attachment]).toEqual([alice.accountId, "", attachment]);

    // C, still a member, reads the same history.
    const carolRoom = await roomFor(carol, den.id, room.id);
    expect(row((await roomSeenBy(carol, carolRoom, members)).rows, "Hello Alice, edited").senderAccountId).toBe(bob.accountId);

    // A removes C: every room moves to key version 2 in the same request.
    const carolMember = members.find((m) => m.accountId === carol.accountId)!;
    expect(await revokeMembership(alice.session, den, carolMember, false, agree())).toBe("Carol removed.");
    const rebound = await roomFor(alice, den.id, room.id);
    expect(rebound.keyVersion).toBe(2);
    const remaining = await apiClient.members(alice.token, den.id);

    // A send racing the rebinding (B still holds the room at version 1) and a send by the
    // removed member both fail at admission, and nothing is uploaded.
    const countBefore = await messageCount(alice, rebound);
    // The core refuses the version-1 binding evidence: the room is bound at version 2 now.
    expect((await failure(sendRoomText(bob.session, room, "Under the old key", undefined))).message).toBe("invalid_object");
    const carolFailure = await failure(sendRoomText(carol.session, carolRoom, "Still here?", undefined));
    expect([carolFailure instanceof ApiError, (carolFailure as ApiError).status]).toEqual([true, 404]);
    expect(await messageCount(alice, rebound)).toBe(countBefore);

    // A creates the version-2 key and shares it with B only.
    await ensureRoomKey(alice.session, rebound);
    const keyV2 = alice.session.state().roomKey!;
    expect(keyV2).not.toEqual(creation.key);
    await ensureRoomKey(bob.session, await roomFor(bob, den.id, room.id));
    expect(bob.session.state().roomKey).toEqual(keyV2);
    await sendRoomText(alice.session, rebound, "After Carol left", undefined);
    bobSees = await roomSeenBy(bob, rebound, remaining);
    expect(row(bobSees.rows, "After Carol left").keyVersion).toBe(2);
    // Older messages still open with the version-1 key from B's vault.
    expect(row(bobSees.rows, "Hello Bob").failedToDecrypt).toBe(false);

    // C can no longer fetch the room, and its version-1 key does not open the new message.
    expect(await failure(apiClient.messages(carol.token, room.id))).toBeInstanceOf(ApiError);
    expect(await failure(apiClient.keyEnvelope(carol.token, room.id))).toBeInstanceOf(ApiError);
    const newest = (await apiClient.messages(alice.token, room.id)).at(-1)!;
    await expect(decryptMessageBody(room.id, carol.session.state().roomKey!, newest, 2)).rejects.toThrow();
    await expect(decryptMessageBody(room.id, carol.session.state().roomKey!, newest, 1)).rejects.toThrow();

    // A and B talk directly: request, acceptance, both pin, keys, messages both ways.
    const bobMember = remaining.find((m) => m.accountId === bob.accountId)!;
    expect(await startDirectConversation(alice.session, { ...bobMember, accountId: alice.accountId })).toBeUndefined();
    const started = await startDirectConversation(alice.session, bobMember);
    const incoming = (await apiClient.directConversations(bob.token)).find((c) => c.id === started!.id)!;
    expect([incoming.status, incoming.requestDirection]).toEqual(["pending", "incoming"]);
    expect(await answerDirectRequest(bob.session, incoming.id, "accept")).toBe(DIRECT_TEXTS.accepted);
    const listed = async (a: TestAccount): Promise<DirectConversation> =>
      (await apiClient.directConversations(a.token)).find((c) => c.id === started!.id)!;
    const [aliceDirect, bobDirect] = await Promise.all([listed(alice), listed(bob)]);
    await ensureDirectKey(alice.session, aliceDirect);
    await ensureDirectKey(bob.session, bobDirect);
    expect(bob.session.state().directKey).toEqual(alice.session.state().directKey);
    expect(bob.session.state().safetyNumber).toBe(alice.session.state().safetyNumber);

    await sendDirectText(alice.session, aliceDirect, "Just us", undefined);
    await loadDirectMessages(bob.session, bobDirect, bob.session.state().directKey!);
    const direct = bob.session.state().directMessages.at(-1)!;
    expect([direct.plaintext, direct.senderDisplayName, direct.failedToDecrypt]).toEqual(["Just us", "alice", false]);
    await sendDirectText(bob.session, bobDirect, "Indeed", undefined, direct.id);
    await loadDirectMessages(alice.session, aliceDirect, alice.session.state().directKey!);
    const answer = alice.session.state().directMessages.at(-1)!;
    expect([answer.plaintext, answer.replyTo, answer.senderDisplayName]).toEqual(["Indeed", direct.id, "bob"]);

    // A blocks B: B sees the block and its next send is refused, with nothing uploaded.
    expect(await toggleBlock(alice.session, aliceDirect)).toBe(DIRECT_TEXTS.blocked);
    const blocked = await listed(bob);
    expect([blocked.blocked, blocked.blockedByMe]).toEqual([true, false]);
    expect(await failure(sendDirectText(bob.session, bobDirect, "Hello?", undefined))).toBeInstanceOf(ApiError);
    expect((await apiClient.directMessages(alice.token, started!.id)).map((m) => m.id)).toEqual(
      alice.session.state().directMessages.map((m) => m.id),
    );
  }, 120_000);
});
