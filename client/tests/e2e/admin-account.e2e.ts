import { readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { authenticatorCode } from "./harness/serviceApi";
import { expect, newAccount, openAccountSettings, openSignIn, registerAccount, signedInWindow, test } from "./harness";
import { dialog, shot, putOffRecoveryReminder } from "./admin/denPages";

test("two-factor set-up with the authenticator's code, then sign-in asks for it", async ({ page, app }) => {
  test.setTimeout(150_000);
  const account = newAccount("totp");
  await putOffRecoveryReminder(page);
  await registerAccount(page, app.origin, account);
  const settings = await openAccountSettings(page);
  await settings.getByRole("button", { name: "Set up authenticator" }).click();
  const secret = (await settings.locator(".two-factor-secret").textContent()) ?? "";
  await expect(settings.locator(".two-factor-setup svg")).toBeVisible();
  await shot(page, "account-two-factor-setup");
  await settings.getByLabel("Authenticator code").fill(authenticatorCode(secret));
  await settings.getByRole("button", { name: "Enable two-factor" }).click();
  await expect(settings.getByText("Enabled for new sign-ins.")).toBeVisible();
  // With two-factor on, the deletion form asks for a code too.
  await expect(settings.getByLabel("Authenticator code for deletion")).toBeVisible();
  await settings.getByRole("button", { name: "Close" }).first().click();

  await page.getByRole("button", { name: "Sign out" }).click();
  await openSignIn(page, app.origin);
  await page.getByLabel("Email", { exact: true }).fill(account.email);
  await page.getByLabel("Password", { exact: true }).fill(account.password);
  await page.getByRole("button", { name: "Open Moxary" }).click();
  const code = page.getByLabel("Authenticator code");
  await expect(code).toBeVisible({ timeout: 20_000 });
  await code.fill(authenticatorCode(secret));
  await page.getByRole("button", { name: "Open Moxary" }).click();
  await expect(signedInWindow(page)).toBeVisible({ timeout: 30_000 });
});

test("a pending device is approved after comparing codes, then removed only after confirmation", async ({ page, browser, app }) => {
  test.setTimeout(150_000);
  const account = newAccount("devices");
  await putOffRecoveryReminder(page);
  await registerAccount(page, app.origin, account);

  const otherContext = await browser.newContext();
  const other = await otherContext.newPage();
  await putOffRecoveryReminder(other);
  await openSignIn(other, app.origin);
  await other.getByLabel("Email", { exact: true }).fill(account.email);
  await other.getByLabel("Password", { exact: true }).fill(account.password);
  await other.getByRole("button", { name: "Open Moxary" }).click();
  const shown = other.locator(".device-comparison-code");
  await expect(shown).toBeVisible({ timeout: 30_000 });
  const newDeviceCode = await shown.textContent();

  const settings = await openAccountSettings(page);
  const pendingRow = settings.locator(".device-row--pending");
  await expect(pendingRow).toBeVisible({ timeout: 10_000 });
  await expect(pendingRow.locator(".safety-number")).toHaveText(newDeviceCode ?? "");
  const approve = pendingRow.getByRole("button", { name: "Approve trusted device" });
  await expect(approve).toBeDisabled();
  await pendingRow.getByLabel(/I explicitly compared/).check();
  await shot(page, "account-pending-device");
  await approve.click();
  await expect(pendingRow).toHaveCount(0, { timeout: 20_000 });
  // The new device continues its sign-in once it is approved.
  await other.getByRole("button", { name: "Open Moxary" }).click();
  await expect(signedInWindow(other)).toBeVisible({ timeout: 60_000 });

  await settings.getByRole("button", { name: "Close" }).first().click();
  const again = await openAccountSettings(page);
  const removable = again.locator(".device-row", { has: page.getByRole("button", { name: "Remove" }) });
  await expect(removable).toHaveCount(1);
  page.once("dialog", (question) => {
    expect(question.message()).toMatch(/^Remove .+\?/);
    void question.dismiss();
  });
  await removable.getByRole("button", { name: "Remove" }).click();
  await expect(removable).toHaveCount(1);
  page.once("dialog", (question) => void question.accept());
  await removable.getByRole("button", { name: "Remove" }).click();
  await expect(again.getByRole("button", { name: "Remove" })).toHaveCount(0, { timeout: 20_000 });
  await otherContext.close();
});

test("a recovery bundle is created, saved, verified, and a damaged copy is refused; deletion is scheduled and cancelled", async ({ page, app }, testInfo) => {
  test.setTimeout(150_000);
  const account = newAccount("bundle");
  // Without the browser's save picker the bundle is saved as a download, which the test captures.
  await page.addInitScript(() => {
    delete (window as { showSaveFilePicker?: unknown }).showSaveFilePicker;
  });
  await putOffRecoveryReminder(page);
  await registerAccount(page, app.origin, account);
  const settings = await openAccountSettings(page);
  const recovery = settings.locator(".recovery-settings");
  await expect(recovery.getByText("No recovery bundle has been recorded on this device.")).toBeVisible();
  const password = "a long recovery passphrase";
  await recovery.getByPlaceholder("Leave blank, or use 16+ characters").fill(password.slice(0, 15));
  await expect(recovery.getByRole("button", { name: "Choose location and save bundle" })).toBeDisabled();
  await recovery.getByPlaceholder("Leave blank, or use 16+ characters").fill(password);
  const [download] = await Promise.all([
    page.waitForEvent("download"),
    recovery.getByRole("button", { name: "Choose location and save bundle" }).click(),
  ]);
  expect(download.suggestedFilename()).toMatch(/^moxary-recovery-.{8}-\d{4}-\d\d-\d\d\.json$/);
  await expect(recovery.getByText(/^A bundle was saved on .+, but its saved copy has not been verified yet\.$/)).toBeVisible();
  const bundlePath = testInfo.outputPath("bundle.json");
  await download.saveAs(bundlePath);

  await recovery.getByLabel("Saved recovery bundle").setInputFiles(bundlePath);
  await recovery.getByPlaceholder("Password for the selected file, if any").fill(password);
  await recovery.getByRole("button", { name: "Verify saved bundle" }).click();
  await expect(recovery.locator(".recovery-verification-success")).toContainText("Verified password-protected bundle from");
  await expect(recovery.getByText(/^Last verified on this device: /)).toBeVisible();
  await shot(page, "account-recovery-verified");

  const damaged = JSON.parse(await readFile(bundlePath, "utf8"));
  const authority = damaged.protectedRecoveryAuthority;
  authority.ciphertext = `${authority.ciphertext.slice(0, -4)}AAAA`;
  const damagedPath = join(testInfo.outputPath(), "damaged.json");
  await writeFile(damagedPath, JSON.stringify(damaged));
  await recovery.getByLabel("Saved recovery bundle").setInputFiles(damagedPath);
  await recovery.getByPlaceholder("Password for the selected file, if any").fill(password);
  await recovery.getByRole("button", { name: "Verify saved bundle" }).click();
  const refusal = settings.locator(".account-settings > .form-error");
  await expect(refusal).toBeVisible();
  expect(await refusal.textContent()).not.toBe("");
  await shot(page, "account-recovery-damaged");

  const deletion = settings.locator(".account-deletion-settings");
  await deletion.getByPlaceholder("Current password").fill("x".repeat(11));
  await deletion.getByLabel(/I understand deletion becomes final/).check();
  await expect(deletion.getByRole("button", { name: "Schedule account deletion" })).toBeDisabled();
  await deletion.getByPlaceholder("Current password").fill(account.password);
  await deletion.getByRole("button", { name: "Schedule account deletion" }).click();
  await expect(deletion.getByText(/^Your account is scheduled for deletion on /)).toBeVisible();
  await shot(page, "account-deletion-scheduled");
  await deletion.getByRole("button", { name: "Cancel account deletion" }).click();
  await expect(deletion.getByRole("button", { name: "Schedule account deletion" })).toBeVisible();
});

test("biometric unlock is enabled and disabled with a platform authenticator", async ({ page, app }) => {
  test.setTimeout(150_000);
  const account = newAccount("bio");
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("WebAuthn.enable");
  await cdp.send("WebAuthn.addVirtualAuthenticator", {
    options: { protocol: "ctap2", transport: "internal", hasResidentKey: true, hasUserVerification: true, isUserVerified: true, hasPrf: true },
  });
  await putOffRecoveryReminder(page);
  // WebAuthn refuses an IP address as its relying party: the page is opened by host name.
  await registerAccount(page, app.origin.replace("127.0.0.1", "localhost"), account);
  const settings = await openAccountSettings(page);
  const biometric = settings.locator(".biometric-settings");
  await biometric.getByLabel("Current device passphrase").fill("not the passphrase");
  await biometric.getByRole("button", { name: "Enable biometric unlock" }).click();
  await expect(settings.locator(".account-settings > .form-error")).toBeVisible();
  await biometric.getByLabel("Current device passphrase").fill(account.password);
  await biometric.getByRole("button", { name: "Enable biometric unlock" }).click();
  await expect(biometric.getByRole("button", { name: "Disable biometric unlock" })).toBeVisible({ timeout: 30_000 });
  await shot(page, "account-biometric-enabled");
  await biometric.getByRole("button", { name: "Disable biometric unlock" }).click();
  await expect(biometric.getByRole("button", { name: "Enable biometric unlock" })).toBeVisible();
});
