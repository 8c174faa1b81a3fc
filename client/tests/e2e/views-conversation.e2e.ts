import { approveAdmission, closeDialog, createDenReady, openAdministration, openTab, putOffRecoveryReminder, requestJoinByInvite } from "./admin/denPages";
import { expect, newAccount, registerAccount, test } from "./harness";
import { composer, expectAccessible, expectAccessibleAllWays, inviteCode, messageWith, send, shot, shotAllWays } from "./views/shellPages";

test("two members: the key arrives, messages travel both ways over the socket; a private conversation is requested, accepted and blocked", async ({ page, browser, app }) => {
  test.setTimeout(300_000);
  await page.setViewportSize({ width: 1280, height: 800 });
  await putOffRecoveryReminder(page);
  await registerAccount(page, app.origin, newAccount("host"));
  await createDenReady(page, "Copper Hollow");
  await send(page, "Welcome in.");
  const code = await inviteCode(page);

  const guestContext = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const guest = await guestContext.newPage();
  await putOffRecoveryReminder(guest);
  const guestAccount = newAccount("guest");
  await registerAccount(guest, app.origin, guestAccount);
  await requestJoinByInvite(guest, code);
  const panel = await openAdministration(page);
  await approveAdmission(page, panel, guest, guestAccount.username, "Copper Hollow");
  // A room for moderators, which the new member sees but cannot open.
  await openTab(panel, "rooms");
  await panel.getByLabel("Room name").fill("council");
  await panel.getByLabel("Minimum role", { exact: true }).selectOption("moderator");
  await panel.getByRole("button", { name: "Create room" }).click();
  await expect(panel.locator(".room-admin-row", { hasText: "#council" })).toBeVisible({ timeout: 30_000 });
  await closeDialog(panel);
  await guest.getByRole("navigation", { name: "Dens" }).getByRole("button", { name: "Copper Hollow" }).click();
  await shot(guest, "key-waiting-or-open");
  await expect(composer(guest)).toBeEnabled({ timeout: 60_000 });
  await expect(messageWith(guest, "Welcome in.")).toBeVisible();
  await send(guest, "Thanks for having me.");
  await expect(messageWith(page, "Thanks for having me.")).toBeVisible({ timeout: 30_000 });
  await expectAccessible(guest, "room of a second member");
  await guest.getByRole("complementary", { name: "Rooms" }).getByRole("button", { name: /^council/ }).click();
  await expect(guest.getByText("#council is locked")).toBeVisible({ timeout: 30_000 });
  await expectAccessibleAllWays(guest, "restricted room");
  await guest.getByRole("complementary", { name: "Rooms" }).getByRole("button", { name: /^general/ }).click();

  // A private conversation: request from the member list, accept, talk, compare, block.
  await page.getByRole("complementary", { name: "Members" }).getByRole("button", { name: new RegExp(guestAccount.username) }).click();
  await expect(page.getByText("Your encrypted private-message request is waiting for a response.")).toBeVisible({ timeout: 30_000 });
  await guest.getByRole("button", { name: "Private messages" }).click();
  const request = guest.getByRole("complementary", { name: "Private messages" });
  await expect(request.getByText("incoming request")).toBeVisible({ timeout: 30_000 });
  await expectAccessibleAllWays(guest, "direct request");
  await shotAllWays(guest, "direct-request");
  await request.getByRole("button", { name: "Accept", exact: true }).click();
  await expect(guest.getByText("Private-message request accepted.")).toBeVisible({ timeout: 30_000 });
  await expect(composer(guest, /^Message @/)).toBeEnabled({ timeout: 60_000 });
  await send(guest, "Just between us.");
  await expect(messageWith(page, "Just between us.")).toBeVisible({ timeout: 30_000 });
  await page.getByRole("button", { name: "Private-message encryption details" }).click();
  await expect(page.locator(".latch-popover .safety-number")).not.toBeEmpty();
  await expectAccessibleAllWays(page, "direct conversation");
  await shotAllWays(page, "direct-conversation");
  await page.getByRole("button", { name: "Private-message encryption details" }).click();

  // A safety report: the dialog keeps the keyboard and Escape closes it; then preview, an edit
  // drops it, preview again, authorise, submit.
  const reportButton = page.getByRole("button", { name: "Report", exact: true });
  await reportButton.click();
  const report = page.getByRole("dialog", { name: `Report ${guestAccount.username}` });
  for (let i = 0; i < 8; i++) {
    await page.keyboard.press("Tab");
    expect(await report.evaluate((node) => node.contains(document.activeElement))).toBe(true);
  }
  await page.keyboard.press("Escape");
  await expect(report).toBeHidden();
  await expect(reportButton).toBeFocused();
  await reportButton.click();
  const submit = report.getByRole("button", { name: /Review exact disclosure|Authorize and submit report|Submitting…/ });
  await report.getByLabel("What happened?").fill("short");
  await expect(submit).toBeDisabled();
  await report.getByLabel("What happened?").fill("Repeated unwanted messages.");
  await submit.focus();
  await page.keyboard.press("Enter");
  const preview = report.getByRole("region", { name: "Disclosure preview" });
  await expect(preview).toBeVisible({ timeout: 30_000 });
  // The button the keyboard pressed is disabled now; the keyboard went on to the preview.
  await expect(preview).toBeFocused();
  await expect(submit).toHaveText("Authorize and submit report");
  await expect(submit).toBeDisabled();
  await report.getByLabel("Include the latest decrypted message as evidence").check();
  await expect(preview).toBeHidden();
  await expect(submit).toHaveText("Review exact disclosure");
  await submit.click();
  await expect(preview).toBeVisible({ timeout: 30_000 });
  await preview.getByLabel(/I understand and authorize this exact disclosure/).check();
  await expectAccessibleAllWays(page, "safety report");
  await shotAllWays(page, "safety-report");
  await submit.click();
  await expect(page.getByText("Report submitted under the disclosure contract you approved.")).toBeVisible({ timeout: 30_000 });
  await expect(report).toBeHidden();

  await page.getByRole("button", { name: "Block", exact: true }).click();
  await expect(page.getByText("Account blocked and active private messaging stopped.")).toBeVisible({ timeout: 30_000 });
  await expect(page.getByText("You blocked this account. Unblock it before a new request can be made.")).toBeVisible();
  await expect(page.getByRole("button", { name: "Unblock", exact: true })).toBeVisible();
  await guestContext.close();
});
