// A Den member runs a modified client. Its payload encoder dates a calendar event
// "2030-05-04T18:30+01" (an ISO 8601 form the browser's own date parser cannot read, which
// once blanked every member's window for good), it renames itself "\u202Eevil", and it sends a
// message this test build cannot draw. The other member's window keeps its shell: the event
// shows the instant it names, the name shows as written and isolated, the undrawable message
// shows its failure line; the host, a moderator, removes both, and a reload shows the same.

import type { Page } from "@playwright/test";
import { UNDRAWABLE_TEXT } from "../globalSetup";
import { denWithGuest, expect, journeyShot, serviceRequest, signIn, test, watchSessionToken } from "../harness";
import { composer, messageWith, send } from "../views/shellPages";

test.describe.configure({ timeout: 300_000 });

const DEN = "Copper Hollow";
const WELCOME = "Welcome in.";
const HOSTILE_START = "2030-05-04T18:30+01";
const EVENT_TITLE = "Meetup at the hollow";
const SPOOF_NAME = "\u202Eevil";
const VIEWPORT = { width: 1280, height: 800 };

/**
 * The member's modified client: the payload encoder writes every calendar event's start as
 * `startsAt`. The client then signs and encrypts that payload as its own, as such a client
 * would; nothing of the receiving window is touched.
 */
async function modifiedClient(page: Page, startsAt: string): Promise<void> {
  await page.addInitScript((start: string) => {
    const stringify = JSON.stringify;
    JSON.stringify = function hostileStringify(this: unknown, ...args: Parameters<typeof JSON.stringify>) {
      const text = stringify.apply(JSON, args);
      if (typeof text !== "string" || !text.startsWith('{"v":3') || !text.includes('"calendarEvent":{')) return text;
      return text.replace(/"startsAt":"[^"]*"/, `"startsAt":${stringify(start)}`);
    } as typeof JSON.stringify;
  }, startsAt);
}

function log(page: Page) {
  return page.getByRole("log", { name: "Messages in #general" });
}

async function expectShell(page: Page) {
  await expect(page.locator(".app-shell")).toBeVisible();
  await expect(page.getByRole("navigation", { name: "Dens" })).toBeVisible();
  await expect(page.getByRole("main", { name: "Conversation" })).toBeVisible();
  await expect(page.getByRole("complementary", { name: "Members" })).toBeVisible();
}

/** The text the window shows for the instant the hostile start names: 17:30 UTC that day. */
function shownStart(page: Page): Promise<string> {
  return page.evaluate(() => new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }).format(Date.UTC(2030, 4, 4, 17, 30)));
}

async function openDen(page: Page) {
  await page.getByRole("navigation", { name: "Dens" }).getByRole("button", { name: DEN }).click();
  await expect(messageWith(page, WELCOME)).toBeVisible({ timeout: 60_000 });
}

async function removeMessage(page: Page, item: ReturnType<Page["locator"]>) {
  await item.hover();
  page.once("dialog", (confirm) => void confirm.accept());
  await item.getByRole("button", { name: "Remove" }).click();
}

test("a member's modified client sends a hostile date, name and message: the other window keeps its shell, shows them safely, and its moderator removes them; a reload shows the same", async ({ page, browser, app }) => {
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  let token!: () => Promise<string>;
  const { host, context, guest } = await denWithGuest(page, browser, app.origin, {
    den: DEN,
    welcome: WELCOME,
    viewport: VIEWPORT,
    prepareGuest: async (tab) => {
      await modifiedClient(tab, HOSTILE_START);
      token = watchSessionToken(tab);
    },
  });
  try {
    // The modified client names itself with an override, as the service lets any client do.
    const dens = await serviceRequest<{ id: string; name: string }[]>(app.double.url, "GET", "/api/v1/dens", { token: await token() });
    const denId = dens.find((den) => den.name === DEN)!.id;
    await serviceRequest(app.double.url, "PATCH", `/api/v1/dens/${denId}/me`, { token: await token(), body: { displayName: SPOOF_NAME } });

    await guest.getByRole("button", { name: "Create encrypted poll or event" }).click();
    const tools = guest.getByRole("dialog", { name: "Create for this room" });
    await tools.getByRole("tab", { name: "Event" }).click();
    await tools.getByLabel("Title").fill(EVENT_TITLE);
    await tools.getByLabel("When").fill("2030-05-04T18:30");
    await tools.getByRole("button", { name: "Create encrypted event" }).click();
    await expect(tools).toBeHidden({ timeout: 30_000 });
    // The composer waits for a sent text to show; this one shows its failure line instead.
    await composer(guest).fill(UNDRAWABLE_TEXT);
    await composer(guest).press("Enter");
    await expect(log(guest).locator("article.message", { hasText: "This message cannot be displayed." })).toBeVisible({ timeout: 30_000 });
    await send(guest, "Still talking after that.");

    // The host's window: the shell, the event at the instant it names, the failure line with
    // its Remove, the messages around them, and the sender's name isolated, as written.
    const when = await shownStart(page);
    const event = log(page).locator("article.message", { hasText: EVENT_TITLE });
    await expect(event).toBeVisible({ timeout: 60_000 });
    await expect(event.locator(".message-calendar-time")).toHaveText(when);
    const undrawable = log(page).locator("article.message", { hasText: "This message cannot be displayed." });
    await expect(undrawable).toBeVisible({ timeout: 30_000 });
    await expect(messageWith(page, "Still talking after that.")).toBeVisible({ timeout: 30_000 });
    await expect(messageWith(page, WELCOME)).toBeVisible();
    await expectShell(page);
    const spoofRow = page.getByRole("complementary", { name: "Members" }).locator(".member-row", { hasText: "evil" });
    await expect(spoofRow).toBeVisible({ timeout: 30_000 });
    await expect(spoofRow.locator(".member-name bdi")).toHaveText("evil");
    await expect(spoofRow.locator(".member-name")).not.toContainText("\u202E");
    await undrawable.hover();
    await expect(undrawable.getByRole("button", { name: "Remove" })).toBeVisible();
    await journeyShot(page, "hostile-member-placeholder");
    await journeyShot(page, "hostile-member-name-isolated");

    // The sender's own window draws the same and stands too.
    await expect(log(guest).locator("article.message", { hasText: "This message cannot be displayed." })).toBeVisible({ timeout: 30_000 });
    await expect(log(guest).locator("article.message", { hasText: EVENT_TITLE }).locator(".message-calendar-time")).toHaveText(when);
    await expectShell(guest);

    // A reload (sign-in again) shows the same, never a blank page.
    await signIn(page, app.origin, host);
    await openDen(page);
    await expect(log(page).locator("article.message", { hasText: "This message cannot be displayed." })).toBeVisible({ timeout: 30_000 });
    await expect(log(page).locator("article.message", { hasText: EVENT_TITLE }).locator(".message-calendar-time")).toHaveText(when);
    await expectShell(page);

    // The moderator removes both.
    await removeMessage(page, log(page).locator("article.message", { hasText: "This message cannot be displayed." }));
    await removeMessage(page, log(page).locator("article.message", { hasText: EVENT_TITLE }));
    await expect(log(page).getByText("Message removed")).toHaveCount(2, { timeout: 30_000 });
    await expect(log(page).locator("article.message", { hasText: "This message cannot be displayed." })).toHaveCount(0);
    await expect(log(page).locator("article.message", { hasText: EVENT_TITLE })).toHaveCount(0);

    await signIn(page, app.origin, host);
    await openDen(page);
    await expect(log(page).getByText("Message removed")).toHaveCount(2, { timeout: 30_000 });
    await expect(messageWith(page, "Still talking after that.")).toBeVisible();
    await expectShell(page);
    await journeyShot(page, "hostile-member-removed");
    expect(errors).toEqual([]);
  } finally {
    await context.close();
  }
});
