// The shell's private-conversation operations against the service double: starting one from
// the member list (a new request, or the open one with that person), and what a failure of
// start, answer or block does (the console hears it; the screen only stops being busy).
import { createTestClient, newDeviceAccount, type TestClient } from "../../session/testing/clientHarness";
import { createTestAccount, recoverTestAccount, type TestAccount } from "../../engine/testing/engineHarness";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { apiClient } from "../../engine/apiClient";
import type { DenMember, DirectConversation } from "../../engine/apiTypes";
import { directBindingStorageKey } from "../../engine/direct";
import type { ClientContextValue } from "../../session/clientContext";
import type { DerivedViews } from "../../session/derivedViews";
import { createShellOperations, type ShellOperations } from "./shellOperations";

let client: TestClient;
let ops: ShellOperations;

function member(account: TestAccount): DenMember {
  return {
    accountId: account.accountId,
    displayName: account.username,
    username: account.username,
    discriminator: "0001",
    role: "member",
    isBot: false,
    userTypeIds: [],
    identityGeneration: 1,
    presence: "online",
  };
}

async function conversationsWith(peer: TestAccount): Promise<DirectConversation[]> {
  return (await apiClient.directConversations(peer.token)).filter((c) => c.peerAccountId === client.engine()!.account.id);
}

beforeAll(async () => {
  client = createTestClient();
  await client.register(newDeviceAccount("ada"));
  const view: () => ClientContextValue = () => ({
    state: client.state(),
    update: client.context.update,
    refs: client.refs,
    engine: client.engine(),
    actions: client.actions,
    views: {} as DerivedViews,
  });
  ops = createShellOperations(view);
}, 60_000);

afterEach(() => {
  vi.restoreAllMocks();
});

describe("starting a private conversation from the member list", () => {
  it("asks the person, pins the signed binding, opens the conversation and closes the popover and drawer", async () => {
    const peer = await createTestAccount("peer");
    client.context.update({ view: "den", encryptionPopoverOpen: true, mobileNavOpen: true });
    await ops.startDirect(member(peer));

    const [asked] = await conversationsWith(peer);
    expect(asked).toMatchObject({ status: "pending", requestDirection: "incoming" });
    const binding = JSON.parse((await client.engine()!.vault.secureGet(directBindingStorageKey(asked!.id)))!);
    expect(binding.participantAccountIds).toEqual([client.engine()!.account.id, peer.accountId].sort());
    expect(client.state()).toMatchObject({
      view: "direct",
      selectedDirectId: asked!.id,
      encryptionPopoverOpen: false,
      mobileNavOpen: false,
      busy: false,
      error: null,
    });
  });

  it("opens the conversation already running with that person instead of asking again", async () => {
    const peer = await createTestAccount("peer");
    await ops.startDirect(member(peer));
    const [first] = await conversationsWith(peer);
    client.context.update({ view: "den", selectedDirectId: null, encryptionPopoverOpen: true, mobileNavOpen: true });

    await ops.startDirect(member(peer));
    expect(await conversationsWith(peer)).toHaveLength(1);
    expect(client.state()).toMatchObject({ view: "direct", selectedDirectId: first!.id, encryptionPopoverOpen: false, mobileNavOpen: false });
  });

  it("asks again after the person declined", async () => {
    const peer = await createTestAccount("peer");
    await ops.startDirect(member(peer));
    const [declined] = await conversationsWith(peer);
    await apiClient.respondDirectRequest(peer.token, declined!.id, "decline");
    await client.actions.loadDirectConversations();

    await ops.startDirect(member(peer));
    const asked = (await conversationsWith(peer)).find((c) => c.id !== declined!.id);
    expect(asked).toMatchObject({ status: "pending" });
    expect(client.state().selectedDirectId).toBe(asked!.id);
    expect(await client.engine()!.vault.secureGet(directBindingStorageKey(asked!.id))).toBeDefined();
  });

  it("passes over a conversation bound to the person's identity before a recovery, and asks anew", async () => {
    const peer = await createTestAccount("peer");
    await ops.startDirect(member(peer));
    const [old] = await conversationsWith(peer);
    const recovered = await recoverTestAccount(peer);
    await client.actions.loadDirectConversations();

    await ops.startDirect({ ...member(recovered), identityGeneration: 2 });
    const asked = (await conversationsWith(recovered)).find((c) => c.id !== old!.id);
    expect(asked).toMatchObject({ status: "pending", requestDirection: "incoming" });
    expect(client.state().selectedDirectId).toBe(asked!.id);
    const binding = JSON.parse((await client.engine()!.vault.secureGet(directBindingStorageKey(asked!.id)))!);
    expect(binding.participantIdentityGenerations).toContain(2);
  });

  it("does nothing for the own account", async () => {
    const before = await apiClient.directConversations(client.engine()!.token);
    const own = client.engine()!.account;
    await ops.startDirect({ ...member({ accountId: own.id, username: own.username } as TestAccount) });
    expect(await apiClient.directConversations(client.engine()!.token)).toEqual(before);
  });
});

describe("a failed start, answer or block", () => {
  it.each<[string, (peer: TestAccount) => Promise<void>]>([
    [
      "start, when the person blocked this account",
      async (peer) => {
        await apiClient.blockAccount(peer.token, client.engine()!.account.id);
        await ops.startDirect(member(peer));
      },
    ],
    [
      "answer, when the request is gone",
      async (peer) => {
        const gone = { id: crypto.randomUUID(), peerAccountId: peer.accountId } as DirectConversation;
        await ops.answerRequest(gone, true);
      },
    ],
    [
      "block, when the account is unknown",
      async () => {
        const nobody = { id: crypto.randomUUID(), peerAccountId: crypto.randomUUID(), blockedByMe: false } as DirectConversation;
        await ops.toggleBlock(nobody);
      },
    ],
  ])("%s goes to the console and shows nothing", async (_, act) => {
    const peer = await createTestAccount("peer");
    client.context.update({ error: "an earlier error", toast: null });
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);

    await act(peer);

    expect(logged).toHaveBeenCalledTimes(1);
    expect(logged.mock.calls[0]![0]).toBeInstanceOf(Error);
    expect(client.state()).toMatchObject({ busy: false, error: null, toast: null });
  });
});
