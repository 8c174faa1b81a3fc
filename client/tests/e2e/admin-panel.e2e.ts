import { expect, newAccount, registerAccount, signIn, test } from "./harness";
import {
  admitAutomatically,
  closeDialog,
  createDenReady,
  createInvite,
  dialog,
  approveAdmission,
  requestJoinByInvite,
  openAdministration,
  openTab,
  shot, putOffRecoveryReminder } from "./admin/denPages";

test("a weakening policy change needs the exact phrase; an invite joins by a lower-case code; a room is created", async ({ page, browser, app }) => {
  test.setTimeout(150_000);
  await putOffRecoveryReminder(page);
  await registerAccount(page, app.origin, newAccount("owner"));
  await createDenReady(page, "Fern Den");
  const panel = await openAdministration(page);

  // A wrong phrase sends nothing: no policy request leaves the page.
  const policyWrites: string[] = [];
  page.on("request", (request) => {
    if (request.method() === "PUT" && request.url().includes("/api/v1/security/policies/")) policyWrites.push(request.url());
  });
  await openTab(panel, "policy");
  await expect(panel.locator("code.policy-hash")).toBeVisible();
  const before = await panel.locator("code.policy-hash").textContent();
  await panel.getByLabel("Den identity admission").selectOption("automatic");
  page.once("dialog", (prompt) => {
    expect(prompt.message()).toContain("Type “WEAKEN Fern Den” to sign it.");
    void prompt.accept("WEAKEN fern den");
  });
  await panel.getByRole("button", { name: "Sign and activate policy" }).click();
  await expect(panel.getByLabel("Den identity admission")).toHaveValue("automatic");
  expect(policyWrites).toEqual([]);
  await shot(page, "panel-policy");

  page.once("dialog", (prompt) => void prompt.accept("WEAKEN Fern Den"));
  const accepted = page.waitForResponse((answer) => answer.request().method() === "PUT" && answer.url().includes("/api/v1/security/policies/"));
  await panel.getByRole("button", { name: "Sign and activate policy" }).click();
  expect((await accepted).ok()).toBe(true);
  await expect(panel.locator("code.policy-hash")).not.toHaveText(before ?? "");

  await openTab(panel, "rooms");
  await panel.getByLabel("Room name").fill("news_2");
  await panel.getByLabel("Room topic").fill("Daily notes");
  await panel.getByRole("button", { name: "Create room" }).click();
  await expect(panel.locator(".room-admin-row", { hasText: "#news_2" })).toBeVisible({ timeout: 30_000 });
  await expect(panel.getByLabel("Room name")).toHaveValue("");
  await shot(page, "panel-rooms");

  const code = await createInvite(page, panel);
  await shot(page, "panel-invites");

  const guestContext = await browser.newContext();
  const guest = await guestContext.newPage();
  await putOffRecoveryReminder(guest);
  const guestAccount = newAccount("guest");
  await registerAccount(guest, app.origin, guestAccount);
  await requestJoinByInvite(guest, code);
  // The Den now admits identities automatically: the owner's window grants the request by itself.
  await expect(guest.getByRole("navigation", { name: "Dens" }).getByRole("button", { name: "Fern Den" })).toBeVisible({ timeout: 45_000 });
  await openTab(panel, "policy");
  await expect(panel.getByText("No current admission requests.")).toBeVisible({ timeout: 20_000 });
  await shot(page, "panel-policy-approved");
  await shot(guest, "joined-by-invite");
  await guestContext.close();
});

test("an open Den is found in discovery and joined", async ({ page, browser, app }) => {
  test.setTimeout(150_000);
  await putOffRecoveryReminder(page);
  await registerAccount(page, app.origin, newAccount("owner"));
  await createDenReady(page, "Lantern Den");
  const panel = await openAdministration(page);
  await admitAutomatically(page, panel, "Lantern Den");
  await openTab(panel, "discovery");
  await panel.getByLabel("Publish this Den in discovery").check();
  await panel.getByLabel("Who can join").selectOption("open");
  await panel.getByRole("button", { name: "Save discovery" }).click();
  await expect(panel.getByRole("button", { name: "Save discovery" })).toBeEnabled();
  await shot(page, "panel-discovery");
  await closeDialog(panel);

  const guestContext = await browser.newContext();
  const guest = await guestContext.newPage();
  await putOffRecoveryReminder(guest);
  await registerAccount(guest, app.origin, newAccount("finder"));
  await guest.getByRole("button", { name: "Discover Dens" }).click();
  const discovery = dialog(guest, "Discover Dens");
  await discovery.getByLabel("Search Dens").fill("  la ");
  await expect(discovery.getByRole("button", { name: "Search" })).toBeDisabled();
  await discovery.getByLabel("Search Dens").fill("Lantern");
  await discovery.getByRole("button", { name: "Search" }).click();
  const entry = discovery.locator(".discovery-den", { hasText: "Lantern Den" });
  await expect(entry).toBeVisible();
  await shot(guest, "discovery-results");
  await entry.getByRole("button", { name: "Join" }).click();
  await expect(guest.getByRole("navigation", { name: "Dens" }).getByRole("button", { name: "Lantern Den" })).toBeVisible({ timeout: 30_000 });
  await expect(discovery).toBeHidden();
  await guestContext.close();
});

test("each section's role gate as owner, moderator and member", async ({ page, browser, app }) => {
  test.setTimeout(240_000);
  await putOffRecoveryReminder(page);
  await registerAccount(page, app.origin, newAccount("owner"));
  await createDenReady(page, "Gate Den");
  const panel = await openAdministration(page);
  const code = await createInvite(page, panel);

  const join = async (label: string) => {
    const context = await browser.newContext();
    const other = await context.newPage();
    const account = newAccount(label);
    await putOffRecoveryReminder(other);
    await registerAccount(other, app.origin, account);
    await requestJoinByInvite(other, code);
    await approveAdmission(page, panel, other, account.username, "Gate Den");
    return { context, page: other, account };
  };
  const moderator = await join("mod");
  const member = await join("member");

  await openTab(panel, "members");
  const role = panel.getByLabel(`Role for ${moderator.account.username}`);
  await role.selectOption("moderator");
  // The select shows the member's role as the reloaded member list has it.
  await expect(role).toHaveValue("moderator", { timeout: 30_000 });
  await expect(panel.getByRole("combobox", { name: `Role for ${moderator.account.username}` })).toBeEnabled();
  // The owner may change everything.
  await openTab(panel, "overview");
  await expect(panel.getByRole("button", { name: "Save changes" })).toBeEnabled();
  await openTab(panel, "discovery");
  await expect(panel.getByRole("button", { name: "Save discovery" })).toBeEnabled();
  await openTab(panel, "policy");
  await expect(panel.getByRole("button", { name: "Sign and activate policy" })).toBeEnabled();
  await shot(page, "gates-owner");

  // A moderator manages invites and members' timeouts, nothing of the Den itself.
  // A fresh sign-in reads the new role.
  await signIn(moderator.page, app.origin, moderator.account);
  await moderator.page.getByRole("navigation", { name: "Dens" }).getByRole("button", { name: "Gate Den" }).click();
  await expect(moderator.page.getByRole("button", { name: "Administer Den" })).toBeVisible({ timeout: 30_000 });
  const modPanel = await openAdministration(moderator.page);
  await expect(modPanel.getByRole("button", { name: "Save changes" })).toBeDisabled();
  await openTab(modPanel, "discovery");
  await expect(modPanel.getByRole("button", { name: "Save discovery" })).toBeDisabled();
  await expect(modPanel.getByLabel("Who can join")).toHaveValue("invite");
  await openTab(modPanel, "policy");
  await expect(modPanel.locator("code.policy-hash")).toBeVisible();
  await expect(modPanel.getByRole("button", { name: "Sign and activate policy" })).toBeDisabled();
  await openTab(modPanel, "invites");
  await expect(modPanel.getByRole("button", { name: "New invite" })).toBeEnabled();
  await openTab(modPanel, "members");
  await expect(modPanel.getByLabel(`Timeout duration for ${member.account.username}`)).toBeVisible();
  await expect(modPanel.getByRole("button", { name: "Update groups" })).toHaveCount(0);
  await shot(moderator.page, "gates-moderator");

  // A plain member gets no administration entry at all.
  await member.page.getByRole("navigation", { name: "Dens" }).getByRole("button", { name: "Gate Den" }).click();
  await expect(member.page.getByRole("button", { name: "Invite" })).toBeVisible();
  await expect(member.page.getByRole("button", { name: "Administer Den" })).toHaveCount(0);
  await moderator.context.close();
  await member.context.close();
});
