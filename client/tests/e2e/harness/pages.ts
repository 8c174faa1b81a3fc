// Page steps shared by the cross-screen journeys.

import { expect, type Locator, type Page } from "@playwright/test";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { approveAdmission, closeDialog, createDenReady, openAdministration, requestJoinByInvite } from "../admin/denPages";
import { screenshotDir } from "../support";
import { composer, inviteCode, messageWith, send } from "../views/shellPages";
import type { TestAccount } from "./index";

/** A key step of a journey, kept under screenshots/journeys/ for a person to look at. */
export async function journeyShot(page: Page, name: string): Promise<void> {
  const folder = join(screenshotDir, "journeys");
  await mkdir(folder, { recursive: true });
  await page.screenshot({ path: join(folder, `${name}.png`), animations: "disabled" });
}

/** Opens account settings and waits for its start load (the devices are listed). */
export async function openAccountSettings(page: Page): Promise<Locator> {
  await page.getByRole("button", { name: "Account settings" }).click();
  const settings = page.getByRole("dialog", { name: "Account settings" });
  await expect(settings).toBeVisible();
  await expect(settings.locator(".device-row").first()).toBeVisible({ timeout: 20_000 });
  return settings;
}

/** The recovery-plan reminder that opens over the signed-in window when it is due. */
export function recoveryReminder(page: Page): Locator {
  return page.getByRole("dialog", { name: "Check your recovery plan" });
}

/** The host makes a Den, writes its first message and answers an invite code; ends in the Den's first room. */
export async function hostDen(host: Page, denName: string, firstMessage: string): Promise<string> {
  await createDenReady(host, denName);
  await send(host, firstMessage);
  return inviteCode(host);
}

/**
 * The guest (registered) asks to join by the code, the host signs the admission, and the guest
 * opens the Den's first room once its key has arrived and the host's first message reads.
 */
export async function admitGuest(host: Page, guest: Page, guestAccount: TestAccount, code: string, denName: string, firstMessage: string): Promise<void> {
  await requestJoinByInvite(guest, code);
  const panel = await openAdministration(host);
  await approveAdmission(host, panel, guest, guestAccount.username, denName);
  await closeDialog(panel);
  await guest.getByRole("navigation", { name: "Dens" }).getByRole("button", { name: denName }).click();
  await expect(composer(guest)).toBeEnabled({ timeout: 60_000 });
  await expect(messageWith(guest, firstMessage)).toBeVisible({ timeout: 30_000 });
}

/** A member's row in the member list, by username; its name ends with the presence shown. */
export function memberRow(page: Page, username: string): Locator {
  return page.getByRole("complementary", { name: "Members" }).getByRole("button", { name: new RegExp(username) });
}
