// The offline recovery bundle from a person's side: saved and checked in account settings,
// then the only thing a new browser needs (with the password) to get the account back; and
// the reminder that brings the bundle up again when it is due.

import type { Locator, Page, TestInfo } from "@playwright/test";
import { createDenReady, putOffRecoveryReminder } from "../admin/denPages";
import {
  expect,
  journeyShot,
  newAccount,
  openAccountSettings,
  openSignIn,
  recoveryReminder,
  registerAccount,
  signedInWindow,
  signIn,
  test,
  type TestAccount,
} from "../harness";
import { messageWith, send } from "../views/shellPages";

test.describe.configure({ mode: "parallel", timeout: 180_000 });

const BUNDLE_PASSWORD = "a long recovery passphrase";
const DAY = 86_400_000;

/** Saves a password-protected bundle from account settings (captured as a download) and answers its path. */
async function saveBundle(page: Page, settings: Locator, testInfo: TestInfo): Promise<string> {
  const recovery = settings.locator(".recovery-settings");
  await recovery.getByPlaceholder("Leave blank, or use 16+ characters").fill(BUNDLE_PASSWORD);
  const [download] = await Promise.all([
    page.waitForEvent("download"),
    recovery.getByRole("button", { name: "Choose location and save bundle" }).click(),
  ]);
  await expect(recovery.getByText(/^A bundle was saved on .+, but its saved copy has not been verified yet\.$/)).toBeVisible();
  const path = testInfo.outputPath(`bundle-${Date.now()}.json`);
  await download.saveAs(path);
  return path;
}

async function verifyBundle(settings: Locator, path: string): Promise<void> {
  const recovery = settings.locator(".recovery-settings");
  await recovery.getByLabel("Saved recovery bundle").setInputFiles(path);
  await recovery.getByPlaceholder("Password for the selected file, if any").fill(BUNDLE_PASSWORD);
  await recovery.getByRole("button", { name: "Verify saved bundle" }).click();
  await expect(recovery.locator(".recovery-verification-success")).toContainText("Verified password-protected bundle from");
}

/** Without the browser's save picker the bundle is saved as a download, which the test keeps. */
async function saveAsDownload(page: Page): Promise<void> {
  await page.addInitScript(() => {
    delete (window as { showSaveFilePicker?: unknown }).showSaveFilePicker;
  });
}

test("a saved and verified recovery bundle signs the account in on a fresh browser, with its Den history readable", async ({ page, browser, app }, testInfo) => {
  await page.setViewportSize({ width: 1280, height: 800 });
  await saveAsDownload(page);
  await putOffRecoveryReminder(page);
  const account = newAccount("bundle");
  await registerAccount(page, app.origin, account);
  await createDenReady(page, "Amber Reach");
  await send(page, "Written before the device was lost.");

  const settings = await openAccountSettings(page);
  const path = await saveBundle(page, settings, testInfo);
  await verifyBundle(settings, path);
  await expect(settings.getByText(/^Last verified on this device: /)).toBeVisible();
  await journeyShot(page, "recovery-bundle-verified");

  // A browser that never held this account's vault: only the bundle, its password and the account's.
  const fresh = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const device = await fresh.newPage();
    await putOffRecoveryReminder(device);
    await openSignIn(device, app.origin);
    await device.getByLabel("Email", { exact: true }).fill(account.email);
    await device.getByLabel("Password", { exact: true }).fill(account.password);
    await device.getByRole("button", { name: "Use a recovery bundle" }).click();
    const restore = device.getByRole("button", { name: "Restore keys and sign in" });
    await device.getByLabel("Recovery bundle file").setInputFiles(path);
    // A bundle password shorter than the rule allows keeps the restore closed.
    await device.getByLabel("Recovery password").fill(BUNDLE_PASSWORD.slice(0, 15));
    await expect(restore).toBeDisabled();
    await device.getByLabel("Recovery password").fill(BUNDLE_PASSWORD);
    await journeyShot(device, "recovery-bundle-sign-in");
    await restore.click();
    await expect(signedInWindow(device)).toBeVisible({ timeout: 60_000 });
    // No device comparison: the restored identity is the account's own.
    await expect(device.getByRole("region", { name: "Pending device comparison code" })).toHaveCount(0);

    // The restored keys open the Den's room key, so what was written before reads again.
    await device.getByRole("navigation", { name: "Dens" }).getByRole("button", { name: "Amber Reach" }).click();
    await expect(messageWith(device, "Written before the device was lost.")).toBeVisible({ timeout: 60_000 });
    await send(device, "Back from the recovery bundle.");
    await expect(messageWith(page, "Back from the recovery bundle.")).toBeVisible({ timeout: 30_000 });
    await journeyShot(device, "recovery-bundle-restored-history");
  } finally {
    await fresh.close();
  }
});

async function signOutAndInAt(page: Page, origin: string, account: TestAccount, at: number): Promise<void> {
  await page.getByRole("button", { name: "Sign out" }).click();
  await page.clock.setSystemTime(at);
  await signIn(page, origin, account);
}

test("the recovery reminder comes back when a saved bundle is due, and once shown waits its turn again", async ({ page, app }, testInfo) => {
  await page.setViewportSize({ width: 1280, height: 800 });
  const start = Date.now();
  // Time runs on as usual; the test only moves the page's calendar forward between sign-ins.
  await page.clock.install({ time: start });
  await saveAsDownload(page);
  const account = newAccount("remind");
  await registerAccount(page, app.origin, account);

  // A new account has no bundle on record: the first sign-in brings the reminder up.
  await expect(recoveryReminder(page)).toBeVisible();
  await journeyShot(page, "recovery-reminder-first-sign-in");
  await recoveryReminder(page).getByRole("button", { name: "Review recovery bundle" }).click();
  const settings = page.getByRole("dialog", { name: "Account settings" });
  await expect(settings.locator(".device-row").first()).toBeVisible({ timeout: 20_000 });
  const path = await saveBundle(page, settings, testInfo);
  await settings.getByRole("button", { name: "Close" }).first().click();

  // An unchecked bundle is brought up a week after saving, and not again right after it was
  // shown; once checked (on day 8.5) it waits ninety days from the check.
  const cases: Array<{ days: number; due: boolean; verifyAfter?: true }> = [
    { days: 6, due: false },
    { days: 8, due: true },
    { days: 8.5, due: false, verifyAfter: true },
    { days: 97, due: false },
    { days: 99, due: true },
  ];
  for (const { days, due, verifyAfter } of cases) {
    await signOutAndInAt(page, app.origin, account, start + days * DAY);
    if (due) {
      await expect(recoveryReminder(page), `day ${days}`).toBeVisible();
      await journeyShot(page, `recovery-reminder-day-${days}`);
      await recoveryReminder(page).getByRole("button", { name: "Remind me later" }).click();
      await expect(recoveryReminder(page)).toBeHidden();
    } else {
      // The window's own start has run by the time the Den rail is drawn; the reminder would be open by then.
      await expect(page.getByRole("navigation", { name: "Dens" })).toBeVisible();
      await expect(recoveryReminder(page), `day ${days}`).toHaveCount(0);
    }
    if (verifyAfter) {
      const again = await openAccountSettings(page);
      await verifyBundle(again, path);
      await again.getByRole("button", { name: "Close" }).first().click();
    }
  }
});
