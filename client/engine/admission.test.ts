import {
  admitMember,
  connectDirect,
  createTestAccount,
  createTestDen,
  roomFor,
  type TestAccount,
  serviceDouble,
} from "./testing/engineHarness";
import { afterEach, describe, expect, it, vi } from "vitest";
import { generateDenRecoverySecret } from "../security/denRecovery";
import { loadRoomKey, openKeyEnvelope, sealKeyEnvelope } from "../security/roomKeys";
import { apiClient } from "./apiClient";
import type { Room } from "./apiTypes";
import {
  ADMISSION_TEXTS,
  DEN_RECOVERY_SECRET_PREFIX,
  loadVerifiedDirectAdmission,
  loadVerifiedRoomAdmission,
  shareRoomKey,
} from "./admission";
import { ensureDirectKey, ensureRoomKey } from "./conversationKeys";
import { KEY_ENVELOPE_TEXTS } from "../security/roomKeys";
import { directBindingStorageKey } from "./direct";
import { createDenAndKeys, enableDenRecovery } from "./governance";
import { loadTrustedDevices, trustDevice } from "./trustedDevices";
import { TRANSPARENCY_PIN_KEY, TRANSPARENCY_TEXTS } from "./transparency";

const { world } = serviceDouble;

afterEach(() => {
  world.log.faults.checkpoint = undefined;
  world.log.faults.hang = undefined;
});

function storedEnvelopes(roomId: string, keyVersion = 1) {
  const prefix = `${keyVersion}:`;
  return [...world.rooms.get(roomId)!.envelopes.entries()].filter(([key]) => key.startsWith(prefix)).map(([, e]) => e);
}

function recipientIds(roomId: string): string[] {
  return storedEnvelopes(roomId).map((e) => e.recipientDeviceId).sort();
}

async function keyOf(account: TestAccount, id: string, keyVersion = 1) {
  return loadRoomKey(id, account.keys.vaultKey, keyVersion, account.vault);
}

async function denWithKey(ownerName = "owner") {
  const owner = await createTestAccount(ownerName);
  const { den, room } = await createTestDen(owner);
  return { owner, den, room: await roomFor(owner, den.id, room.id) };
}

describe("room admission evidence", () => {
  it("is verified by the core and bound to the pinned checkpoint", async () => {
    const { owner, den, room } = await denWithKey();
    const admission = await loadVerifiedRoomAdmission(owner.session, den.id, room.id, room.keyVersion);
    expect(admission.recipients.map((r) => [r.accountId, r.deviceId, r.hasEnvelope])).toEqual([[owner.accountId, owner.deviceId, false]]);
    expect(admission.authorizedRecipients.map((r) => [r.deviceId, r.encryptionPublicKey])).toEqual([
      [owner.deviceId, owner.keys.encryptionPublicKey],
    ]);
    expect(admission.checkpoint).toEqual(world.log.bundle().checkpoint.payload);
  });

  it("asks for the evidence at once, beside the refresh, when this session has verified the log before", async () => {
    const { owner, den, room } = await denWithKey();
    await loadVerifiedRoomAdmission(owner.session, den.id, room.id, room.keyVersion);
    // The pin in the vault answers only when the test lets it.
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const { vault } = owner.session;
    const session = {
      ...owner.session,
      vault: { ...vault, secureGet: async (key: string) => (key === TRANSPARENCY_PIN_KEY && (await held), vault.secureGet(key)) },
    };
    const requests = vi.spyOn(globalThis, "fetch");
    const evidence = () => requests.mock.calls.map(([url]) => String(url)).filter((url) => url.includes("/admission-evidence"));
    const admission = loadVerifiedRoomAdmission(session, den.id, room.id, room.keyVersion);
    try {
      await vi.waitFor(() => expect(evidence()).toHaveLength(1));
      expect(evidence()[0]).toContain(`pinnedTreeSize=${world.log.size}`);
      release();
      expect((await admission).checkpoint).toEqual(world.log.bundle().checkpoint.payload);
      expect(evidence()).toHaveLength(1);
    } finally {
      release();
      await admission.catch(() => undefined);
      requests.mockRestore();
    }
  });

  it.each([
    { name: "without a session", call: () => loadVerifiedRoomAdmission(null, "d", "r", 1), failure: ADMISSION_TEXTS.noSession },
    { name: "evidence of another Den", other: "den" as const, failure: ADMISSION_TEXTS.roomSubstituted },
    { name: "a bundle differing from the verified one", other: "bundle" as const, failure: ADMISSION_TEXTS.roomUnbound },
    { name: "a key version the room is not bound to", other: "version" as const, failure: "invalid_object" },
  ])("fails $name", async ({ call, other, failure }) => {
    let attempt = call;
    if (!attempt) {
      const { owner, den, room } = await denWithKey();
      if (other === "bundle") world.log.faults.checkpoint = "reordered-witnesses";
      attempt = () => loadVerifiedRoomAdmission(owner.session, other === "den" ? crypto.randomUUID() : den.id, room.id, other === "version" ? 2 : 1);
    }
    const refused = await attempt().then(
      () => "verified",
      (error: unknown) => (error instanceof Error ? error.message : error),
    );
    expect(refused).toBe(failure);
  });
});

describe("room keys", () => {
  it.each([
    { recoverySecret: true, recoveryEnvelopes: 1 },
    { recoverySecret: false, recoveryEnvelopes: 0 },
  ])("the key owner creates the first key (recovery secret held: $recoverySecret)", async ({ recoverySecret, recoveryEnvelopes }) => {
    const { owner, den, room } = await denWithKey();
    if (recoverySecret) await owner.vault.secureSet(DEN_RECOVERY_SECRET_PREFIX + den.id, generateDenRecoverySecret());
    await ensureRoomKey(owner.session, room);

    const key = owner.session.state().roomKey;
    expect(key).toHaveLength(32);
    expect(await keyOf(owner, room.id)).toEqual(key);
    expect(recipientIds(room.id)).toEqual([owner.deviceId]);
    const [own] = storedEnvelopes(room.id);
    expect(await openKeyEnvelope(room.id, own!, owner.keys.encryptionPrivateKey, owner.keys.encryptionPublicKey, 1)).toEqual(key);
    expect(world.rooms.get(room.id)!.recoveryEnvelopes.size).toBe(recoveryEnvelopes);
  });

  it("reaches exactly the decided recipients and holds back the others for review", async () => {
    const { owner, den, room } = await denWithKey();
    const [automatic, changed, reviewing] = await Promise.all(["auto", "changed", "review"].map((n) => createTestAccount(n)));
    for (const member of [automatic, changed, reviewing]) await admitMember(owner, den.id, member!);
    await apiClient.updateDeviceKeyApprovalPolicy(reviewing!.token, reviewing!.deviceId, "review");
    // The owner once trusted other keys under the changed member's device id.
    const stranger = await createTestAccount("stranger");
    await trustDevice(owner.accountId, {
      accountId: changed!.accountId,
      deviceId: changed!.deviceId,
      displayName: "changed",
      encryptionPublicKey: stranger.keys.encryptionPublicKey,
      signingPublicKey: stranger.keys.signingPublicKey,
    }, owner.vault);

    await ensureRoomKey(owner.session, room);

    expect(recipientIds(room.id)).toEqual([owner.deviceId, automatic!.deviceId].sort());
    const pending = owner.session.state().pendingKeyApprovals;
    expect(pending.map((p) => [p.deviceId, p.status, p.scope, p.resourceId, p.approvalPolicy])).toEqual(
      expect.arrayContaining([
        [changed!.deviceId, "changed", "room", room.id, "automatic"],
        [reviewing!.deviceId, "unseen", "room", room.id, "review"],
      ]),
    );
    expect(pending).toHaveLength(2);
    expect(pending[0]!.fingerprint).toMatch(/^([0-9a-f]{4} ){11}[0-9a-f]{4}$/);
    const directory = await loadTrustedDevices(owner.accountId, owner.vault);
    expect(directory.map((d) => d.deviceId)).toContain(automatic!.deviceId);
    expect(directory.map((d) => d.deviceId)).not.toContain(reviewing!.deviceId);

    // The delivered member opens the owner's key; the held-back ones have none to open.
    await ensureRoomKey(automatic!.session, await roomFor(automatic!, den.id, room.id));
    expect(automatic!.session.state().roomKey).toEqual(owner.session.state().roomKey);
    await ensureRoomKey(reviewing!.session, await roomFor(reviewing!, den.id, room.id));
    expect(reviewing!.session.state().roomKey).toBeNull();

    // Once the user accepts the changed keys and the other device, a pass clears the pending list.
    await trustDevice(owner.accountId, { ...pending.find((p) => p.deviceId === changed!.deviceId)!, displayName: "changed" }, owner.vault);
    await trustDevice(owner.accountId, { ...pending.find((p) => p.deviceId === reviewing!.deviceId)!, displayName: "review" }, owner.vault);
    await shareRoomKey(owner.session, den.id, room.id, owner.session.state().roomKey!, 1);
    expect(owner.session.state().pendingKeyApprovals).toEqual([]);
    expect(recipientIds(room.id)).toEqual([owner.deviceId, automatic!.deviceId, changed!.deviceId, reviewing!.deviceId].sort());
  });

  it("always serves this device its own missing envelope, without a directory entry", async () => {
    const { owner, den, room } = await denWithKey();
    await ensureRoomKey(owner.session, room);
    const key = owner.session.state().roomKey!;
    // Even a review policy, which would hold back any other unseen device, does not apply here.
    await apiClient.updateDeviceKeyApprovalPolicy(owner.token, owner.deviceId, "review");
    world.rooms.get(room.id)!.envelopes.clear();

    await shareRoomKey(owner.session, den.id, room.id, key, 1);
    expect(recipientIds(room.id)).toEqual([owner.deviceId]);
    expect(owner.session.state().pendingKeyApprovals).toEqual([]);
    expect(await loadTrustedDevices(owner.accountId, owner.vault)).toEqual([]);
  });

  it("refuses an envelope whose sender the admission decision does not bind", async () => {
    const { owner, den, room } = await denWithKey();
    const member = await createTestAccount("member");
    const outsider = await createTestAccount("outsider");
    await admitMember(owner, den.id, member);
    const sealed = await sealKeyEnvelope(room.id, crypto.getRandomValues(new Uint8Array(32)), outsider.keys.encryptionPrivateKey, member.keys.encryptionPublicKey, 1);
    world.rooms.get(room.id)!.envelopes.set(`1:${member.deviceId}`, {
      recipientDeviceId: member.deviceId,
      ...sealed,
      senderDeviceId: outsider.deviceId,
      senderEncryptionPublicKey: outsider.keys.encryptionPublicKey,
    });
    await expect(ensureRoomKey(member.session, await roomFor(member, den.id, room.id))).rejects.toThrow(KEY_ENVELOPE_TEXTS.unboundSender);
    expect(member.session.state().roomKey).toBeNull();
    expect(await keyOf(member, room.id)).toBeUndefined();
  });

  it("without an envelope: asks for the Den recovery secret when a recovery envelope exists, else waits for the key owner", async () => {
    const { owner, den, room } = await denWithKey();
    const member = await createTestAccount("member");
    await admitMember(owner, den.id, member);
    const memberRoom = await roomFor(member, den.id, room.id);

    await ensureRoomKey(member.session, memberRoom);
    expect(member.session.state()).toMatchObject({ roomKey: null, roomRecoveryRequest: null });
    expect(recipientIds(room.id)).toEqual([]);

    const recovery = { keyVersion: 1, salt: "c2FsdA", nonce: "bm9uY2U", ciphertext: "Y2lwaGVy" };
    world.rooms.get(room.id)!.recoveryEnvelopes.set(1, recovery);
    await ensureRoomKey(member.session, memberRoom);
    expect(member.session.state().roomKey).toBeNull();
    expect(member.session.state().roomRecoveryRequest).toEqual({ room: memberRoom, envelope: recovery });
  });

  it.each([
    { name: "the prompt for this room is withdrawn", promptFor: "this" as const, left: "none" as const },
    { name: "a prompt for another room stays", promptFor: "other" as const, left: "other" as const },
  ])("a key shared after the recovery prompt opened: $name", async ({ promptFor, left }) => {
    // The owner's Den as the client creates it: first key kept and shared, recovery envelope uploaded.
    const owner = await createTestAccount("owner");
    const creation = await createDenAndKeys(owner.session, "Harbor", "Owner");
    await enableDenRecovery(owner.session, creation);
    const member = await createTestAccount("member");
    await admitMember(owner, creation.den.id, member);
    const memberRoom = await roomFor(member, creation.den.id, creation.room.id);

    // Before the owner shares with the member, only the recovery envelope is there.
    await ensureRoomKey(member.session, memberRoom);
    expect(member.session.state().roomRecoveryRequest?.room.id).toBe(memberRoom.id);
    const otherRequest = { room: { ...memberRoom, id: crypto.randomUUID() }, envelope: member.session.state().roomRecoveryRequest!.envelope };
    if (promptFor === "other") member.session.update({ roomRecoveryRequest: otherRequest });

    // The owner's next open shares the key on; the member's next open finds its envelope.
    await ensureRoomKey(owner.session, await roomFor(owner, creation.den.id, creation.room.id));
    expect(owner.session.state().roomKey).toEqual(creation.key);
    await ensureRoomKey(member.session, memberRoom);
    expect(member.session.state().roomKey).toEqual(creation.key);
    expect(member.session.state().roomRecoveryRequest).toEqual(left === "none" ? null : otherRequest);
  });

  it("makes one key when two opens of the same room and key version overlap", async () => {
    const { owner, room } = await denWithKey();
    const first = ensureRoomKey(owner.session, room);
    const second = ensureRoomKey(owner.session, room);
    expect(second).toBe(first);
    await Promise.all([first, second]);
    expect(owner.session.roomKeyOpens.size).toBe(0);
    const [own] = storedEnvelopes(room.id);
    const uploaded = await openKeyEnvelope(room.id, own!, owner.keys.encryptionPrivateKey, owner.keys.encryptionPublicKey, 1);
    expect(await keyOf(owner, room.id)).toEqual(uploaded);
    expect(owner.session.state().roomKey).toEqual(uploaded);
  });

  it("drops the key of a room the user has left meanwhile", async () => {
    const { owner, room } = await denWithKey();
    const opening = ensureRoomKey(owner.session, room);
    owner.session.openRoomIdRef.current = "another-room";
    await opening;
    expect(owner.session.state().roomKey).toBeNull();
    expect(await keyOf(owner, room.id)).toHaveLength(32);
  });

  it("creates and shares no key while a split view blocks the session", async () => {
    const { owner, den, room } = await denWithKey();
    owner.session.splitViewBlocked.current = true;
    await expect(ensureRoomKey(owner.session, room)).rejects.toThrow(TRANSPARENCY_TEXTS.splitView);
    await expect(shareRoomKey(owner.session, den.id, room.id, new Uint8Array(32), 1)).rejects.toThrow(TRANSPARENCY_TEXTS.splitView);
    expect(recipientIds(room.id)).toEqual([]);
    expect(await keyOf(owner, room.id)).toBeUndefined();
  });

  it("fails an open whose request hangs at the deadline, and the next open starts afresh", async () => {
    const { owner, room } = await denWithKey();
    const hurried = { ...owner.session, requestTimeoutMs: 200 };
    world.log.faults.hang = new Set(["latest"]);
    await expect(ensureRoomKey(hurried, room)).rejects.toMatchObject({ name: "ApiError", code: "timeout" });
    expect(hurried.roomKeyOpens.size).toBe(0);
    world.log.faults.hang = undefined;
    // The same session (its refs and maps are shared) under the transport's own deadline.
    await ensureRoomKey(owner.session, room);
    expect(owner.session.state().roomKey).toHaveLength(32);
  });

  it("does nothing for a room the account cannot access", async () => {
    const { owner, room } = await denWithKey();
    const closed: Room = { ...room, canAccess: false };
    await ensureRoomKey(owner.session, closed);
    expect(owner.session.openRoomIdRef.current).toBe(room.id);
    expect(recipientIds(room.id)).toEqual([]);
  });
});

describe("direct conversation keys", () => {
  it("the key owner creates the key, the peer opens it, and both see one safety number", async () => {
    const [requester, peer] = await Promise.all([createTestAccount("asker"), createTestAccount("peer")]);
    const { forRequester, forPeer } = await connectDirect(requester!, peer!);

    await ensureDirectKey(requester!.session, forRequester);
    const conversation = world.directs.get(forRequester.id)!;
    expect([...conversation.envelopes.keys()].sort()).toEqual([requester!.deviceId, peer!.deviceId].sort());

    await ensureDirectKey(peer!.session, forPeer);
    const key = requester!.session.state().directKey;
    expect(key).toHaveLength(32);
    expect(peer!.session.state().directKey).toEqual(key);
    expect(peer!.session.state().safetyNumber).toMatch(/^(\d{5} ){8}\d{5}$/);
    expect(peer!.session.state().safetyNumber).toBe(requester!.session.state().safetyNumber);
    const admission = await loadVerifiedDirectAdmission(peer!.session, forPeer.id);
    expect(admission.recipients.map((r) => r.username).sort()).toEqual(["asker", "peer"]);
    // The peer's device was recorded under "username#discriminator".
    const recorded = (await loadTrustedDevices(requester!.accountId, requester!.vault)).find((d) => d.deviceId === peer!.deviceId);
    expect(recorded?.displayName).toBe(`peer#${forRequester.peerDiscriminator}`);
  });

  it.each([
    { name: "no local binding", binding: undefined, failure: ADMISSION_TEXTS.noDirectBinding },
    { name: "a binding of another conversation", binding: "other", failure: ADMISSION_TEXTS.directBindingMismatch },
    { name: "a binding without this account", binding: "strangers", failure: ADMISSION_TEXTS.directBindingMismatch },
  ])("fails with $name and gets no key", async ({ binding, failure }) => {
    const [requester, peer] = await Promise.all([createTestAccount("asker"), createTestAccount("peer")]);
    const { forRequester } = await connectDirect(requester!, peer!);
    const entry = directBindingStorageKey(forRequester.id);
    const pinned = JSON.parse((await requester!.vault.secureGet(entry))!);
    if (binding === undefined) await requester!.vault.secureRemove(entry);
    if (binding === "other") await requester!.vault.secureSet(entry, JSON.stringify({ ...pinned, conversationId: crypto.randomUUID() }));
    if (binding === "strangers") {
      await requester!.vault.secureSet(entry, JSON.stringify({ ...pinned, participantAccountIds: [peer!.accountId, crypto.randomUUID()] }));
    }
    await expect(ensureDirectKey(requester!.session, forRequester)).rejects.toThrow(failure);
    expect(requester!.session.state().directKey).toBeNull();
    expect(world.directs.get(forRequester.id)!.envelopes.size).toBe(0);
  });
});

describe("admission evidence fetched per open", () => {
  /** The evidence fetches and this device's own envelope uploads that `work` sends. */
  async function requestsOf(account: TestAccount, work: () => Promise<unknown>) {
    const spy = vi.spyOn(globalThis, "fetch");
    try {
      await work();
      const sent = spy.mock.calls.map(([input, init]) => ({
        method: init?.method ?? "GET",
        path: new URL(input instanceof Request ? input.url : String(input)).pathname,
        body: typeof init?.body === "string" ? init.body : "",
      }));
      return {
        evidence: sent.filter((r) => r.path.endsWith("/admission-evidence")).length,
        ownEnvelopes: sent.filter(
          (r) => r.method === "PUT" && r.path.endsWith("/key-envelope") && JSON.parse(r.body).recipientDeviceId === account.deviceId,
        ).length,
      };
    } finally {
      spy.mockRestore();
    }
  }

  type Setup = () => Promise<{ account: TestAccount; open: () => Promise<unknown> }>;
  const roomCases: { name: string; setup: Setup; evidence: number; ownEnvelopes: number }[] = [
    {
      name: "the key owner's first open, which creates and shares the key",
      setup: async () => {
        const { owner, room } = await denWithKey();
        return { account: owner, open: () => ensureRoomKey(owner.session, room) };
      },
      evidence: 1,
      ownEnvelopes: 1,
    },
    {
      name: "a member's first open, which opens a shared envelope",
      setup: async () => {
        const { owner, den, room } = await denWithKey();
        const member = await createTestAccount("member");
        await admitMember(owner, den.id, member);
        await ensureRoomKey(owner.session, room);
        const memberRoom = await roomFor(member, den.id, room.id);
        return { account: member, open: () => ensureRoomKey(member.session, memberRoom) };
      },
      evidence: 1,
      ownEnvelopes: 0,
    },
    {
      name: "an open whose key is already kept",
      setup: async () => {
        const { owner, room } = await denWithKey();
        await ensureRoomKey(owner.session, room);
        return { account: owner, open: () => ensureRoomKey(owner.session, room) };
      },
      evidence: 1,
      ownEnvelopes: 0,
    },
    {
      name: "two opens one after the other, each with its own evidence",
      setup: async () => {
        const { owner, room } = await denWithKey();
        return { account: owner, open: async () => (await ensureRoomKey(owner.session, room), ensureRoomKey(owner.session, room)) };
      },
      evidence: 2,
      ownEnvelopes: 1,
    },
    {
      name: "the direct key owner's first open",
      setup: async () => {
        const [requester, peer] = await Promise.all([createTestAccount("asker"), createTestAccount("peer")]);
        const { forRequester } = await connectDirect(requester!, peer!);
        return { account: requester!, open: () => ensureDirectKey(requester!.session, forRequester) };
      },
      evidence: 1,
      ownEnvelopes: 1,
    },
    {
      name: "the direct peer's first open",
      setup: async () => {
        const [requester, peer] = await Promise.all([createTestAccount("asker"), createTestAccount("peer")]);
        const { forRequester, forPeer } = await connectDirect(requester!, peer!);
        await ensureDirectKey(requester!.session, forRequester);
        return { account: peer!, open: () => ensureDirectKey(peer!.session, forPeer) };
      },
      evidence: 1,
      ownEnvelopes: 0,
    },
  ];

  it.each(roomCases)("$name", async ({ setup, evidence, ownEnvelopes }) => {
    const { account, open } = await setup();
    expect(await requestsOf(account, open)).toEqual({ evidence, ownEnvelopes });
  });
});
