// A room and a direct conversation keep their keys, envelopes and message encryption under
// one naming: the room's id (and key version), or the conversation's id. The service names
// conversations, and a Den member with the right names rooms, so either could name one like
// the other: the private conversation would then be sealed under a room's key (which every
// member of the room holds), or a conversation's key would be shared with a room. Each side
// refuses an id the other already holds, before anything is signed, stored or shared.
import { admitMember, createTestAccount, createTestDen, roomFor, serviceDouble, type TestAccount } from "./testing/engineHarness";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { apiClient } from "./apiClient";
import type { Den, DirectConversation, Room } from "./apiTypes";
import { ensureDirectKey, ensureRoomKey } from "./conversationKeys";
import { answerDirectRequest, directBindingStorageKey, startDirectConversation } from "./direct";
import { changeMemberRole, createRoomInDen } from "./governance";
import { KEY_SCOPE_TEXTS } from "./keyScopes";
import { sealRoomMessage } from "./messages";
import { refreshTransparency } from "./transparency";
import { keyScopeName, roomKeyEntry } from "../security/roomKeys";

let owner: TestAccount;
let alice: TestAccount;
let mallory: TestAccount;
let outsider: TestAccount;
let den: Den;
let room: Room;

const hex = (key: Uint8Array | null | undefined) => (key ? Buffer.from(key).toString("hex") : null);

/** The double gives the next conversation it creates the id `id` (a hostile service's choice). */
function nameNextConversation(id: string) {
  const world = serviceDouble.world as unknown as { uuid(): string };
  const spy = vi.spyOn(world, "uuid").mockImplementationOnce(() => id);
  return spy;
}

async function listed(account: TestAccount, id: string): Promise<DirectConversation> {
  return (await apiClient.directConversations(account.token)).find((c) => c.id === id)!;
}

beforeAll(async () => {
  [owner, alice, mallory, outsider] = await Promise.all([
    createTestAccount("owner"),
    createTestAccount("alice"),
    createTestAccount("mallory"),
    createTestAccount("outsider"),
  ]);
  ({ den, room } = await createTestDen(owner, "Shared Names"));
  for (const member of [alice, mallory]) await admitMember(owner, den.id, member);
  for (const account of [owner, alice, mallory]) await ensureRoomKey(account.session, await roomFor(account, den.id, room.id));
  expect(hex(alice.session.state().roomKey)).toBe(hex(owner.session.state().roomKey));
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("a conversation the service names like a room", () => {
  it("is refused by the participant who starts it while holding the room's key: nothing is signed or pinned", async () => {
    nameNextConversation(room.id);
    await expect(startDirectConversation(owner.session, { accountId: alice.accountId, identityGeneration: 1 })).rejects.toThrow(KEY_SCOPE_TEXTS.conversationNamedLikeRoom);
    expect(await owner.vault.secureGet(directBindingStorageKey(room.id))).toBeUndefined();
    const logged = await apiClient.directSecurityBinding(alice.token, room.id).catch(() => undefined);
    expect(logged).toBeUndefined();
  });

  it("is refused by the participant who answers it while holding the room's key, so no private word is sealed under it", async () => {
    // The outsider holds no key of the room, so its side cannot tell.
    nameNextConversation(room.id);
    const started = await startDirectConversation(outsider.session, { accountId: alice.accountId, identityGeneration: 1 });
    expect(started!.id).toBe(room.id);
    await expect(answerDirectRequest(alice.session, room.id, "accept")).rejects.toThrow(KEY_SCOPE_TEXTS.conversationNamedLikeRoom);
    expect(await alice.vault.secureGet(directBindingStorageKey(room.id))).toBeUndefined();
    expect((await listed(alice, room.id)).status).toBe("pending");
  });
});

describe("a room a member names like a conversation", () => {
  it("never receives the conversation's key: the room's key is refused and nothing is shared", async () => {
    // An honest conversation between the owner and Alice, with its key.
    const { id } = (await startDirectConversation(owner.session, { accountId: alice.accountId, identityGeneration: 1 }))!;
    await answerDirectRequest(alice.session, id, "accept");
    await ensureDirectKey(owner.session, await listed(owner, id));
    const conversationKey = hex(owner.session.state().directKey);
    expect(conversationKey).not.toBeNull();

    // Mallory, an administrator whose client picks the id, creates a room named like it.
    const members = await apiClient.members(owner.token, den.id);
    await changeMemberRole(owner.session, den.id, members.find((m) => m.accountId === mallory.accountId)!, "administrator");
    vi.spyOn(crypto, "randomUUID").mockReturnValueOnce(id as ReturnType<typeof crypto.randomUUID>);
    await createRoomInDen(mallory.session, den.id, { name: "lookalike", allowedUserTypeIds: [], visibility: "open", minimumRole: "member" });
    vi.restoreAllMocks();

    await expect(ensureRoomKey(owner.session, await roomFor(owner, den.id, id))).rejects.toThrow(KEY_SCOPE_TEXTS.roomNamedLikeConversation);
    expect(hex(owner.session.state().roomKey)).toBeNull();
    await ensureRoomKey(mallory.session, await roomFor(mallory, den.id, id)).catch(() => undefined);
    expect(hex(mallory.session.state().roomKey)).not.toBe(conversationKey);
    // What reached the room is the room's own first key, sealed by its creator; the owner sealed nothing.
    const senders = [...serviceDouble.world.rooms.get(id)!.envelopes.values()].map((e) => e.senderDeviceId);
    expect(senders).not.toContain(owner.deviceId);
  });
});

describe("a room's key at a send", () => {
  const payload = { kind: "message", text: "scoped" } as const;

  it("is read beside the scope check (one host round trip, not two in a row) and used once the check passed", async () => {
    const { vault } = owner.session;
    const asked: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const get = vault.secureGet.bind(vault);
    const scopeKey = directBindingStorageKey(keyScopeName(room.id, room.keyVersion));
    vi.spyOn(vault, "secureGet").mockImplementation(async (key) => {
      asked.push(key);
      if (key === scopeKey) await gate;
      return get(key);
    });
    const checkpoint = (await refreshTransparency(owner.session)).checkpoint.payload;
    const sealing = sealRoomMessage(owner.session, room, payload, checkpoint);
    await vi.waitFor(() => expect(asked).toContain(scopeKey));
    await vi.waitFor(() => expect(asked).toContain(roomKeyEntry(room.id, room.keyVersion)));
    release();
    const { key } = await sealing;
    expect(key).toBeDefined();
  });

  it("of a room named like a conversation is neither opened nor removed, even when its record is unreadable", async () => {
    const scope = keyScopeName(room.id, room.keyVersion);
    const entry = roomKeyEntry(room.id, room.keyVersion);
    const kept = await alice.vault.secureGet(entry);
    // An unreadable record would be removed once opened; a binding pin marks the name as a conversation's.
    await alice.vault.secureSet(entry, "unreadable");
    await alice.vault.secureSet(directBindingStorageKey(scope), "{}");
    try {
      const checkpoint = (await refreshTransparency(alice.session)).checkpoint.payload;
      await expect(sealRoomMessage(alice.session, room, payload, checkpoint)).rejects.toThrow(KEY_SCOPE_TEXTS.roomNamedLikeConversation);
      expect(await alice.vault.secureGet(entry)).toBe("unreadable");
    } finally {
      await alice.vault.secureRemove(directBindingStorageKey(scope));
      await alice.vault.secureSet(entry, kept!);
    }
  });
});
