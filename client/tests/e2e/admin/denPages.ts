// Page helpers for the management screens' journeys: one small object per screen.

import { expect, type Page } from "@playwright/test";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";

const ARTIFACTS = process.env.ARTIFACTS ?? join(import.meta.dirname, "../../../../artifacts");

export async function shot(page: Page, name: string): Promise<void> {
  const folder = join(ARTIFACTS, "screenshots", "admin");
  await mkdir(folder, { recursive: true });
  await page.screenshot({ path: join(folder, `${name}.png`) });
}

export function dialog(page: Page, title: string | RegExp) {
  return page.getByRole("dialog", { name: title });
}

/** Creates a Den through the form and answers the Recovery Secret it shows; the secret dialog stays open. */
export async function createDen(page: Page, name: string): Promise<string> {
  await page.getByRole("button", { name: "Create a Den" }).first().click();
  const form = dialog(page, "Create a Den");
  await form.getByLabel("Den name").fill(name);
  await form.getByRole("button", { name: "Create Den" }).click();
  const setup = dialog(page, "Save your Den Recovery Secret");
  await expect(setup).toBeVisible({ timeout: 30_000 });
  const secret = (await setup.locator("code.den-recovery-secret").textContent()) ?? "";
  expect(secret.split(" ")).toHaveLength(10);
  return secret;
}

export function confirmationWords(secret: string): string {
  const words = secret.split(" ");
  return [words[2], words[6], words[9]].join(" ");
}

/** Confirms words 3, 7 and 10 and waits for the setup to end. */
export async function finishRecovery(page: Page, secret: string): Promise<void> {
  const setup = dialog(page, "Save your Den Recovery Secret");
  await setup.getByLabel(/enter words 3, 7, and 10/).fill(confirmationWords(secret));
  await setup.getByRole("button", { name: "I saved it — enable recovery" }).click();
  await expect(setup).toBeHidden({ timeout: 30_000 });
}

export async function createDenReady(page: Page, name: string): Promise<void> {
  await finishRecovery(page, await createDen(page, name));
}

export async function openAdministration(page: Page): Promise<ReturnType<typeof dialog>> {
  await page.getByRole("button", { name: "Administer Den" }).click();
  const panel = page.getByRole("dialog", { name: /administration$/ });
  await expect(panel).toBeVisible();
  return panel;
}

export async function openTab(panel: ReturnType<typeof dialog>, tab: string): Promise<void> {
  await panel.getByRole("navigation", { name: "Administration sections" }).getByRole("button", { name: tab, exact: true }).click();
}

type Panel = ReturnType<typeof dialog>;

/** Lowers the Den's identity admission to automatic, typing the weakening phrase. */
export async function admitAutomatically(page: Page, panel: Panel, denName: string): Promise<void> {
  await openTab(panel, "policy");
  await expect(panel.locator("code.policy-hash")).toBeVisible();
  await panel.getByLabel("Den identity admission").selectOption("automatic");
  page.once("dialog", (prompt) => void prompt.accept(`WEAKEN ${denName}`));
  await panel.getByRole("button", { name: "Sign and activate policy" }).click();
  await expect(panel.getByRole("button", { name: "Sign and activate policy" })).toBeEnabled({ timeout: 30_000 });
  await expect(panel.getByLabel("Den identity admission")).toHaveValue("automatic");
}

/** Creates an invite in the panel's invites section and answers its code. */
export async function createInvite(page: Page, panel: Panel): Promise<string> {
  await openTab(panel, "invites");
  const rows = panel.locator(".invite-admin-row");
  const before = await rows.count();
  await panel.getByRole("button", { name: "New invite" }).click();
  await expect(rows).toHaveCount(before + 1);
  const codes = await rows.locator("code").allTextContents();
  const code = codes.find((text) => text !== "") ?? "";
  expect(code).not.toBe("");
  return code;
}

export async function closeDialog(panel: Panel): Promise<void> {
  await panel.getByRole("button", { name: "Close" }).first().click();
  await expect(panel).toBeHidden();
}

/** Asks to join by invite code, typed in lower case: a governed Den answers with a signed-admission request. */
export async function requestJoinByInvite(page: Page, code: string): Promise<void> {
  await page.getByRole("button", { name: "Join a Den" }).first().click();
  const form = dialog(page, "Join a Den");
  await form.getByLabel("Invite code").pressSequentially(code.toLowerCase());
  await expect(form.getByLabel("Invite code")).toHaveValue(code.toUpperCase());
  await form.getByRole("button", { name: "Join Den" }).click();
  await expect(form).toBeHidden({ timeout: 30_000 });
}

/** The owner signs the pending admission in the policy section; the guest then finds the Den in the rail. */
export async function approveAdmission(owner: Page, panel: Panel, guest: Page, displayName: string, denName: string): Promise<void> {
  await openTab(panel, "policy");
  const request = panel.locator(".admission-request-row", { hasText: displayName });
  await expect(request).toBeVisible({ timeout: 20_000 });
  await request.getByRole("button", { name: "Sign approval and grant" }).click();
  await expect(request).toHaveCount(0, { timeout: 30_000 });
  // The guest's window learns of the grant through its realtime refresh.
  await expect(guest.getByRole("navigation", { name: "Dens" }).getByRole("button", { name: denName })).toBeVisible({ timeout: 45_000 });
}

/** The recovery reminder may open over a fresh account's window at any moment; it is put off whenever it is in the way. */
export async function putOffRecoveryReminder(page: Page): Promise<void> {
  await page.addLocatorHandler(page.getByRole("dialog", { name: "Check your recovery plan" }), async (reminder) => {
    // The reminder can go while it is being clicked (a 426 takes the window down, another
    // dialog takes its place): then nothing is left to put off, and the click must not wait on.
    await reminder
      .getByRole("button", { name: "Remind me later" })
      .click({ timeout: 10_000 })
      .catch(async (error: unknown) => {
        if (await reminder.isVisible()) throw error;
      });
  });
}
