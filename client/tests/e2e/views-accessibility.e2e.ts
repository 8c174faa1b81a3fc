// Every screen and dialog of the signed-in window, one after another, checked with axe in both
// themes at the desktop and phone widths (phone-only parts at the phone width), with the target
// sizes and long names a person meets there.

import type { Page } from "@playwright/test";
import { closeDialog, createDen, finishRecovery, openAdministration, openTab } from "./admin/denPages";
import { expect, newAccount, registerAccount, test } from "./harness";
import { expectAccessibleAllWays, messageWith, send, shot, shotAllWays } from "./views/shellPages";

test.describe.configure({ mode: "parallel" });

const LONG_ROOM = "a".repeat(24) + "b".repeat(24);

async function closeNamed(page: Page, name: string | RegExp): Promise<void> {
  const dialog = page.getByRole("dialog", { name });
  await dialog.getByRole("button", { name: "Close" }).first().click();
  await expect(dialog).toBeHidden();
}

test("the empty window and the Den dialogs pass axe in both themes and widths; a long room name ends in an ellipsis", async ({ page, app }) => {
  test.setTimeout(300_000);
  await page.setViewportSize({ width: 1280, height: 800 });
  await registerAccount(page, app.origin, newAccount("axe"));
  const reminder = page.getByRole("dialog", { name: "Check your recovery plan" });
  await expect(reminder).toBeVisible();
  await expectAccessibleAllWays(page, "recovery reminder");
  await reminder.getByRole("button", { name: "Remind me later" }).click();
  await expect(page.getByRole("heading", { name: "Build your first Den" })).toBeVisible();
  await expectAccessibleAllWays(page, "empty window");
  await page.getByRole("button", { name: "Create a Den" }).first().click();
  await expectAccessibleAllWays(page, "Den creation");
  await closeNamed(page, "Create a Den");
  const secret = await createDen(page, "Copper Hollow");
  await expectAccessibleAllWays(page, "Den Recovery Secret");
  await finishRecovery(page, secret);

  const panel = await openAdministration(page);
  await expectAccessibleAllWays(page, "Den administration");
  await openTab(panel, "rooms");
  await panel.getByLabel("Room name").fill(LONG_ROOM);
  await panel.getByRole("button", { name: "Create room" }).click();
  await expect(panel.locator(".room-admin-row", { hasText: LONG_ROOM })).toBeVisible({ timeout: 30_000 });
  await closeDialog(panel);

  // A 48-character room name ends in an ellipsis and never widens the sidebar.
  const rooms = page.getByRole("complementary", { name: "Rooms" });
  const longName = rooms.locator(".room-button-name", { hasText: LONG_ROOM });
  expect(await longName.evaluate((node) => node.scrollWidth > node.clientWidth && getComputedStyle(node).textOverflow === "ellipsis")).toBe(true);
  expect(await rooms.locator(".room-sidebar-scroll").evaluate((node) => node.scrollWidth - node.clientWidth)).toBe(0);
});

test("the room and its panels and dialogs pass axe in both themes and widths; message controls are 24 px targets on a phone", async ({ page, app }) => {
  test.setTimeout(300_000);
  await page.setViewportSize({ width: 1280, height: 800 });
  await registerAccount(page, app.origin, newAccount("axe"));
  await page.getByRole("dialog", { name: "Check your recovery plan" }).getByRole("button", { name: "Remind me later" }).click();
  await finishRecovery(page, await createDen(page, "Copper Hollow"));
  const rooms = page.getByRole("complementary", { name: "Rooms" });
  await send(page, "Hello, Den!");
  const hello = messageWith(page, "Hello, Den!");
  await hello.hover();
  await hello.getByRole("button", { name: "React with 🎉" }).click();
  await expect(hello.getByRole("button", { name: "Remove 🎉 reaction" })).toBeVisible({ timeout: 30_000 });
  await hello.getByRole("button", { name: "Pin", exact: true }).click();
  await expect(hello.getByText("Pinned")).toBeVisible({ timeout: 30_000 });
  await hello.getByRole("button", { name: "Open thread" }).click();
  const thread = page.getByRole("complementary", { name: "Message thread" });
  await thread.getByRole("textbox", { name: "Message #thread" }).fill("An answer");
  await thread.getByRole("textbox", { name: "Message #thread" }).press("Enter");
  await expect(thread.getByText("An answer")).toBeVisible({ timeout: 30_000 });
  await expectAccessibleAllWays(page, "thread");
  await thread.getByRole("button", { name: "Close thread" }).click();
  await expectAccessibleAllWays(page, "room");

  // On a phone every control of a message is a target of at least 24 px.
  await page.setViewportSize({ width: 720, height: 800 });
  const heights = await hello.evaluate((node) =>
    [...node.querySelectorAll<HTMLElement>("button")].filter((button) => button.offsetParent !== null).map((button) => [button.textContent, button.getBoundingClientRect().height] as const),
  );
  expect(heights.length).toBeGreaterThanOrEqual(6);
  for (const [label, height] of heights) expect(height, `${label}`).toBeGreaterThanOrEqual(24);
  await shotAllWays(page, "room-phone-targets");
  await page.setViewportSize({ width: 1280, height: 800 });

  await page.getByRole("button", { name: "Search decrypted messages on this device" }).click();
  await page.getByRole("searchbox", { name: "Search messages" }).fill("Hello");
  await expectAccessibleAllWays(page, "search");
  await page.getByRole("button", { name: "Close search" }).click();
  await page.getByRole("button", { name: "1 pinned messages" }).click();
  await expectAccessibleAllWays(page, "pins");
  await closeNamed(page, /^Pinned in/);
  await page.getByRole("button", { name: "Create encrypted poll or event" }).click();
  await expectAccessibleAllWays(page, "room tools");
  await closeNamed(page, "Create for this room");
  await page.getByRole("button", { name: /^Notification settings/ }).click();
  await expectAccessibleAllWays(page, "notification settings");
  await closeNamed(page, "Notifications");
  await rooms.getByRole("button", { name: "Invite" }).click();
  await expect(page.getByRole("dialog", { name: /^Invite to/ })).toBeVisible({ timeout: 30_000 });
  await expectAccessibleAllWays(page, "invite");
  await closeNamed(page, /^Invite to/);
});

test("the overlays pass axe in both themes and widths and keep the keyboard: account, join and discovery dialogs, padlock popover, context menu, phone menu and drawers, call panel", async ({ page, app }) => {
  test.setTimeout(300_000);
  await page.setViewportSize({ width: 1280, height: 800 });
  await registerAccount(page, app.origin, newAccount("axe"));
  await page.getByRole("dialog", { name: "Check your recovery plan" }).getByRole("button", { name: "Remind me later" }).click();
  await finishRecovery(page, await createDen(page, "Copper Hollow"));
  await page.getByRole("button", { name: "Account settings" }).click();
  await expectAccessibleAllWays(page, "account settings");
  await closeNamed(page, "Account settings");
  await page.getByRole("button", { name: "Join a Den" }).first().click();
  await expectAccessibleAllWays(page, "join");
  await closeNamed(page, "Join a Den");
  await page.getByRole("button", { name: "Discover Dens" }).first().click();
  await expectAccessibleAllWays(page, "discovery");
  await page.keyboard.press("Escape");

  // The padlock popover and the context menu, which float over the window.
  await page.getByRole("button", { name: "Room encryption details" }).click();
  await expect(page.locator(".latch-popover")).toBeFocused();
  await expectAccessibleAllWays(page, "padlock popover");
  await shot(page, "padlock-popover-focused");
  await page.keyboard.press("Escape");
  await expect(page.getByRole("button", { name: "Room encryption details" })).toBeFocused();
  await page.getByRole("navigation", { name: "Dens" }).getByRole("button", { name: "Copper Hollow" }).click({ button: "right" });
  await expect(page.getByRole("menu", { name: "Copper Hollow actions" })).toBeVisible();
  await expectAccessibleAllWays(page, "context menu");
  await page.keyboard.press("Escape");

  // The phone's own parts: the overflow menu and the drawers.
  await page.setViewportSize({ width: 720, height: 800 });
  const more = page.getByRole("button", { name: "More room actions" });
  await more.click();
  await expect(page.getByRole("menu", { name: "More room actions" }).getByRole("menuitem").first()).toBeFocused();
  await page.keyboard.press("ArrowDown");
  await expect(page.getByRole("menu", { name: "More room actions" }).getByRole("menuitem").nth(1)).toBeFocused();
  await expectAccessibleAllWays(page, "overflow menu", [720]);
  await shot(page, "overflow-menu-720");
  await page.keyboard.press("Escape");
  await expect(more).toBeFocused();
  const opener = page.getByRole("button", { name: "Open Dens and rooms" });
  await opener.click();
  await expect(page.getByRole("navigation", { name: "Dens" }).getByRole("button", { name: "Copper Hollow" })).toBeFocused();
  await expectAccessibleAllWays(page, "phone drawers", [720]);
  await shot(page, "drawers-focused-720");
  await page.keyboard.press("Escape");
  await expect(page.getByRole("navigation", { name: "Dens" })).toBeHidden();
  await expect(opener).toBeFocused();
  await page.setViewportSize({ width: 1280, height: 800 });

  // The call panel is a dialog: it takes the keyboard, keeps it, and Escape leaves the call.
  const call = page.getByRole("button", { name: "Join encrypted voice and video" });
  await call.focus();
  await call.press("Enter");
  const callPanel = page.getByRole("dialog", { name: "Call in general" });
  await expect(callPanel.getByRole("status")).toContainText("Call unavailable", { timeout: 60_000 });
  await expect(callPanel.getByText("You’re the first one here.")).toHaveCount(0);
  await expect(callPanel.getByRole("alert")).toHaveText("Could not join the call");
  for (let i = 0; i < 8; i++) {
    await page.keyboard.press("Tab");
    expect(await callPanel.evaluate((node) => node.contains(document.activeElement))).toBe(true);
  }
  await expectAccessibleAllWays(page, "call panel");
  await shotAllWays(page, "call-failed");
  await page.keyboard.press("Escape");
  await expect(callPanel).toBeHidden();
  await expect(call).toBeFocused();
});
