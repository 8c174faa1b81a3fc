// The desktop frame's screen lock, in Chromium with a stand-in for the host: a whole session
// (registration included) runs on the stand-in's vault, the host answers the device check.

import { emulatePageVisibility, expect, journeyShot, newAccount, openAccountSettings, registerAccount, setPageHidden, signIn, test, type TestAccount } from "../harness";
import { answerDeviceCheck, hostCalls, stubDesktopHost, watchForFaults, type DeviceUnlockAnswer } from "../support";
import type { Page } from "@playwright/test";
import { dismissReminder, expectAccessibleAllWays } from "../views/shellPages";

test.describe.configure({ mode: "parallel", timeout: 150_000 });

const HELLO: DeviceUnlockAnswer = { available: true, method: "Windows Hello", reason: "" };

async function startDesktopSession(page: Page, origin: string, unlock: DeviceUnlockAnswer): Promise<TestAccount> {
  await page.setViewportSize({ width: 1280, height: 800 });
  await stubDesktopHost(page, unlock);
  await emulatePageVisibility(page);
  const account = newAccount("desk");
  await registerAccount(page, origin, account);
  await expect(page.locator("header.window-titlebar")).toBeVisible();
  return account;
}

const lockScreen = (page: Page) => page.getByRole("dialog", { name: "Moxary is locked" });
const toast = (page: Page) => page.locator(".toast");

test("the lock is offered when the host can check the person, locks when the window goes to the background, and opens only after a passing check", async ({ page, app }) => {
  const faults = watchForFaults(page);
  const origin = app.origin;
  const account = await startDesktopSession(page, origin, HELLO);
  // Registration ran on the host's vault, not the browser's.
  const commands = (await hostCalls(page)).map((call) => call.cmd);
  expect(commands).toEqual(expect.arrayContaining(["plugin:vault|initialize", "plugin:vault|save_store_record", "plugin:vault|save"]));

  // A new account's recovery reminder keeps its place; the offer waits for the next sign-in,
  // which opens the vault the host saved.
  const offer = page.getByRole("dialog", { name: "Secure this device" });
  await dismissReminder(page);
  await expect(offer).toHaveCount(0);
  await page.getByRole("button", { name: "Sign out" }).click();
  await signIn(page, origin, account);
  await expect(offer.getByRole("heading", { name: "Use Windows Hello to lock Moxary" })).toBeVisible({ timeout: 30_000 });
  await expectAccessibleAllWays(page, "screen-lock offer");
  await journeyShot(page, "desktop-lock-offer");

  // A check the person does not pass leaves the lock off.
  await answerDeviceCheck(page, false);
  await offer.getByRole("button", { name: "Enable Windows Hello" }).click();
  await expect(offer.getByRole("alert")).toHaveText("Windows Hello did not verify this device. Configure it in Windows Settings, then try again.");
  await expect(page.getByRole("button", { name: "Lock Moxary" })).toHaveCount(0);
  await answerDeviceCheck(page, true);
  await offer.getByRole("button", { name: "Enable Windows Hello" }).click();
  await expect(offer).toBeHidden();
  await expect(toast(page)).toContainText("Windows Hello screen lock is enabled. Moxary locks when it enters the background.");

  // Sent to the background, the window locks; coming back alone does not open it.
  await setPageHidden(page, true);
  await expect(lockScreen(page)).toBeVisible();
  await expect(lockScreen(page).getByRole("button", { name: "Unlock with Windows Hello" })).toBeFocused();
  await expectAccessibleAllWays(page, "lock screen");
  await setPageHidden(page, false);
  await expect(lockScreen(page)).toBeVisible();
  // It covers the title bar too.
  const covered = await page.evaluate(() => {
    const bar = document.querySelector("header.window-titlebar")!.getBoundingClientRect();
    return document.elementFromPoint(bar.left + bar.width / 2, bar.top + bar.height / 2)?.closest(".device-lock-screen") !== null;
  });
  expect(covered).toBe(true);
  await journeyShot(page, "desktop-lock-screen");

  await answerDeviceCheck(page, false);
  await lockScreen(page).getByRole("button", { name: "Unlock with Windows Hello" }).click();
  await expect(toast(page)).toContainText("Moxary remains locked.");
  await expect(lockScreen(page)).toBeVisible();
  await answerDeviceCheck(page, true);
  await lockScreen(page).getByRole("button", { name: "Unlock with Windows Hello" }).click();
  await expect(lockScreen(page)).toBeHidden();
  await expect(toast(page)).toContainText("Moxary unlocked.");

  // The account strip's lock closes it at once.
  await page.getByRole("button", { name: "Lock Moxary" }).click();
  await expect(lockScreen(page)).toBeVisible();
  expect(faults).toEqual([]);
});

test("when the host reports no device check, nothing is offered and the background never locks", async ({ page, app }) => {
  await startDesktopSession(page, app.origin, { available: false, method: "Windows Hello", reason: "Windows Hello is not set up on this device." });
  await dismissReminder(page);
  // The start-up check has long answered once account settings have loaded over the network.
  const settings = await openAccountSettings(page);
  await settings.getByRole("button", { name: "Close" }).first().click();
  expect((await hostCalls(page)).some((call) => call.cmd === "device_unlock_status")).toBe(true);
  await expect(page.getByRole("dialog", { name: "Secure this device" })).toHaveCount(0);
  await expect(page.getByRole("button", { name: "Lock Moxary" })).toHaveCount(0);

  await setPageHidden(page, true);
  await setPageHidden(page, false);
  await openAccountSettings(page);
  await expect(lockScreen(page)).toHaveCount(0);
});
