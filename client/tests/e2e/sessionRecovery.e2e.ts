import type { Page } from "@playwright/test";
import {
  expect,
  newAccount,
  openSignIn,
  registerAccount,
  serviceRequest,
  signedInWindow,
  signIn,
  test,
  watchSessionToken,
  type TestAccount,
} from "./harness";

const VAULT_REFUSED = "This password cannot unlock the encrypted device keys stored on this device.";
const RESET_DONE = "Password reset. Every old session was revoked; sign in on this device to create a fresh encrypted vault.";

/** Requests a reset for `account` and completes it with `typedEmail` in the e-mail field. */
async function resetPassword(page: Page, origin: string, account: TestAccount, typedEmail: string, newPassword: string) {
  await openSignIn(page, origin);
  await page.getByRole("button", { name: "Forgot your password?" }).click();
  await page.getByLabel("Email").fill(account.email);
  await page.getByRole("button", { name: "Send reset link" }).click();
  await expect(page.getByRole("heading", { name: "Choose a new password" })).toBeVisible();
  await expect(page.getByText("Development delivery inserted the reset token locally.", { exact: false })).toBeVisible();
  await page.getByLabel("Email").fill(typedEmail);
  await page.getByLabel("New password", { exact: true }).fill(newPassword);
  await page.getByLabel("Confirm new password").fill(`${newPassword}x`);
  await expect(page.getByText("The passwords do not match.")).toBeVisible();
  await expect(page.getByRole("button", { name: "Reset password and revoke sessions" })).toBeDisabled();
  await page.getByLabel("Confirm new password").fill(newPassword);
  await page.getByRole("button", { name: "Reset password and revoke sessions" }).click();
  await expect(page.getByRole("status").filter({ hasText: RESET_DONE })).toBeVisible();
  await expect(page.getByRole("heading", { name: "Open Moxary" })).toBeVisible();
}

/** Completes a reset from the e-mailed link: the token arrives out of band, the page asked for nothing. */
async function resetFromMailedLink(page: Page, origin: string, serviceUrl: string, account: TestAccount, newPassword: string) {
  const { developmentResetToken: token } = await serviceRequest<{ developmentResetToken: string }>(
    serviceUrl,
    "POST",
    "/api/v1/accounts/password-reset/start",
    { body: { email: account.email } },
  );
  await page.goto(`${origin}/reset-password?token=${encodeURIComponent(token)}`);
  await expect(page.getByRole("heading", { name: "Choose a new password" })).toBeVisible();
  await expect(page.getByText("Development delivery inserted the reset token locally.", { exact: false })).toHaveCount(0);
  await page.getByLabel("Email").fill(account.email);
  await page.getByLabel("New password", { exact: true }).fill(newPassword);
  await page.getByLabel("Confirm new password").fill(newPassword);
  await page.getByRole("button", { name: "Reset password and revoke sessions" }).click();
  await expect(page.getByRole("status").filter({ hasText: RESET_DONE })).toBeVisible();
  await expect(page.getByRole("heading", { name: "Open Moxary" })).toBeVisible();
}

async function attemptSignIn(page: Page, origin: string, email: string, password: string) {
  await openSignIn(page, origin);
  await page.getByLabel("Email", { exact: true }).fill(email);
  await page.getByLabel("Password", { exact: true }).fill(password);
  await page.getByRole("button", { name: "Open Moxary" }).click();
}

test("a password reset revokes old sessions and wipes only the vault of the account the service reset", async ({ page, app }) => {
  test.setTimeout(150_000);
  const token = watchSessionToken(page);
  const owner = newAccount("owner");
  const other = newAccount("other");
  await registerAccount(page, app.origin, owner);
  const ownerToken = await token();
  await page.reload();
  await registerAccount(page, app.origin, other);
  await page.reload();

  // Typing the other account's address does not wipe its vault: the reset was not for it.
  const first = `first reset ${Date.now()}`;
  await resetPassword(page, app.origin, owner, other.email, first);
  await expect(serviceRequest(app.double.url, "GET", "/api/v1/session", { token: ownerToken })).rejects.toThrow(/401/);
  await signIn(page, app.origin, other);
  await page.reload();
  // Nor the owner's: the typed address was not the one the reset was for, so the old vault stays.
  await attemptSignIn(page, app.origin, owner.email, first);
  await expect(page.getByRole("alert")).toHaveText(VAULT_REFUSED);

  // From the mailed link, with the owner's own address, the owner's vault goes (the service
  // names the account it reset): the new password makes a fresh one.
  const second = `second reset ${Date.now()}`;
  await resetFromMailedLink(page, app.origin, app.double.url, owner, second);
  await attemptSignIn(page, app.origin, owner.email, second);
  await expect(page.getByRole("region", { name: "Pending device comparison code" })).toBeVisible({ timeout: 30_000 });
  await expect(page.getByRole("alert")).toHaveCount(0);

  // The other account's vault on this device is untouched throughout.
  await page.reload();
  await signIn(page, app.origin, other);
  await expect(signedInWindow(page)).toBeVisible();
});

test("a new device that lost every trusted device recovers the account through assisted recovery", async ({ browser, page, app }) => {
  test.setTimeout(150_000);
  const owner = newAccount("lost");
  await registerAccount(page, app.origin, owner);

  const context = await browser.newContext();
  const device = await context.newPage();
  try {
    await attemptSignIn(device, app.origin, owner.email, owner.password);
    const comparison = device.getByRole("region", { name: "Pending device comparison code" });
    await expect(comparison).toBeVisible({ timeout: 30_000 });
    await expect(comparison.locator("strong")).toHaveText(/^[A-Za-z0-9_-]{4}(-[A-Za-z0-9_-]{4}){4}$/);
    await expect(device.getByRole("status").filter({ hasText: "waiting for approval" })).toBeVisible();

    await comparison.getByRole("button", { name: "I lost every trusted device" }).click();
    await expect(device.getByRole("heading", { name: "Recover this account" })).toBeVisible({ timeout: 30_000 });
    expect(new URL(device.url()).pathname).toBe("/recover-account");
    await device.getByLabel("Email").fill(owner.email);
    await device.getByLabel("Password").fill(owner.password);
    await device.getByRole("button", { name: "Rotate identity and recover account" }).click();
    await expect(signedInWindow(device)).toBeVisible({ timeout: 60_000 });
    // The recovery reminder opens over the window at a first sign-in; the toast sits behind it.
    await expect(device.locator(".toast")).toContainText("Account identity recovered.");
    expect(new URL(device.url()).pathname).toBe("/");
  } finally {
    await context.close();
  }
});
