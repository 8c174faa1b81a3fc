// Page steps shared by the cross-screen journeys.

import { expect, type Locator, type Page } from "@playwright/test";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { screenshotDir } from "../support";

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
