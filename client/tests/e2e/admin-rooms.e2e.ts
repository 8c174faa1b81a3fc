import { readFile } from "node:fs/promises";
import { openDeviceVaultRecord, type DeviceVaultRecord } from "../../security/deviceKeys";
import { expect, newAccount, registerAccount, test } from "./harness";
import {
  closeDialog,
  createDenReady,
  createInvite,
  approveAdmission,
  requestJoinByInvite,
  openAdministration,
  openTab,
  shot, putOffRecoveryReminder } from "./admin/denPages";

test("a Den's template is exported and imported into another Den; its last room cannot be deleted", async ({ page, app }, testInfo) => {
  test.setTimeout(150_000);
  await putOffRecoveryReminder(page);
  await registerAccount(page, app.origin, newAccount("builder"));
  await createDenReady(page, "Source Den");
  let panel = await openAdministration(page);
  await openTab(panel, "rooms");
  await expect(panel.getByRole("button", { name: /^Delete / })).toBeDisabled();
  await panel.getByLabel("Room name").fill("workshop");
  await panel.getByRole("button", { name: "Create room" }).click();
  await expect(panel.locator(".room-admin-row", { hasText: "#workshop" })).toBeVisible({ timeout: 30_000 });
  await openTab(panel, "template");
  const [download] = await Promise.all([page.waitForEvent("download"), panel.getByRole("button", { name: "Export template" }).click()]);
  expect(download.suggestedFilename()).toBe("source-den-den-template.json");
  const templatePath = testInfo.outputPath("template.json");
  await download.saveAs(templatePath);
  const template = JSON.parse(await readFile(templatePath, "utf8"));
  expect(template.rooms.map((room: { name: string }) => room.name).sort()).toEqual(["general", "workshop"].sort());
  await closeDialog(panel);

  await createDenReady(page, "Target Den");
  panel = await openAdministration(page);
  await openTab(panel, "rooms");
  const rows = panel.locator(".room-admin-row");
  const before = await rows.count();
  await openTab(panel, "template");
  await panel.getByLabel("Choose template").setInputFiles(templatePath);
  await expect(panel.locator(".template-preview")).toContainText("Source Den");
  await shot(page, "template-preview");
  await panel.getByRole("button", { name: "Import template" }).click();
  await expect(panel.locator(".template-preview")).toHaveCount(0, { timeout: 30_000 });
  await openTab(panel, "rooms");
  await expect(panel.locator(".room-admin-row", { hasText: "#workshop" })).toBeVisible();
  // The Den's own first room had a name the template also carries: it is skipped, not doubled.
  const names = await panel.locator(".room-admin-summary strong").allTextContents();
  expect(new Set(names).size).toBe(names.length);
  expect(names.length).toBeGreaterThan(before);
  await shot(page, "template-imported");
});

test("a bot is created with a file its passphrase opens, then revoked; a group is created and ordered", async ({ page, app }, testInfo) => {
  test.setTimeout(150_000);
  await putOffRecoveryReminder(page);
  await registerAccount(page, app.origin, newAccount("botmaker"));
  await createDenReady(page, "Bot Den");
  const panel = await openAdministration(page);
  await openTab(panel, "bots");
  await panel.getByLabel("Bot display name").fill("Welcome Fox");
  await panel.getByLabel("Configuration passphrase").fill("bot passphrase 1");
  const [download] = await Promise.all([
    page.waitForEvent("download"),
    panel.getByRole("button", { name: "Create and download config" }).click(),
  ]);
  expect(download.suggestedFilename()).toBe("welcome-fox-moxary-bot.json");
  const path = testInfo.outputPath("bot.json");
  await download.saveAs(path);
  const file = JSON.parse(await readFile(path, "utf8")) as { version: number; token: string; protectedDevice: DeviceVaultRecord; bot: { name: string } };
  expect(file.version).toBe(1);
  expect(file.bot.name).toBe("Welcome Fox");
  const keys = await openDeviceVaultRecord("bot passphrase 1", file.protectedDevice);
  expect(keys.signingPublicKey).toBe(file.protectedDevice.signingPublicKey);
  const row = panel.locator(".bot-admin-row", { hasText: "Welcome Fox" });
  await expect(row).toContainText("active");
  await shot(page, "bots-created");
  page.once("dialog", (question) => void question.accept());
  await row.getByRole("button", { name: "Revoke" }).click();
  await expect(row).toContainText("revoked");
  await expect(row.getByRole("button", { name: "Revoke" })).toBeDisabled();

  await openTab(panel, "groups");
  for (const [name, position] of [["Zeta", "2"], ["beta", "0"], ["Alpha", "0"]] as const) {
    await panel.getByLabel("Group name").fill(name);
    await panel.getByLabel("Position").first().fill(position);
    await panel.getByRole("button", { name: "Create group" }).click();
    await expect(panel.locator(".group-admin-row", { hasText: name })).toBeVisible();
  }
  await expect(panel.locator(".group-admin-row strong")).toHaveText(["Alpha", "beta", "Zeta"]);
  await shot(page, "groups-ordered");
});

test("a member is timed out and restored", async ({ page, browser, app }) => {
  test.setTimeout(150_000);
  await putOffRecoveryReminder(page);
  await registerAccount(page, app.origin, newAccount("keeper"));
  await createDenReady(page, "Quiet Den");
  const panel = await openAdministration(page);
  const code = await createInvite(page, panel);
  const context = await browser.newContext();
  const other = await context.newPage();
  const member = newAccount("noisy");
  await putOffRecoveryReminder(other);
  await registerAccount(other, app.origin, member);
  await requestJoinByInvite(other, code);
  await approveAdmission(page, panel, other, member.username, "Quiet Den");
  await context.close();

  await openTab(panel, "members");
  const row = panel.locator(".member-admin-row", { hasText: member.username });
  await row.getByLabel(`Timeout duration for ${member.username}`).selectOption("10");
  page.once("dialog", (prompt) => void prompt.accept("cool down"));
  await row.getByRole("button", { name: "Timeout" }).click();
  await expect(row.locator(".timeout-chip")).toContainText("Until");
  await shot(page, "member-timed-out");
  await row.getByRole("button", { name: "Clear timeout" }).click();
  await expect(row.locator(".timeout-chip")).toHaveCount(0);
});
