// Page helpers for the signed-in window's journeys.

import AxeBuilder from "@axe-core/playwright";
import { expect, type Page } from "@playwright/test";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { screenshotDir } from "../support";

/** A screenshot a person would look at, under screenshots/views/. */
export async function shot(page: Page, name: string): Promise<void> {
  const folder = join(screenshotDir, "views");
  await mkdir(folder, { recursive: true });
  // Transitions finished, so a drawer caught mid-slide after a resize is not what is kept.
  await page.screenshot({ path: join(folder, `${name}.png`), animations: "disabled" });
}

/**
 * Runs `step` in both themes at each width (at `height`, or the page's own), then leaves the page
 * as it was found.
 */
async function eachWay(
  page: Page,
  widths: readonly number[],
  height: number | undefined,
  step: (mode: "dark" | "light", width: number) => Promise<void>,
): Promise<void> {
  const size = page.viewportSize() ?? { width: 1280, height: 800 };
  const theme = await page.evaluate(() => document.documentElement.dataset.theme ?? "dark");
  for (const mode of ["dark", "light"] as const) {
    await page.evaluate((value) => {
      document.documentElement.dataset.theme = value;
    }, mode);
    for (const width of widths) {
      await page.setViewportSize({ width, height: height ?? size.height });
      await step(mode, width);
    }
  }
  await page.evaluate((value) => {
    document.documentElement.dataset.theme = value;
  }, theme);
  await page.setViewportSize(size);
}

/** Screenshots in both themes at the desktop and phone widths, then restores the page. */
export async function shotAllWays(page: Page, name: string): Promise<void> {
  await eachWay(page, [1280, 720], 800, (mode, width) => shot(page, `${name}-${mode}-${width}`));
}

const BLOCKING_IMPACTS: ReadonlySet<string> = new Set(["critical", "serious", "moderate"]);

/**
 * Waits for the transitions and finite animations running now (a theme switched, a dialog come in):
 * colours caught half-way are contrasts no person sees once the page rests.
 */
async function settled(page: Page): Promise<void> {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity)
        .map((animation) => animation.finished.catch(() => undefined)),
    ),
  );
}

/** No critical, serious or moderate accessibility violation on the current screen. */
export async function expectAccessible(page: Page, what: string): Promise<void> {
  await settled(page);
  const results = await new AxeBuilder({ page }).analyze();
  const bad = results.violations.filter((v) => BLOCKING_IMPACTS.has(v.impact ?? ""));
  expect(
    bad.map((v) => `${what}: ${v.id} (${v.impact}) ${v.nodes.map((n) => n.target.join(" ")).slice(0, 3).join(", ")}`),
  ).toEqual([]);
}

/**
 * The same check in both themes and at the desktop and phone widths (or the widths given,
 * for a screen that exists at one of them only); the page is left as it was found.
 */
export async function expectAccessibleAllWays(page: Page, what: string, widths: readonly number[] = [1280, 720]): Promise<void> {
  await eachWay(page, widths, undefined, (mode, width) => expectAccessible(page, `${what} (${mode}, ${width} px)`));
}

/** The composer of the open room or conversation. */
export function composer(page: Page, name: RegExp | string = /^Message [#@]/) {
  return page.getByRole("main", { name: "Conversation" }).getByRole("textbox", { name });
}

export async function send(page: Page, text: string): Promise<void> {
  const field = composer(page);
  await expect(field).toBeEnabled({ timeout: 30_000 });
  await field.fill(text);
  await field.press("Enter");
  await expect(page.getByRole("log").getByText(text, { exact: true })).toBeVisible({ timeout: 30_000 });
}

/** Creates an invite from the room sidebar and answers its code (the invite dialog is closed again). */
export async function inviteCode(page: Page): Promise<string> {
  await page.getByRole("complementary", { name: "Rooms" }).getByRole("button", { name: "Invite" }).click();
  const card = page.getByRole("dialog", { name: /^Invite to / });
  await expect(card).toBeVisible({ timeout: 30_000 });
  const link = (await card.locator(".invite-link").textContent()) ?? "";
  await card.getByRole("button", { name: "Close" }).last().click();
  await expect(card).toBeHidden();
  return link.slice(link.lastIndexOf("/") + 1);
}

/** Dismisses the recovery reminder a new account sees first. */
export async function dismissReminder(page: Page): Promise<void> {
  const reminder = page.getByRole("dialog", { name: "Check your recovery plan" });
  await expect(reminder).toBeVisible();
  await reminder.getByRole("button", { name: "Remind me later" }).click();
  await expect(reminder).toBeHidden();
}

/** The message article whose own text is exactly this (not a reply quoting it). */
export function messageWith(page: Page, text: string) {
  const own = page.locator("p.message-text").getByText(text, { exact: true });
  return page.getByRole("log").first().locator("article.message").filter({ has: own });
}
