import { expect, newAccount, openSignIn, registerAccount, signedInWindow, signIn, test } from "./harness";

test("register, verify the e-mail, reload signed out, and sign in again with the same browser vault", async ({ page, app }) => {
  const account = newAccount();
  await registerAccount(page, app.origin, account);

  // Every start begins signed out; the browser vault made at registration opens again.
  await page.reload();
  await expect(page.getByRole("heading", { name: "Open Moxary" })).toBeVisible();
  await signIn(page, app.origin, account);
  await expect(signedInWindow(page)).toBeVisible();
});

test("a wrong password shows the vault text and the forget panel for the same e-mail in any case", async ({ page, app }) => {
  const account = newAccount();
  await registerAccount(page, app.origin, account);
  await page.reload();
  await openSignIn(page, app.origin);
  await page.getByLabel("Email", { exact: true }).fill(`  ${account.email.toUpperCase()} `);
  await page.getByLabel("Password", { exact: true }).fill("not the right password");
  await page.getByRole("button", { name: "Open Moxary" }).click();
  await expect(page.getByRole("alert")).toHaveText(
    "This password cannot unlock the encrypted device keys stored on this device.",
  );
  await expect(page.getByRole("button", { name: "Forget local device keys" })).toBeVisible();
  await page.getByLabel("Email", { exact: true }).fill("someone-else@example.test");
  await expect(page.getByRole("button", { name: "Forget local device keys" })).toHaveCount(0);
});
