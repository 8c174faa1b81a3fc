// Who may act on whom, as people meet it: a moderator is offered nothing against an
// administrator (menu or panel) and the service refuses it when asked directly; the owner makes
// a moderator an administrator with one choice; a template with one bad room is refused before
// anything is sent; the administration dialog keeps its heading and tabs while its body scrolls.

import { writeFile } from "node:fs/promises";
import type { Locator, Page } from "@playwright/test";
import { expect, memberRow, newAccount, registerAccount, serviceRequest, signIn, test, watchSessionToken, type TestAccount } from "./harness";
import {
  approveAdmission,
  closeDialog,
  createDenReady,
  createInvite,
  openAdministration,
  openTab,
  putOffRecoveryReminder,
  requestJoinByInvite,
  shot,
} from "./admin/denPages";

async function denButton(page: Page, name: string): Promise<void> {
  await page.getByRole("navigation", { name: "Dens" }).getByRole("button", { name }).click();
}

async function setRole(panel: Locator, account: TestAccount, role: string): Promise<void> {
  await openTab(panel, "members");
  const select = panel.getByLabel(`Role for ${account.username}`);
  await select.selectOption(role);
  await expect(select).toHaveValue(role, { timeout: 30_000 });
}

test("a moderator finds no removal, ban or timeout for an administrator, and the service refuses them; the owner promotes a moderator in one step", async ({ page, browser, app }) => {
  test.setTimeout(300_000);
  await putOffRecoveryReminder(page);
  await registerAccount(page, app.origin, newAccount("keeper"));
  await createDenReady(page, "Rank Den");
  let panel = await openAdministration(page);
  const code = await createInvite(page, panel);

  const join = async (label: string) => {
    const context = await browser.newContext();
    const other = await context.newPage();
    const account = newAccount(label);
    await putOffRecoveryReminder(other);
    const token = watchSessionToken(other);
    await registerAccount(other, app.origin, account);
    await requestJoinByInvite(other, code);
    await approveAdmission(page, panel, other, account.username, "Rank Den");
    return { context, page: other, account, token };
  };
  const moderator = await join("mod");
  const administrator = await join("admin");
  const plain = await join("plain");
  await setRole(panel, moderator.account, "moderator");
  await setRole(panel, administrator.account, "administrator");
  await closeDialog(panel);

  // The moderator, signed in afresh so the window reads the new role.
  const mod = moderator.page;
  await signIn(mod, app.origin, moderator.account);
  await denButton(mod, "Rank Den");
  await expect(mod.getByRole("button", { name: "Administer Den" })).toBeVisible({ timeout: 30_000 });

  // The member menu: kick and ban for the plain member, none for the administrator.
  await memberRow(mod, plain.account.username).click({ button: "right" });
  await expect(mod.getByRole("menuitem", { name: "Kick from Den" })).toBeVisible();
  await mod.keyboard.press("Escape");
  await memberRow(mod, administrator.account.username).click({ button: "right" });
  const menu = mod.getByRole("menu", { name: `${administrator.account.username} actions` });
  await expect(menu).toBeVisible();
  await expect(menu.getByRole("menuitem")).toHaveText(["Start private message"]);
  await shot(mod, "ranks-moderator-menu-on-administrator");
  await mod.keyboard.press("Escape");

  // The panel: moderation controls for the plain member only.
  const modPanel = await openAdministration(mod);
  await openTab(modPanel, "members");
  const row = (account: TestAccount) => modPanel.locator(".member-admin-row", { hasText: account.username });
  await expect(row(plain.account).getByRole("button", { name: "Revoke" })).toBeVisible({ timeout: 20_000 });
  for (const name of ["Revoke", "Timeout", "Clear timeout"]) await expect(row(administrator.account).getByRole("button", { name })).toHaveCount(0);
  await expect(row(administrator.account).getByLabel(`Role for ${administrator.account.username}`)).toBeDisabled();
  await shot(mod, "ranks-moderator-panel");

  // Asked directly with the moderator's own session, the service refuses.
  const modToken = await moderator.token();
  const dens = await serviceRequest<Array<{ id: string; name: string }>>(app.double.url, "GET", "/api/v1/dens", { token: modToken });
  const denId = dens.find((den) => den.name === "Rank Den")!.id;
  const members = await serviceRequest<Array<{ accountId: string; username: string }>>(app.double.url, "GET", `/api/v1/dens/${denId}/members`, { token: modToken });
  const adminId = members.find((member) => member.username === administrator.account.username)!.accountId;
  for (const [path, body] of [
    [`/api/v1/dens/${denId}/members/${adminId}/timeout`, { durationMinutes: 60, reason: "" }],
    [`/api/v1/dens/${denId}/members/${adminId}/remove`, { ban: true, reason: "" }],
  ] as const) {
    await expect(serviceRequest(app.double.url, "POST", path, { token: modToken, body })).rejects.toThrow(/403 .*moderation_denied/);
  }
  await closeDialog(modPanel);

  // The owner makes the moderator an administrator with one choice; the moderation log says how.
  panel = await openAdministration(page);
  await setRole(panel, moderator.account, "administrator");
  await openTab(panel, "audit");
  // The log is oldest first: the change's two signed steps end it.
  const entries = panel.locator(".audit-list li strong");
  await expect(entries.last()).toHaveText("Role granted");
  await expect(entries.nth(-2)).toHaveText("Role taken back");
  await shot(page, "ranks-promoted-audit");
  for (const other of [moderator, administrator, plain]) await other.context.close();
});

const template = (rooms: Array<Record<string, unknown>>) =>
  JSON.stringify({ version: 1, exportedAt: "2026-01-02T03:04:05.000Z", den: { name: "Imported", description: "", iconDataUrl: null }, rooms });
const room = (name: string, position: number) => ({ name, topic: `About ${name}`, motd: "", kind: "text", visibility: "open", minimumRole: "member", category: "", position });

test("a template with one bad room is refused before any request; the dialog keeps its heading and tabs while its body scrolls", async ({ page, app }, testInfo) => {
  test.setTimeout(150_000);
  await putOffRecoveryReminder(page);
  await registerAccount(page, app.origin, newAccount("importer"));
  await createDenReady(page, "Import Den");
  // The gear names itself for assistive technology and as its tooltip.
  const gear = page.getByRole("button", { name: "Administer Den" });
  await expect(gear).toHaveAttribute("title", "Administer Den");
  const panel = await openAdministration(page);
  await openTab(panel, "template");

  const bad = testInfo.outputPath("bad-template.json");
  await writeFile(bad, template([room("lobby", 0), { ...room("archive", 2_000_000) }, room("news", 1)]));
  let sent = 0;
  page.on("request", (request) => {
    if (request.method() !== "GET" && new URL(request.url()).pathname.startsWith("/api/")) sent += 1;
  });
  await panel.getByLabel("Choose template").setInputFiles(bad);
  await expect(panel.locator(".admin-error")).toHaveText("Room 2 contains unsupported settings.");
  await expect(panel.locator(".template-preview")).toHaveCount(0);
  expect(sent).toBe(0);
  await shot(page, "template-bad-room-refused");

  const good = testInfo.outputPath("good-template.json");
  await writeFile(good, template(Array.from({ length: 9 }, (_, index) => room(`room${index + 1}`, index))));
  await panel.getByLabel("Choose template").setInputFiles(good);
  await expect(panel.locator(".admin-error")).toHaveCount(0);
  await panel.getByRole("button", { name: "Import template" }).click();
  await expect(panel.locator(".template-preview")).toHaveCount(0, { timeout: 60_000 });
  await openTab(panel, "rooms");
  await expect(panel.locator(".room-admin-row")).toHaveCount(10, { timeout: 30_000 });

  // Scrolled to its end, the body moves and the heading, the close button and the tabs stay.
  for (const size of [{ width: 1280, height: 720 }, { width: 700, height: 700 }]) {
    await page.setViewportSize(size);
    const content = panel.locator(".admin-content");
    await content.evaluate((element) => element.scrollTo(0, 0));
    const before = await Promise.all([panel.getByRole("heading", { name: "Import Den administration" }), panel.getByRole("button", { name: "Close" }).first(), panel.getByRole("navigation", { name: "Administration sections" })].map((part) => part.boundingBox()));
    await content.evaluate((element) => element.scrollTo(0, element.scrollHeight));
    expect(await content.evaluate((element) => element.scrollTop)).toBeGreaterThan(200);
    await expect(panel.locator(".room-admin-row").last()).toBeInViewport();
    const after = await Promise.all([panel.getByRole("heading", { name: "Import Den administration" }), panel.getByRole("button", { name: "Close" }).first(), panel.getByRole("navigation", { name: "Administration sections" })].map((part) => part.boundingBox()));
    expect(after).toEqual(before);
    for (const part of [panel.getByRole("heading", { name: "Import Den administration" }), panel.getByRole("button", { name: "Close" }).first(), panel.getByRole("button", { name: "rooms", exact: true })]) {
      await expect(part).toBeInViewport();
    }
    expect(await panel.evaluate((card) => card.scrollTop)).toBe(0);
    await shot(page, `panel-scrolled-${size.width}`);
  }
});
