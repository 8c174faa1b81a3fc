// The notification switch: what it asks the platform, what it stores in the account's vault,
// what it says, and what the next sign-in restores. The platform's notifications are a
// stand-in (Node has none); the vault and the sign-in are the real ones against the double.
import { createTestClient, newDeviceAccount, type TestClient } from "./testing/clientHarness";
import { afterEach, beforeAll, expect, it, vi } from "vitest";
import { secureGet, secureRemove, secureSet } from "../security/secureVault";
import { NOTIFICATION_TOASTS } from "./notifications";
import { NOTIFICATIONS_PREFERENCE_KEY } from "./sessionRecords";

let client: TestClient;
const ada = newDeviceAccount("ada");

/** The platform's notifications, answering a permission request with `answer`. */
function platformNotifications(permission: NotificationPermission, answer: NotificationPermission = permission) {
  const platform = {
    permission,
    asked: 0,
    async requestPermission() {
      platform.asked += 1;
      platform.permission = answer;
      return answer;
    },
  };
  vi.stubGlobal("Notification", platform);
  return platform;
}

beforeAll(async () => {
  client = createTestClient();
  await client.register(ada);
}, 60_000);

afterEach(() => {
  vi.unstubAllGlobals();
});

it.each<{
  name: string;
  platform: "none" | [NotificationPermission, NotificationPermission];
  on: boolean;
  stored: string | undefined;
  want: { on: boolean; stored: string | undefined; toast: string; asked: number };
}>([
  {
    name: "on: turns off and forgets the preference",
    platform: ["granted", "granted"],
    on: true,
    stored: "enabled",
    want: { on: false, stored: undefined, toast: NOTIFICATION_TOASTS.off, asked: 0 },
  },
  {
    name: "off, permission granted: turns on and stores it",
    platform: ["default", "granted"],
    on: false,
    stored: undefined,
    want: { on: true, stored: "enabled", toast: NOTIFICATION_TOASTS.on, asked: 1 },
  },
  {
    name: "off, permission refused: stays off and removes a stale preference",
    platform: ["default", "denied"],
    on: false,
    stored: "enabled",
    want: { on: false, stored: undefined, toast: NOTIFICATION_TOASTS.refused, asked: 1 },
  },
  {
    name: "off, without system notifications: says so and stores nothing",
    platform: "none",
    on: false,
    stored: "enabled",
    want: { on: false, stored: "enabled", toast: NOTIFICATION_TOASTS.unsupported, asked: 0 },
  },
])("$name", async ({ platform, on, stored, want }) => {
  const notifications = platform === "none" ? undefined : platformNotifications(...platform);
  if (stored === undefined) await secureRemove(NOTIFICATIONS_PREFERENCE_KEY);
  else await secureSet(NOTIFICATIONS_PREFERENCE_KEY, stored);
  client.context.update({ systemNotificationsEnabled: on });
  client.toasts.length = 0;

  await client.actions.toggleSystemNotifications();

  expect(client.state().systemNotificationsEnabled).toBe(want.on);
  expect(await secureGet(NOTIFICATIONS_PREFERENCE_KEY)).toBe(want.stored);
  expect(client.toasts).toEqual([want.toast]);
  expect(notifications?.asked ?? 0).toBe(want.asked);
});

it("the next sign-in restores the switch while the permission holds", async () => {
  const platform = platformNotifications("default", "granted");
  client.context.update({ systemNotificationsEnabled: false });
  await client.actions.toggleSystemNotifications();
  expect(client.state().systemNotificationsEnabled).toBe(true);

  for (const [permission, restored] of [["granted", true], ["denied", false]] as const) {
    await client.actions.signOut();
    client.context.update({ systemNotificationsEnabled: !restored });
    platform.permission = permission;
    await client.signIn(ada);
    expect(client.state().systemNotificationsEnabled).toBe(restored);
  }
});
