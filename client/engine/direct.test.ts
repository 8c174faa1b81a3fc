import "./testing/serviceDouble";
import { createTestAccount, type TestAccount } from "./testing/engineHarness";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { apiClient } from "./apiClient";
import type { DirectConversation } from "./apiTypes";
import {
  answerDirectRequest,
  DIRECT_TEXTS,
  directBindingStorageKey,
  startDirectConversation,
  toggleBlock,
  type DirectBinding,
} from "./direct";

let requester: TestAccount;
let peer: TestAccount;

beforeEach(async () => {
  [requester, peer] = await Promise.all([createTestAccount("asker"), createTestAccount("asked")]);
});

afterEach(() => vi.unstubAllGlobals());

const pinOf = async (account: TestAccount, id: string) => {
  const text = await account.vault.secureGet(directBindingStorageKey(id));
  return text === undefined ? undefined : (JSON.parse(text) as DirectBinding);
};
const listed = async (account: TestAccount, id: string) =>
  (await apiClient.directConversations(account.token)).find((c) => c.id === id);

/** Lets the service answer, then rewrites the JSON answers of GET requests whose path ends so. */
function rewriteAnswers(pathEnd: string, rewrite: (body: unknown) => unknown): void {
  const fetch = globalThis.fetch;
  vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
    const answer = await fetch(input, init);
    if ((init?.method ?? "GET") !== "GET" || !new URL(String(input)).pathname.endsWith(pathEnd)) return answer;
    return new Response(JSON.stringify(rewrite(await answer.json())), { status: answer.status, headers: answer.headers });
  });
}

async function request(): Promise<DirectConversation> {
  return (await startDirectConversation(requester.session, { accountId: peer.accountId, identityGeneration: 1 }))!;
}

describe("direct conversations", () => {
  it("starting with oneself does nothing", async () => {
    expect(await startDirectConversation(requester.session, { accountId: requester.accountId, identityGeneration: 1 })).toBeUndefined();
    expect(await apiClient.directConversations(requester.token)).toEqual([]);
  });

  it("both sides pin the same binding, its participants in ascending order", async () => {
    const started = await request();
    const pinned = await pinOf(requester, started.id);
    expect(pinned?.participantAccountIds).toEqual([requester.accountId, peer.accountId].sort());
    expect(pinned?.participantIdentityGenerations).toEqual([1, 1]);
    expect(await pinOf(peer, started.id)).toBeUndefined();
    expect(await answerDirectRequest(peer.session, started.id, "accept")).toBe(DIRECT_TEXTS.accepted);
    expect(await pinOf(peer, started.id)).toEqual(pinned);
    expect((await listed(requester, started.id))?.status).toBe("accepted");
  });

  it("declining answers the service and writes no pin", async () => {
    const started = await request();
    expect(await answerDirectRequest(peer.session, started.id, "decline")).toBe(DIRECT_TEXTS.declined);
    expect((await listed(requester, started.id))?.status).toBe("declined");
    expect(await pinOf(peer, started.id)).toBeUndefined();
  });

  it.each([
    ["a third account", (ids: string[]) => [ids[0], "someone-else"]],
    ["only one participant", (ids: string[]) => [ids[0]]],
  ])("an establishment naming %s is not accepted", async (_name, participants) => {
    const started = await request();
    rewriteAnswers("/security-binding", (body) => {
      const { establishment } = body as { establishment: { payload: { participantAccountIds: string[] } } };
      establishment.payload.participantAccountIds = participants(establishment.payload.participantAccountIds) as string[];
      return body;
    });
    await expect(answerDirectRequest(peer.session, started.id, "accept")).rejects.toThrow(DIRECT_TEXTS.otherParticipants);
    vi.unstubAllGlobals();
    expect((await listed(peer, started.id))?.status).toBe("pending");
    expect(await pinOf(peer, started.id)).toBeUndefined();
  });

  it("a request no longer listed is not accepted", async () => {
    const started = await request();
    rewriteAnswers("/direct-conversations", () => []);
    await expect(answerDirectRequest(peer.session, started.id, "accept")).rejects.toThrow(DIRECT_TEXTS.requestGone);
    vi.unstubAllGlobals();
    expect((await listed(peer, started.id))?.status).toBe("pending");
  });

  it("blocking and unblocking answer their notices and show on both sides", async () => {
    const started = await request();
    await answerDirectRequest(peer.session, started.id, "accept");
    expect(await toggleBlock(requester.session, (await listed(requester, started.id))!)).toBe(DIRECT_TEXTS.blocked);
    expect(await listed(peer, started.id)).toMatchObject({ blocked: true, blockedByMe: false });
    expect(await toggleBlock(requester.session, (await listed(requester, started.id))!)).toBe(DIRECT_TEXTS.unblocked);
    expect(await listed(peer, started.id)).toMatchObject({ blocked: false });
  });
});
