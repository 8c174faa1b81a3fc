import type { Locator, Page } from "@playwright/test";
import { closeDialog, createDenReady, openAdministration, openTab, putOffRecoveryReminder } from "./admin/denPages";
import { admitGuest, emulatePageVisibility, expect, hostDen, newAccount, registerAccount, serviceRequest, setPageHidden, test, watchSessionToken } from "./harness";
import { composer, dismissReminder, expectAccessible, messageWith, send, shot, shotAllWays } from "./views/shellPages";

test.describe.configure({ mode: "parallel" });

test("a draft stays in its room: text, attachment and reply never follow the person into another conversation", async ({ page, app }) => {
  test.setTimeout(150_000);
  await page.setViewportSize({ width: 1280, height: 800 });
  await registerAccount(page, app.origin, newAccount("drafter"));
  await dismissReminder(page);
  await createDenReady(page, "Copper Hollow");
  const panel = await openAdministration(page);
  await openTab(panel, "rooms");
  await panel.getByLabel("Room name").fill("workshop");
  await panel.getByRole("button", { name: "Create room" }).click();
  await expect(panel.locator(".room-admin-row", { hasText: "#workshop" })).toBeVisible({ timeout: 30_000 });
  await closeDialog(panel);
  const rooms = page.getByRole("complementary", { name: "Rooms" });
  const general = composer(page, "Message #general");
  const workshop = composer(page, "Message #workshop");

  await send(page, "Something to answer");
  await messageWith(page, "Something to answer").hover();
  await messageWith(page, "Something to answer").getByRole("button", { name: "Reply", exact: true }).click();
  await general.fill("only for #general");
  await page.locator('main input[type="file"]').setInputFiles({ name: "plans.txt", mimeType: "text/plain", buffer: Buffer.from("plans") });
  await expect(page.getByText("plans.txt · 5 B")).toBeVisible();

  await rooms.getByRole("button", { name: /^workshop/ }).click();
  await expect(workshop).toBeEnabled({ timeout: 30_000 });
  await expect(workshop).toHaveValue("");
  await expect(page.getByText("plans.txt · 5 B")).toHaveCount(0);
  await expect(page.getByText(/Replying to/)).toHaveCount(0);
  await expect(page.getByRole("button", { name: "Send message" })).toBeDisabled();
  // Enter in the empty field sends nothing here.
  await workshop.press("Enter");
  await workshop.fill("for #workshop");
  await shot(page, "timeline-draft-other-room");

  await page.getByRole("button", { name: "Private messages" }).click();
  await page.getByRole("navigation", { name: "Dens" }).getByRole("button", { name: "Copper Hollow" }).click();
  await rooms.getByRole("button", { name: /^general/ }).click();
  await expect(general).toHaveValue("only for #general");
  await expect(page.getByText("plans.txt · 5 B")).toBeVisible();
  await shot(page, "timeline-draft-kept");
  await rooms.getByRole("button", { name: /^workshop/ }).click();
  await expect(workshop).toHaveValue("for #workshop");
  await expect(page.getByRole("log", { name: "Messages in #workshop" }).locator("article.message")).toHaveCount(0);

  await rooms.getByRole("button", { name: /^general/ }).click();
  await general.press("Enter");
  await expect(messageWith(page, "only for #general")).toBeVisible({ timeout: 30_000 });
  await expect(messageWith(page, "only for #general").getByRole("link", { name: /plans\.txt/ })).toBeVisible();
  await expect(general).toHaveValue("");
  await rooms.getByRole("button", { name: /^workshop/ }).click();
  await expect(workshop).toHaveValue("for #workshop");
  await expect(page.getByRole("log", { name: "Messages in #workshop" }).locator("article.message")).toHaveCount(0);
});

/** Writes `count` messages one after another, each sent before the next is typed. */
async function sendMany(page: Page, prefix: string, count: number): Promise<void> {
  const field = composer(page);
  for (let i = 1; i <= count; i++) {
    await field.fill(`${prefix} ${i}`);
    await field.press("Enter");
    await expect(field).toHaveValue("", { timeout: 30_000 });
  }
}

/** The open room's unread count as the service holds it for this account. */
async function serviceUnread(app: { double: { url: string } }, token: string): Promise<number> {
  const state = await serviceRequest<{ unread: { resourceKind: string; count: number }[] }>(app.double.url, "GET", "/api/v1/account/notifications", { token });
  return state.unread.filter((row) => row.resourceKind === "room").reduce((sum, row) => sum + row.count, 0);
}

/** A message's top relative to the top of its list, in pixels. */
async function offsetInList(log: Locator, message: Locator): Promise<number> {
  const [list, item] = await Promise.all([log.boundingBox(), message.boundingBox()]);
  return item!.y - list!.y;
}

test("two members: the room opens at its newest and follows; scrolled up it holds its place and offers Jump to latest; the open room gathers no unread badge; a phone adds a reaction", async ({ page, browser, app }) => {
  test.setTimeout(240_000);
  await page.setViewportSize({ width: 1280, height: 800 });
  await emulatePageVisibility(page);
  await putOffRecoveryReminder(page);
  const hostToken = watchSessionToken(page);
  await registerAccount(page, app.origin, newAccount("host"));
  const code = await hostDen(page, "Copper Hollow", "Welcome in.");
  const guestContext = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const guest = await guestContext.newPage();
  await putOffRecoveryReminder(guest);
  const guestAccount = newAccount("guest");
  await registerAccount(guest, app.origin, guestAccount);
  await admitGuest(page, guest, guestAccount, code, "Copper Hollow", "Welcome in.");
  const token = await hostToken();

  // More than a window's height of messages, both members writing at once.
  await Promise.all([sendMany(page, "host says", 16), sendMany(guest, "guest says", 16)]);
  const log = page.getByRole("log", { name: "Messages in #general" });
  await expect(messageWith(page, "guest says 16")).toBeInViewport({ timeout: 30_000 });
  await expect.poll(() => serviceUnread(app, token), { timeout: 30_000 }).toBe(0);
  await expect(page.locator(".room-unread-badge, .unread-badge")).toHaveCount(0);

  // Opened afresh, the room shows its newest message, not its oldest.
  await guest.getByRole("button", { name: "Private messages" }).click();
  await guest.getByRole("navigation", { name: "Dens" }).getByRole("button", { name: "Copper Hollow" }).click();
  await expect(messageWith(guest, "host says 16")).toBeInViewport({ timeout: 30_000 });
  await expect(messageWith(guest, "Welcome in.")).not.toBeInViewport();

  // Scrolled up, the reader keeps their place while messages arrive below, and is told how many.
  const reading = messageWith(page, "host says 4");
  await reading.scrollIntoViewIfNeeded();
  const before = await offsetInList(log, reading);
  for (const text of ["below one", "below two", "below three"]) await send(guest, text);
  const jump = page.getByRole("button", { name: "Jump to latest, 3 new messages" });
  await expect(jump).toBeVisible({ timeout: 30_000 });
  expect(Math.abs((await offsetInList(log, reading)) - before)).toBeLessThanOrEqual(1);
  await expect(messageWith(page, "below three")).not.toBeInViewport();
  await expectAccessible(page, "jump to latest");
  await shotAllWays(page, "timeline-jump-to-latest");
  await jump.click();
  await expect(messageWith(page, "below three")).toBeInViewport();
  await expect(messageWith(page, "below three")).toBeFocused();
  await expect(jump).toBeHidden();

  // At the end, new messages are followed, and the open room is read as they arrive.
  await send(guest, "followed at the end");
  await expect(messageWith(page, "followed at the end")).toBeInViewport({ timeout: 30_000 });
  await expect.poll(() => serviceUnread(app, token), { timeout: 30_000 }).toBe(0);
  await expect(page.locator(".room-unread-badge, .unread-badge")).toHaveCount(0);

  // With the window in the background the same arrival stays unread until it shows again.
  await setPageHidden(page, true);
  await send(guest, "while you were away");
  const unread = page.getByRole("complementary", { name: "Rooms" }).getByRole("button", { name: /^general.*1 unread message/ });
  await expect(unread).toBeVisible({ timeout: 30_000 });
  expect(await serviceUnread(app, token)).toBe(1);
  await setPageHidden(page, false);
  await expect(unread).toBeHidden({ timeout: 30_000 });
  await expect.poll(() => serviceUnread(app, token), { timeout: 30_000 }).toBe(0);

  // On a phone the action bar's React entry offers the reactions.
  await page.setViewportSize({ width: 720, height: 800 });
  const target = messageWith(page, "while you were away");
  await expect(target.getByRole("button", { name: "React with 🎉" })).toBeHidden();
  await target.getByRole("button", { name: "React", exact: true }).click();
  const choices = page.getByRole("menu", { name: "React" });
  await expect(choices.getByRole("menuitem")).toHaveCount(4);
  await expectAccessible(page, "reaction menu at 720 px");
  await shot(page, "timeline-react-menu-720");
  await choices.getByRole("menuitem", { name: "React with 🎉" }).click();
  await expect(target.getByRole("button", { name: "Remove 🎉 reaction" })).toBeVisible({ timeout: 30_000 });
  await expect(messageWith(guest, "while you were away").getByRole("button", { name: "Add 🎉 reaction" })).toBeVisible({ timeout: 30_000 });
  await guestContext.close();
});

test("a room of 200 messages opens at its newest and is crossed by keyboard: one Tab stop, arrow keys between messages, Tab into the chosen one's actions, a skip to the composer", async ({ page, app }) => {
  // 200 sends, each verified and signed as any send is, take most of this test's time.
  test.setTimeout(600_000);
  await page.setViewportSize({ width: 1280, height: 800 });
  await registerAccount(page, app.origin, newAccount("keys"));
  await dismissReminder(page);
  await createDenReady(page, "Copper Hollow");
  await sendMany(page, "message", 200);
  const log = page.getByRole("log", { name: "Messages in #general" });
  const articles = log.locator("article.message");
  await expect(articles).toHaveCount(200, { timeout: 30_000 });
  await page.getByRole("button", { name: "Private messages" }).click();
  await page.getByRole("navigation", { name: "Dens" }).getByRole("button", { name: "Copper Hollow" }).click();
  await expect(messageWith(page, "message 200")).toBeInViewport({ timeout: 30_000 });
  await expect(articles.first()).not.toBeInViewport();

  // A pin and a search hit still bring their message into view from the end of the list.
  const toEnd = () => log.evaluate((node) => node.scrollTo({ top: node.scrollHeight }));
  const pinned = messageWith(page, "message 5");
  await pinned.scrollIntoViewIfNeeded();
  await pinned.hover();
  await pinned.getByRole("button", { name: "Pin", exact: true }).click();
  await expect(pinned.getByText("Pinned")).toBeVisible({ timeout: 30_000 });
  await toEnd();
  await expect(messageWith(page, "message 200")).toBeInViewport();
  await page.getByRole("button", { name: "1 pinned messages" }).click();
  await page.getByRole("dialog", { name: /^Pinned in/ }).getByRole("button", { name: /message 5/ }).click();
  await expect(pinned).toBeInViewport({ timeout: 10_000 });
  await toEnd();
  await page.getByRole("button", { name: "Search decrypted messages on this device" }).click();
  await page.getByRole("searchbox", { name: "Search messages" }).fill("message 17");
  await page.getByRole("region", { name: "Local encrypted-message search" }).getByRole("button", { name: /message 17$/ }).click();
  await expect(messageWith(page, "message 17")).toBeInViewport({ timeout: 30_000 });
  await toEnd();

  const stops = await log.evaluate((node) => [...node.querySelectorAll<HTMLElement>("a[href], button, input, [tabindex]")].filter((el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled).length);
  expect(stops).toBeLessThanOrEqual(12);
  // Tab enters at the message last chosen (the pinned one, whose button was pressed).
  await page.getByRole("button", { name: "Skip to composer" }).focus();
  await page.keyboard.press("Tab");
  await expect(pinned).toBeFocused();
  const newest = articles.last();
  await page.keyboard.press("End");
  await expect(newest).toBeFocused();
  await expect(newest).toBeInViewport();
  await page.keyboard.press("Home");
  await expect(articles.first()).toBeFocused();
  await expect(articles.first()).toBeInViewport();
  // The pin is an event of its own among the newest 200, so the oldest message has left the list.
  const total = await articles.count();
  for (let i = 1; i < total; i++) await page.keyboard.press("ArrowDown");
  await expect(newest).toBeFocused();
  await expect(newest).toBeInViewport();
  await page.keyboard.press("PageUp");
  const chosen = articles.nth(total - 11);
  await expect(chosen).toBeFocused();
  await expect(chosen).toBeInViewport();
  // Tab goes into that message's actions; Escape returns to it; the list remembers it.
  await page.keyboard.press("Tab");
  await expect(chosen.getByRole("toolbar", { name: "Message actions" }).getByRole("button").first()).toBeFocused();
  await page.keyboard.press("Escape");
  await expect(chosen).toBeFocused();
  await page.keyboard.press("Shift+Tab");
  await expect(page.getByRole("button", { name: "Skip to composer" })).toBeFocused();
  await shot(page, "timeline-skip-to-composer");
  await page.keyboard.press("Tab");
  await expect(chosen).toBeFocused();
  await shot(page, "timeline-keyboard-focus");
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Enter");
  await expect(composer(page)).toBeFocused();
});
