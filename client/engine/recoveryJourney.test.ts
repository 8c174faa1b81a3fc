// A member loses every device and recovers the account (assisted recovery: a new identity key of
// the next generation, the recovery signed by it). The Den must stay usable: its rooms are
// refused to everyone while the recovered identity is not admitted (nobody may share a room key
// with a device whose identity the Den has not accepted), the member asks again, an owner
// approves the generation change, and then the rooms work for everyone again. The private
// conversation bound to the old identity stays refused; a new one is established and accepted.
// Three clients, each with its own vault, over real HTTP to the double, through the real core.
import "./testing/serviceDouble";
import { createTestAccount, recoverTestAccount, roomFor, type TestAccount } from "./testing/engineHarness";
import { describe, expect, it } from "vitest";
import { apiClient } from "./apiClient";
import type { DirectConversation, Room } from "./apiTypes";
import { loadVerifiedDirectAdmission, loadVerifiedRoomAdmission } from "./admission";
import { ensureDirectKey, ensureRoomKey } from "./conversationKeys";
import { answerDirectRequest, bindsCurrentIdentities, sendDirectText, startDirectConversation } from "./direct";
import { approveAdmissionRequest, createDenAndKeys, createInviteForDen, joinDenWithInvite } from "./governance";
import { loadDirectMessages, loadRoomMessages, sendRoomText } from "./messages";

/** The owner's invite, the account's request and the owner's approval of it. */
async function admit(owner: TestAccount, denId: string, joiner: TestAccount, displayName: string) {
  const invite = await createInviteForDen(owner.session, denId);
  expect(await joinDenWithInvite(joiner.session, invite.code, displayName)).toEqual({ admissionRequested: true });
  const request = (await apiClient.denAdmissionRequests(owner.token, denId)).find((r) => r.accountId === joiner.accountId)!;
  await approveAdmissionRequest(owner.session, request);
  return request;
}

/** The texts of the room as the account reads it after a fresh load under the key it opened. */
async function roomTexts(account: TestAccount, denId: string, roomId: string): Promise<string[]> {
  const room: Room = await roomFor(account, denId, roomId);
  await ensureRoomKey(account.session, room);
  const key = account.session.state().roomKey;
  expect(key, `${account.username} holds the room key`).not.toBeNull();
  await loadRoomMessages(account.session, room, key!, room.keyVersion);
  return account.session.state().roomMessages.filter((m) => !m.failedToDecrypt).map((m) => m.plaintext);
}

async function directTexts(account: TestAccount, conversationId: string): Promise<string[]> {
  const conversation: DirectConversation = (await apiClient.directConversations(account.token)).find((c) => c.id === conversationId)!;
  await ensureDirectKey(account.session, conversation);
  const key = account.session.state().directKey;
  expect(key, `${account.username} holds the conversation key`).not.toBeNull();
  await loadDirectMessages(account.session, conversation, key!);
  return account.session.state().directMessages.map((m) => m.plaintext);
}

async function refusal(work: Promise<unknown>): Promise<unknown> {
  return work.then(
    () => "admitted",
    (failure: unknown) => failure,
  );
}

describe("a member's assisted recovery", () => {
  it("leaves the Den usable: refused until the new identity is approved, then rooms for everyone and a new private conversation", async () => {
    const [alice, bob, carol] = await Promise.all([createTestAccount("alice"), createTestAccount("bob"), createTestAccount("carol")]);
    const creation = await createDenAndKeys(alice.session, "Harbor", "Alice");
    const { den } = creation;
    const roomId = creation.room.id;
    await admit(alice, den.id, bob, "Bob");
    await admit(alice, den.id, carol, "Carol");
    await roomTexts(alice, den.id, roomId); // the owner's open shares the key with both
    await sendRoomText(alice.session, await roomFor(alice, den.id, roomId), "Before the recovery", undefined);
    for (const member of [bob, carol]) expect(await roomTexts(member, den.id, roomId)).toContain("Before the recovery");

    const before = (await startDirectConversation(alice.session, { accountId: bob.accountId, identityGeneration: 1 }))!;
    await answerDirectRequest(bob.session, before.id, "accept");
    await directTexts(alice, before.id);
    await sendDirectText(alice.session, (await apiClient.directConversations(alice.token)).find((c) => c.id === before.id)!, "Just us", undefined);
    expect(await directTexts(bob, before.id)).toEqual(["Just us"]);

    // Bob loses every device and recovers on a new one: identity generation 2.
    const recovered = await recoverTestAccount(bob);
    expect(recovered.session.account.identityGeneration).toBe(2);

    // Nobody may share the Den's room keys while the new identity is not admitted, and the old
    // private conversation names the old identity.
    const room = await roomFor(alice, den.id, roomId);
    for (const member of [alice, carol]) {
      expect(await refusal(loadVerifiedRoomAdmission(member.session, den.id, roomId, room.keyVersion)), member.username).toBe("invalid_object");
    }
    const sent = (await apiClient.messages(alice.token, roomId)).length;
    expect(await refusal(sendRoomText(alice.session, room, "While refused", undefined))).toBe("invalid_object");
    expect((await apiClient.messages(alice.token, roomId)).length).toBe(sent);
    expect(await refusal(loadVerifiedDirectAdmission(alice.session, before.id))).toBe("invalid_object");

    // Bob asks again with an invite; Alice approves the identity generation change.
    const request = await admit(alice, den.id, recovered, "Bob");
    expect(request.identityGeneration).toBe(2);
    const approvals = await apiClient.securityApprovals(alice.token, "den", den.id);
    expect(approvals.at(-1)!.approval.payload).toMatchObject({ action: "identity_generation_change", subjectId: bob.accountId });
    const members = await apiClient.members(alice.token, den.id);
    expect(members.find((m) => m.accountId === bob.accountId)!.identityGeneration).toBe(2);

    // The rooms work for everyone again, Bob's new device included and his old ones out.
    const admitted = await loadVerifiedRoomAdmission(alice.session, den.id, roomId, room.keyVersion);
    const bobDevices = admitted.authorizedRecipients.filter((r) => r.accountId === bob.accountId).map((r) => r.deviceId);
    expect(bobDevices).toEqual([recovered.deviceId]);
    await roomTexts(alice, den.id, roomId);
    expect(await roomTexts(recovered, den.id, roomId)).toContain("Before the recovery");
    await sendRoomText(alice.session, await roomFor(alice, den.id, roomId), "After the approval", undefined);
    await sendRoomText(recovered.session, await roomFor(recovered, den.id, roomId), "Back again", undefined);
    for (const member of [alice, carol, recovered]) {
      expect(await roomTexts(member, den.id, roomId), member.username).toEqual(expect.arrayContaining(["After the approval", "Back again"]));
    }

    // The old conversation binds the old identity; a new one is established and accepted.
    const bobNow = members.find((m) => m.accountId === bob.accountId)!;
    expect(await bindsCurrentIdentities(alice.session, before.id, bobNow)).toBe(false);
    const again = (await startDirectConversation(alice.session, bobNow))!;
    expect(again.id).not.toBe(before.id);
    expect(await bindsCurrentIdentities(alice.session, again.id, bobNow)).toBe(true);
    await answerDirectRequest(recovered.session, again.id, "accept");
    await directTexts(alice, again.id);
    await sendDirectText(alice.session, (await apiClient.directConversations(alice.token)).find((c) => c.id === again.id)!, "Welcome back", undefined);
    expect(await directTexts(recovered, again.id)).toEqual(["Welcome back"]);
    await sendDirectText(recovered.session, (await apiClient.directConversations(recovered.token)).find((c) => c.id === again.id)!, "Thanks", undefined);
    expect(await directTexts(alice, again.id)).toEqual(["Welcome back", "Thanks"]);
  }, 120_000);
});
