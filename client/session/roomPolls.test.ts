// The open room's poll against the double, counting what it asks of the service: while the log
// does not grow, no admission evidence (the checkpoint is still verified every time); whatever
// could give a device a claim to the key grows the log, and the next poll serves that device.
import "../engine/testing/serviceDouble";
import {
  addTestDevice,
  admitMember,
  createTestAccount,
  createTestDen,
  roomFor,
  serviceDouble,
  type TestAccount,
} from "../engine/testing/engineHarness";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ensureRoomKey } from "../engine/conversationKeys";
import { apiClient } from "../engine/apiClient";
import type { Den, Room } from "../engine/apiTypes";
import { sendRoomText } from "../engine/messages";
import { trustDevice } from "../engine/trustedDevices";
import { roomPollTick } from "./useRealtime";

const { world } = serviceDouble;
/** Polls in a minute at the poll's period. */
const A_MINUTE_OF_POLLS = 15;

let requests: string[] = [];
/** When set, the next request it matches fails as a lost connection would. */
let failNext: RegExp | undefined;

beforeEach(() => {
  requests = [];
  const network = globalThis.fetch;
  vi.stubGlobal("fetch", (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(input instanceof Request ? input.url : String(input));
    const line = `${init?.method ?? "GET"} ${url.pathname}`;
    requests.push(line);
    if (failNext?.test(line)) {
      failNext = undefined;
      return Promise.reject(new TypeError("fetch failed"));
    }
    return network(input, init);
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
  failNext = undefined;
});

const evidenceRequests = () => requests.filter((line) => line.endsWith("/admission-evidence")).length;
const checkpointRequests = () => requests.filter((line) => line.endsWith("/transparency/checkpoint/latest")).length;
const envelopeHolders = (roomId: string) => [...world.rooms.get(roomId)!.envelopes.values()].map((e) => e.recipientDeviceId).sort();

/** An owner in a Den's room with its key open, as the window has it while the room shows. */
async function openRoom(): Promise<{ owner: TestAccount; den: Den; room: Room; poll(): Promise<unknown> }> {
  const owner = await createTestAccount("keeper");
  const { den, room: created } = await createTestDen(owner, "Quiet Cove");
  const room = await roomFor(owner, den.id, created.id);
  await ensureRoomKey(owner.session, room);
  const key = owner.session.state().roomKey;
  expect(key).not.toBeNull();
  return { owner, den, room, poll: () => roomPollTick(owner.session, room, key) };
}

async function pollsFor(poll: () => Promise<unknown>, times: number) {
  for (let i = 0; i < times; i++) await poll();
}

describe("the open room's poll", () => {
  it("asks for no admission evidence for a minute while the log does not grow, and verifies every checkpoint", async () => {
    const { poll } = await openRoom();
    requests = [];
    await pollsFor(poll, A_MINUTE_OF_POLLS);
    expect(evidenceRequests()).toBe(0);
    expect(checkpointRequests()).toBe(A_MINUTE_OF_POLLS);
  });

  it("serves a device another member added within one poll, even when a send verified the grown log first", async () => {
    const { owner, den, room, poll } = await openRoom();
    const member = await createTestAccount("sailor");
    await admitMember(owner, den.id, member);
    await poll();
    expect(envelopeHolders(room.id)).toEqual([owner.deviceId, member.deviceId].sort());

    const laptop = await addTestDevice(member);
    // The owner writes before the poll comes round: that send proves admission at the grown
    // log, but shares nothing; the poll must not take it for a sharing pass.
    await sendRoomText(owner.session, room, "Before the poll.", undefined);
    expect(requests.filter((line) => line.startsWith("POST") && line.endsWith("/messages"))).toHaveLength(1);
    requests = [];
    await poll();
    expect(evidenceRequests()).toBe(1);
    expect(envelopeHolders(room.id)).toContain(laptop.deviceId);
    requests = [];
    await pollsFor(poll, 3);
    expect(evidenceRequests()).toBe(0);
  });

  it("runs the whole road again after a pass that failed", async () => {
    const { owner, den, room, poll } = await openRoom();
    const member = await createTestAccount("sailor");
    await admitMember(owner, den.id, member);
    failNext = /^PUT .*\/key-envelopes?$/;
    await poll();
    expect(envelopeHolders(room.id)).toEqual([owner.deviceId]);

    requests = [];
    await poll();
    expect(evidenceRequests()).toBe(1);
    expect(envelopeHolders(room.id)).toEqual([owner.deviceId, member.deviceId].sort());
  });

  it("runs the whole road while a device waits for review, and serves it once the user trusts it", async () => {
    const { owner, den, room, poll } = await openRoom();
    const careful = await createTestAccount("careful");
    await admitMember(owner, den.id, careful);
    await apiClient.updateDeviceKeyApprovalPolicy(careful.token, careful.deviceId, "review");
    await poll();
    const [held] = owner.session.state().pendingKeyApprovals;
    expect(held?.deviceId).toBe(careful.deviceId);

    requests = [];
    await poll();
    expect(evidenceRequests()).toBe(1);
    expect(envelopeHolders(room.id)).toEqual([owner.deviceId]);

    // Trusted elsewhere (another room's approval, say): the next poll of this room serves it.
    await trustDevice(owner.accountId, { ...held!, displayName: "careful" }, owner.vault);
    await poll();
    expect(envelopeHolders(room.id)).toEqual([owner.deviceId, careful.deviceId].sort());
    expect(owner.session.state().pendingKeyApprovals).toEqual([]);
    requests = [];
    await poll();
    expect(evidenceRequests()).toBe(0);
  });
});
