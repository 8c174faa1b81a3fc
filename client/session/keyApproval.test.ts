// Approving another device's keys: held back by the trusted-device directory (its policy asks
// for review), approved from the pending list, it is trusted and, for the open room, gets the
// room key at once; for another room at that room's next share.
import { createTestClient, newDeviceAccount, serviceDouble, type TestClient } from "./testing/clientHarness";
import { addTestDevice, roomFor, type TestAccount } from "../engine/testing/engineHarness";
import { beforeAll, expect, it } from "vitest";
import { shareRoomKey } from "../engine/admission";
import { ensureRoomKey } from "../engine/conversationKeys";
import { apiClient } from "../engine/apiClient";
import type { Den, Room } from "../engine/apiTypes";
import type { EngineSession } from "../engine/engineSession";
import { createDenAndKeys } from "../engine/governance";
import { loadTrustedDevices } from "../engine/trustedDevices";
import { DEVICE_TEXTS } from "./deviceFlows";

let client: TestClient;
let engine: EngineSession;
let den: Den;
let room: Room;
let key: Uint8Array<ArrayBuffer>;
const ada = newDeviceAccount("ada");

beforeAll(async () => {
  client = createTestClient();
  await client.register(ada);
  engine = client.engine()!;
  await client.signInRefresh;
  ({ den, room } = await createDenAndKeys(engine, "Harbor", "ada"));
  client.context.update({ selectedDenId: den.id });
  await client.actions.loadRoomsAndMembers();
  await ensureRoomKey(engine, room);
  key = client.state().roomKey!;
}, 60_000);

/** Another device of ada's whose keys the directory holds back for review. */
async function heldBackDevice(): Promise<TestAccount> {
  const device = await addTestDevice({
    session: engine,
    accountId: engine.account.id,
    deviceId: engine.deviceId,
    token: engine.token,
    email: ada.email,
    username: ada.username,
    keys: engine.deviceKeys,
    vault: engine.vault,
  });
  await apiClient.updateDeviceKeyApprovalPolicy(engine.token, device.deviceId, "review");
  await shareRoomKey(engine, den.id, room.id, key, room.keyVersion);
  expect(hasEnvelope(device)).toBe(false);
  return device;
}

function hasEnvelope(device: TestAccount): boolean {
  return serviceDouble.world.rooms.get(room.id)!.envelopes.has(`${room.keyVersion}:${device.deviceId}`);
}

function pendingFor(device: TestAccount) {
  return client.state().pendingKeyApprovals.filter((p) => p.deviceId === device.deviceId);
}

it.each([
  ["the open room gets its key at once", true],
  ["a room that is not open gets it at its next share", false],
])("approving a device: %s", async (_, open) => {
  const device = await heldBackDevice();
  const [approval] = pendingFor(device);
  expect(approval).toMatchObject({ scope: "room", resourceId: room.id, status: "unseen" });
  client.context.update({ selectedRoomId: open ? room.id : null });
  client.toasts.length = 0;

  await client.actions.approveDeviceKeys(approval!);

  expect(pendingFor(device)).toEqual([]);
  expect((await loadTrustedDevices(engine.account.id, engine.vault)).map((d) => d.deviceId)).toContain(device.deviceId);
  expect(client.toasts).toEqual([DEVICE_TEXTS.approved(approval!.displayName)]);
  expect(hasEnvelope(device)).toBe(open);
  if (!open) await shareRoomKey(engine, den.id, room.id, key, room.keyVersion);
  // The device opens the very key with what it was sent.
  await ensureRoomKey(device.session, await roomFor(device, den.id, room.id));
  expect(device.session.state().roomKey).toEqual(key);
});
