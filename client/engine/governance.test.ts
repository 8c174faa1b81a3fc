import "./testing/serviceDouble";
import { admitMember, createTestAccount, createTestDen, type TestAccount } from "./testing/engineHarness";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { ApiError } from "./api";
import { apiClient } from "./apiClient";
import type { AdmissionRequest, Den, DenMember, Room } from "./apiTypes";
import { DEN_RECOVERY_SECRET_PREFIX } from "./admission";
import { ensureRoomKey } from "./conversationKeys";
import {
  approvalStatement,
  createDenAndKeys,
  enableDenRecovery,
  GOVERNANCE_TEXTS as TEXTS,
  recoverRoomKey,
  approveAdmissionRequest,
  changeMemberRole,
  createRoomInDen,
  joinDenWithInvite,
  revocationQuestion,
  revokeMembership,
  roleChangeRefusal,
  halfRoleChangeText,
  updateDenPolicy,
  updateRoomSettings,
} from "./governance";
import type { Dialogs } from "./messagePayloads";
import type { PolicyControls } from "../security/protocolObjects";

let owner: TestAccount;

beforeAll(async () => {
  owner = await createTestAccount("keeper");
});

afterEach(() => vi.unstubAllGlobals());

/** A Den of the owner with the given members admitted; answers it with its member list. */
async function denWith(...accounts: TestAccount[]): Promise<{ den: Den; room: Room; members: DenMember[] }> {
  const { den, room } = await createTestDen(owner, "Quay");
  for (const account of accounts) await admitMember(owner, den.id, account);
  return { den, room, members: await apiClient.members(owner.token, den.id) };
}

function answering(confirm: boolean): Dialogs & { asked: string[] } {
  const asked: string[] = [];
  return { asked, prompt: async () => null, confirm: async (text) => (asked.push(text), confirm) };
}

const versions = async (denId: string) => (await apiClient.rooms(owner.token, denId)).map((r) => r.keyVersion);
const chainLength = async (denId: string) => (await apiClient.governanceEvents(owner.token, denId)).length;

describe("removing members", () => {
  it("does nothing and asks nothing for the own account or an owner; a refusal sends nothing", async () => {
    const sailor = await createTestAccount("sailor");
    const { den, members } = await denWith(sailor);
    const self = members.find((m) => m.accountId === owner.accountId)!;
    const dialogs = answering(false);
    expect(await revokeMembership(owner.session, den, self, true, dialogs)).toBeUndefined();
    expect(await revokeMembership(owner.session, den, { ...self, accountId: sailor.accountId, role: "owner" }, false, dialogs)).toBeUndefined();
    expect(dialogs.asked).toEqual([]);
    const member = members.find((m) => m.accountId === sailor.accountId)!;
    expect(await revokeMembership(owner.session, den, member, false, dialogs)).toBeUndefined();
    expect(dialogs.asked).toEqual([revocationQuestion(member.displayName, den.name, false)]);
    expect(await chainLength(den.id)).toBe(2);
  });

  it.each([
    ["removal", false, "removed.", []],
    ["ban", true, "banned.", ["sailor"]],
  ])("a %s revokes the membership, moves every room to its next key version and records only a ban", async (_n, ban, notice, banned) => {
    const sailor = await createTestAccount("sailor");
    const { den, members } = await denWith(sailor);
    const form = { allowedUserTypeIds: [] as string[], visibility: "open" as const, minimumRole: "member" as const };
    await createRoomInDen(owner.session, den.id, { name: "second", ...form });
    await createRoomInDen(owner.session, den.id, { name: "third", ...form });
    expect(await versions(den.id)).toEqual([1, 1, 1]);
    const member = members.find((m) => m.accountId === sailor.accountId)!;
    expect(await revokeMembership(owner.session, den, member, ban, answering(true))).toBe(`${member.displayName} ${notice}`);
    expect(await versions(den.id)).toEqual([2, 2, 2]);
    expect((await apiClient.members(owner.token, den.id)).map((m) => m.accountId)).toEqual([owner.accountId]);
    expect((await apiClient.bans(owner.token, den.id)).map((b) => b.username)).toEqual(banned);
  });

  it("offers a moderator nothing against an administrator, another moderator or the owner: nothing is asked or sent", async () => {
    const [mate, boss, deckhand] = await Promise.all([createTestAccount("mate"), createTestAccount("boss"), createTestAccount("deckhand")]);
    const { den, members } = await denWith(mate, boss, deckhand);
    const find = (account: TestAccount) => members.find((m) => m.accountId === account.accountId)!;
    await changeMemberRole(owner.session, den.id, find(mate), "moderator");
    await changeMemberRole(owner.session, den.id, find(boss), "administrator");
    const seen = await apiClient.members(mate.token, den.id);
    const asModerator = (await apiClient.dens(mate.token)).find((d) => d.id === den.id)!;
    expect(asModerator.role).toBe("moderator");
    const dialogs = answering(true);
    const before = await chainLength(den.id);
    for (const target of seen.filter((m) => m.accountId !== deckhand.accountId)) {
      expect(await revokeMembership(mate.session, asModerator, target, true, dialogs)).toBeUndefined();
    }
    expect(dialogs.asked).toEqual([]);
    expect(await chainLength(den.id)).toBe(before);
    const plain = seen.find((m) => m.accountId === deckhand.accountId)!;
    expect(await revokeMembership(mate.session, asModerator, plain, false, dialogs)).toBe(`${plain.displayName} removed.`);
  });

  it("makes a moderator an administrator in one step, and back", async () => {
    const sailor = await createTestAccount("sailor");
    const { den, members } = await denWith(sailor);
    const current = async () => (await apiClient.members(owner.token, den.id)).find((m) => m.accountId === sailor.accountId)!;
    await changeMemberRole(owner.session, den.id, members.find((m) => m.accountId === sailor.accountId)!, "moderator");
    await changeMemberRole(owner.session, den.id, await current(), "administrator");
    expect((await current()).role).toBe("administrator");
    await changeMemberRole(owner.session, den.id, await current(), "moderator");
    expect((await current()).role).toBe("moderator");
    const events = await apiClient.governanceEvents(owner.token, den.id);
    expect(events.slice(-4).map((e) => [e.event.payload.action, e.event.payload.role])).toEqual([
      ["role_revocation", "moderator"],
      ["role_grant", "administrator"],
      ["role_revocation", "administrator"],
      ["role_grant", "moderator"],
    ]);
  });

  it("says so when the grant fails after the old role was given up", async () => {
    const sailor = await createTestAccount("sailor");
    const { den, members } = await denWith(sailor);
    await changeMemberRole(owner.session, den.id, members.find((m) => m.accountId === sailor.accountId)!, "moderator");
    const moderator = (await apiClient.members(owner.token, den.id)).find((m) => m.accountId === sailor.accountId)!;
    // The second governance request of the change goes unanswered by the service.
    const realFetch = globalThis.fetch;
    let posts = 0;
    vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
      const governance = init?.method === "POST" && new URL(String(input)).pathname.endsWith("/governance");
      if (governance && ++posts === 2) return new Response(JSON.stringify({ code: "unavailable", message: "Service unavailable" }), { status: 503 });
      return realFetch(input, init);
    });
    await expect(changeMemberRole(owner.session, den.id, moderator, "administrator")).rejects.toThrow(
      halfRoleChangeText(moderator, "moderator", "administrator", "Service unavailable"),
    );
    vi.unstubAllGlobals();
    expect((await apiClient.members(owner.token, den.id)).find((m) => m.accountId === sailor.accountId)!.role).toBe("member");
  });

  it("refuses, before signing anything, a role change the viewer's role cannot make", async () => {
    const [mate, boss] = await Promise.all([createTestAccount("mate"), createTestAccount("boss")]);
    const { den, members } = await denWith(mate, boss);
    await changeMemberRole(owner.session, den.id, members.find((m) => m.accountId === boss.accountId)!, "administrator");
    await changeMemberRole(owner.session, den.id, members.find((m) => m.accountId === mate.accountId)!, "moderator");
    const seen = await apiClient.members(boss.token, den.id);
    const mateNow = seen.find((m) => m.accountId === mate.accountId)!;
    const bossNow = seen.find((m) => m.accountId === boss.accountId)!;
    const before = await chainLength(den.id);
    await expect(changeMemberRole(boss.session, den.id, mateNow, "administrator")).rejects.toThrow(
      roleChangeRefusal(mateNow, "administrator"),
    );
    await expect(changeMemberRole(boss.session, den.id, bossNow, "member")).rejects.toThrow(
      roleChangeRefusal(bossNow, "member"),
    );
    expect(await chainLength(den.id)).toBe(before);
    // What an administrator may do: take the moderator role back.
    await changeMemberRole(boss.session, den.id, mateNow, "member");
    expect(await chainLength(den.id)).toBe(before + 1);
  });

  it("changes roles by grant and by revocation of the current role, without rebinding", async () => {
    const sailor = await createTestAccount("sailor");
    const { den, members } = await denWith(sailor);
    const member = members.find((m) => m.accountId === sailor.accountId)!;
    await changeMemberRole(owner.session, den.id, member, "moderator");
    const promoted = (await apiClient.members(owner.token, den.id)).find((m) => m.accountId === sailor.accountId)!;
    expect(promoted.role).toBe("moderator");
    await changeMemberRole(owner.session, den.id, promoted, "member");
    const events = await apiClient.governanceEvents(owner.token, den.id);
    expect(events.slice(-2).map((e) => [e.event.payload.action, e.event.payload.role])).toEqual([
      ["role_grant", "moderator"],
      ["role_revocation", "moderator"],
    ]);
    expect(await versions(den.id)).toEqual([1]);
  });
});

describe("rooms and policy", () => {
  it.each([
    { name: "the topic alone", changes: { topic: "Tides" }, version: 1 },
    { name: "the same visibility", changes: { visibility: "open" as const }, version: 1 },
    { name: "a new minimum role", changes: { minimumRole: "moderator" as const }, version: 2 },
    { name: "a new visibility", changes: { visibility: "locked" as const }, version: 2 },
  ])("an update of $name leaves the room at key version $version", async ({ changes, version }) => {
    const { den, room } = await denWith();
    await updateRoomSettings(owner.session, room, changes);
    const updated = (await apiClient.rooms(owner.token, den.id))[0]!;
    expect(updated.keyVersion).toBe(version);
    expect(updated).toMatchObject(changes);
  });

  it("creates a room at key version 1 and changes the Den policy against its active hash", async () => {
    const { den } = await denWith();
    const roomId = await createRoomInDen(owner.session, den.id, { name: "deck", allowedUserTypeIds: [], visibility: "open", minimumRole: "member" });
    expect((await apiClient.rooms(owner.token, den.id)).find((r) => r.id === roomId)?.keyVersion).toBe(1);
    await expect(createRoomInDen(owner.session, null, { name: "x", allowedUserTypeIds: [], visibility: "open", minimumRole: "member" })).rejects.toThrow(
      TEXTS.denRequired,
    );
    const active = await apiClient.activeSecurityPolicy(owner.token, "den", den.id);
    const controls = { ...(active.policy.payload.controls as PolicyControls), identityAdmission: "member_approval" as const };
    await updateDenPolicy(owner.session, active, controls, "rooms_may_only_strengthen");
    const changed = await apiClient.activeSecurityPolicy(owner.token, "den", den.id);
    expect(changed.policyHash).not.toBe(active.policyHash);
    expect(changed.policy.payload.controls).toEqual(controls);
    // The old hash no longer names the active policy.
    await expect(updateDenPolicy(owner.session, active, controls, "rooms_may_only_strengthen")).rejects.toBeInstanceOf(ApiError);
  });
});

describe("joining and approving", () => {
  it("a refused invite join becomes an admission request keyed by the upper-cased code", async () => {
    const { den } = await denWith();
    const sailor = await createTestAccount("sailor");
    const invite = await apiClient.createInvite(owner.token, den.id);
    expect(await joinDenWithInvite(sailor.session, ` ${invite.code.toLowerCase()} `, "Sailor")).toEqual({ admissionRequested: true });
    const listed = await apiClient.denAdmissionRequests(owner.token, den.id);
    expect(listed.map((r) => [r.accountId, r.displayName])).toEqual([[sailor.accountId, "Sailor"]]);
  });

  it("a request tied to an older governance head fails with the stale text and signs nothing", async () => {
    const first = await createTestAccount("first");
    const { den } = await denWith();
    const invite = await apiClient.createInvite(owner.token, den.id);
    await joinDenWithInvite(first.session, invite.code, "First");
    const [request] = await apiClient.denAdmissionRequests(owner.token, den.id);
    const stale: AdmissionRequest = { ...request!, governanceStateHash: "A".repeat(43) };
    const approvals = () => apiClient.securityApprovals(owner.token, "den", den.id);
    const before = (await approvals()).length;
    await expect(approveAdmissionRequest(owner.session, stale)).rejects.toThrow(TEXTS.staleRequest);
    await expect(approveAdmissionRequest(owner.session, { ...request!, policyHash: "B".repeat(43) })).rejects.toThrow(TEXTS.staleRequest);
    expect((await approvals()).length).toBe(before);
    expect(await chainLength(den.id)).toBe(1);
    await approveAdmissionRequest(owner.session, request!);
    expect((await apiClient.dens(first.token)).map((d) => d.id)).toEqual([den.id]);
  });

  it("an approval lasts exactly 24 hours, carries a hyphen-free nonce and names a recovered account's change", () => {
    const request = { accountId: "acc-2", identityGeneration: 2, denId: "den-1", policyHash: "p", governanceStateHash: "g" } as AdmissionRequest;
    const now = new Date("2026-03-01T10:00:00.123Z");
    const fresh = approvalStatement(owner.session, request, [], "c", now);
    expect(fresh).toMatchObject({ action: "den_identity_admission", issuedAt: "2026-03-01T10:00:00.123Z", expiresAt: "2026-03-02T10:00:00.123Z" });
    expect(fresh.nonce).toMatch(/^[0-9a-f]{32}$/);
    const admitted = (generation: number, action = "membership_grant") => ({
      event: { payload: { action, subjectAccountId: "acc-2", subjectIdentityGeneration: generation }, signerId: "d", signature: "s" },
    });
    const cases: [string, ReturnType<typeof admitted>[], string][] = [
      ["granted before under the previous generation", [admitted(1)], "identity_generation_change"],
      ["founded the Den under the previous generation", [admitted(1, "den_genesis")], "identity_generation_change"],
      ["granted before under the same generation, then removed", [admitted(2), admitted(2, "membership_revocation")], "den_identity_admission"],
      ["only removed before", [admitted(1, "membership_revocation")], "den_identity_admission"],
    ];
    for (const [name, chain, action] of cases) expect(approvalStatement(owner.session, request, chain, "c", now).action, name).toBe(action);
  });

  it("a removed member who asks again is approved and granted as a first admission of that identity", async () => {
    const sailor = await createTestAccount("sailor");
    const { den, members } = await denWith(sailor);
    const member = members.find((m) => m.accountId === sailor.accountId)!;
    await revokeMembership(owner.session, den, member, false, answering(true));
    const invite = await apiClient.createInvite(owner.token, den.id);
    await joinDenWithInvite(sailor.session, invite.code, "Sailor");
    const [request] = await apiClient.denAdmissionRequests(owner.token, den.id);
    await approveAdmissionRequest(owner.session, request!);
    expect((await apiClient.dens(sailor.token)).map((d) => d.id)).toEqual([den.id]);
  });
});

describe("recovering a room key with the Den Recovery Secret", () => {
  /** Answers every key-envelope upload with the given status instead of the service. */
  function refuseEnvelopeUploads(status: number): void {
    const fetch = globalThis.fetch;
    vi.stubGlobal("fetch", (input: RequestInfo | URL, init?: RequestInit) =>
      init?.method === "PUT" && String(input).endsWith("/key-envelope")
        ? Promise.resolve(new Response(JSON.stringify({ code: "refused", message: "Refused" }), { status }))
        : fetch(input, init),
    );
  }

  it.each([
    ["a 403 on sharing it on is no failure", 403, true],
    ["another failure of sharing fails the recovery", 500, false],
  ])("%s", async (_name, status, succeeds) => {
    const creation = await createDenAndKeys(owner.session, "Vault Den", "Keeper");
    await enableDenRecovery(owner.session, creation);
    const sailor = await createTestAccount("sailor");
    await admitMember(owner, creation.den.id, sailor);
    const room = (await apiClient.rooms(sailor.token, creation.den.id))[0]!;
    await ensureRoomKey(sailor.session, room);
    const request = sailor.session.state().roomRecoveryRequest;
    expect(request?.room.id).toBe(room.id);
    expect(sailor.session.state().roomKey).toBeNull();

    refuseEnvelopeUploads(status);
    const recovery = recoverRoomKey(sailor.session, request!, `  ${creation.secret.toLowerCase()} `);
    if (succeeds) await recovery;
    else await expect(recovery).rejects.toThrow("Refused");
    const state = sailor.session.state();
    expect([state.roomKey, state.roomRecoveryRequest]).toEqual([creation.key, null]);
    expect(await sailor.vault.secureGet(DEN_RECOVERY_SECRET_PREFIX + creation.den.id)).toBe(creation.secret.toLowerCase());
  });
});
