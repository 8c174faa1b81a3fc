// Two accounts in one Den, each in its own browser: what one does reaches the other without a
// reload — a mention while the other's window is in the background, a change of presence, a
// private-message request turned down.

import type { Page } from "@playwright/test";
import {
  denWithGuest,
  emulatePageVisibility,
  expect,
  journeyShot,
  memberRow,
  raisedNotifications,
  recordSystemNotifications,
  serviceRequest,
  setPageHidden,
  signIn,
  test,
  watchSessionToken,
} from "../harness";
import { composer, messageWith, send } from "../views/shellPages";

test.describe.configure({ mode: "parallel", timeout: 240_000 });

const DEN = "Copper Hollow";
const WELCOME = "Welcome in.";
const PEERS = { den: DEN, welcome: WELCOME, viewport: { width: 1280, height: 800 } };

/** Resolves once the page has loaded the open room's messages again (a poll or a socket refresh). */
function roomLoad(page: Page) {
  return page.waitForResponse((r) => /\/api\/v1\/rooms\/[^/]+\/messages\?/.test(r.url()) && r.request().method() === "GET");
}

/** Two further loads: the one running when a message showed has finished its notice by then. */
async function twoMoreRoomLoads(page: Page): Promise<void> {
  await roomLoad(page);
  await roomLoad(page);
}

async function openNotificationSettings(page: Page) {
  await page.getByRole("button", { name: "Notification settings" }).click();
  const settings = page.getByRole("dialog", { name: "Notifications" });
  await expect(settings).toBeVisible();
  return settings;
}

test("with the window in the background a mention raises exactly one system notification; a first load, a plain message and a visible window raise none", async ({ page, browser, app }) => {
  const { context, guest, guestAccount } = await denWithGuest(page, browser, app.origin, {
    ...PEERS,
    prepareGuest: async (tab) => {
      await emulatePageVisibility(tab);
      await recordSystemNotifications(tab);
      await tab.context().grantPermissions(["notifications"], { origin: app.origin });
    },
  });
  try {
    const settings = await openNotificationSettings(guest);
    await settings.getByRole("button", { name: "Enable system alerts" }).click();
    await expect(settings.getByText("Generic system alerts are enabled on this device.")).toBeVisible();
    await settings.getByRole("button", { name: "Close" }).first().click();

    // The session starts with the window in the background: the room's first load holds the
    // host's message, which has never been seen here, and still raises nothing.
    await setPageHidden(guest, true);
    await signIn(guest, app.origin, guestAccount);
    await guest.getByRole("navigation", { name: "Dens" }).getByRole("button", { name: DEN }).click();
    await expect(messageWith(guest, WELCOME)).toBeVisible({ timeout: 60_000 });
    await twoMoreRoomLoads(guest);
    expect(await raisedNotifications(guest)).toEqual([]);

    const levels = await openNotificationSettings(guest);
    await levels.getByLabel("Default Den activity").selectOption("mentions");
    await expect(levels.getByLabel("Default Den activity")).toBeEnabled();
    await levels.getByRole("button", { name: "Close" }).first().click();

    await send(page, "Plain words for everyone.");
    await expect(messageWith(guest, "Plain words for everyone.")).toBeVisible({ timeout: 30_000 });
    await twoMoreRoomLoads(guest);
    expect(await raisedNotifications(guest)).toEqual([]);

    // The mention, in another letter case: one notification, whatever number of socket
    // refreshes and polls then load the room again, and it carries nothing of the message.
    await send(page, `Over to you, @${guestAccount.username.toUpperCase()}!`);
    await expect.poll(async () => (await raisedNotifications(guest)).length, { timeout: 30_000 }).toBe(1);
    await twoMoreRoomLoads(guest);
    await twoMoreRoomLoads(guest);
    expect(await raisedNotifications(guest)).toEqual([
      { title: "Moxary", options: { body: "New encrypted activity", icon: "/moxary-mark.svg", tag: "moxary-encrypted-activity" } },
    ]);
    await journeyShot(guest, "background-mention-guest");

    // Back in the foreground, a mention is simply read.
    await setPageHidden(guest, false);
    await send(page, `And again, @${guestAccount.username}.`);
    await expect(messageWith(guest, `And again, @${guestAccount.username}.`)).toBeVisible({ timeout: 30_000 });
    await twoMoreRoomLoads(guest);
    expect(await raisedNotifications(guest)).toHaveLength(1);
  } finally {
    await context.close();
  }
});

test("the other account sees each presence the member picks, and idle while that member's window is in the background", async ({ page, browser, app }) => {
  const { context, guest, guestAccount } = await denWithGuest(page, browser, app.origin, { ...PEERS, prepareGuest: emulatePageVisibility });
  try {
    const row = memberRow(page, guestAccount.username);
    await expect(row).toHaveAccessibleName(/, Online$/, { timeout: 30_000 });

    // The member's change goes out as a heartbeat; the host's list is read again at the next
    // socket frame, which the member's own message sends.
    const cases: Array<{ pick?: string; hidden?: boolean; sent: string; shown: string }> = [
      { pick: "dnd", sent: "dnd", shown: "Do not disturb" },
      { pick: "invisible", sent: "invisible", shown: "Offline" },
      { pick: "online", hidden: true, sent: "idle", shown: "Idle" },
      { hidden: false, sent: "online", shown: "Online" },
    ];
    for (const { pick, hidden, sent, shown } of cases) {
      const beat = guest.waitForRequest((r) => r.url().endsWith("/api/v1/presence/heartbeat") && r.postDataJSON()?.status === sent);
      if (pick !== undefined) {
        await guest.getByRole("button", { name: "Account settings" }).click();
        const settings = guest.getByRole("dialog", { name: "Account settings" });
        await settings.getByLabel("Status").selectOption(pick);
        await settings.getByRole("button", { name: "Close" }).first().click();
        await expect(settings).toBeHidden();
      }
      if (hidden !== undefined) await setPageHidden(guest, hidden);
      await (await beat).response();
      await send(guest, `Now ${shown.toLowerCase()}.`);
      await expect(row, `after "${sent}"`).toHaveAccessibleName(new RegExp(`, ${shown}$`), { timeout: 30_000 });
      if (shown === "Do not disturb") await journeyShot(page, "presence-seen-by-host");
    }
  } finally {
    await context.close();
  }
});

test("a private-message request the other account declines: the requester sees it declined and nothing was exchanged", async ({ page, browser, app }) => {
  const hostToken = watchSessionToken(page);
  const { context, guest, guestAccount } = await denWithGuest(page, browser, app.origin, PEERS);
  try {
    await memberRow(page, guestAccount.username).click();
    await expect(page.getByText("Your encrypted private-message request is waiting for a response.")).toBeVisible({ timeout: 30_000 });

    await guest.getByRole("button", { name: "Private messages" }).click();
    const requests = guest.getByRole("complementary", { name: "Private messages" });
    await expect(requests.getByText("incoming request")).toBeVisible({ timeout: 30_000 });
    await requests.getByRole("button", { name: "Decline", exact: true }).click();
    await expect(guest.locator(".toast")).toContainText("Private-message request declined.");
    await expect(requests.getByText("declined", { exact: true })).toBeVisible();
    await expect(requests.getByRole("button", { name: "Accept", exact: true })).toHaveCount(0);

    // The requester learns it over the socket, without a reload, and has nowhere to write.
    await expect(page.getByText("This private-message request was declined.")).toBeVisible({ timeout: 30_000 });
    await expect(page.getByRole("complementary", { name: "Private messages" }).getByText("declined", { exact: true })).toBeVisible();
    await expect(composer(page, /^Message @/)).toHaveCount(0);
    await journeyShot(page, "direct-request-declined");

    // Nor did anything pass through the service: no key for any device, no message.
    const token = await hostToken();
    const [conversation] = await serviceRequest<Array<{ id: string; status: string }>>(app.double.url, "GET", "/api/v1/direct-conversations", { token });
    expect(conversation?.status).toBe("declined");
    const recipients = await serviceRequest<Array<{ hasEnvelope: boolean }>>(app.double.url, "GET", `/api/v1/direct-conversations/${conversation!.id}/key-recipients`, { token });
    expect(recipients.length).toBeGreaterThan(1);
    expect(recipients.filter((r) => r.hasEnvelope)).toEqual([]);
    expect(await serviceRequest(app.double.url, "GET", `/api/v1/direct-conversations/${conversation!.id}/messages`, { token })).toEqual([]);
  } finally {
    await context.close();
  }
});
