import { join } from "node:path";
import { expect, newAccount, openSignIn, test } from "./harness";
import { screenshotDir } from "./support";

// Every signed-out page once, as a person sees it, kept as screenshots.
test("each signed-out page renders and is kept as a screenshot", async ({ page, app }) => {
  await page.setViewportSize({ width: 1280, height: 860 });
  const shot = (name: string) => page.screenshot({ path: join(screenshotDir, `session-${name}.png`) });

  await openSignIn(page, app.origin);
  await page.evaluate(() => document.fonts.ready);
  await shot("sign-in");

  await page.getByRole("button", { name: "Sign in with a QR code" }).click();
  await expect(page.getByRole("status").filter({ hasText: /camera|Camera/ })).toBeVisible();
  await shot("sign-in-qr");
  await page.getByRole("button", { name: "Hide QR sign-in" }).click();

  await page.getByRole("button", { name: "Use a recovery bundle" }).click();
  await shot("sign-in-recovery-bundle");
  await page.getByRole("button", { name: "Hide recovery bundle" }).click();

  await page.getByRole("button", { name: "New here? Create an account" }).click();
  await expect(page.getByRole("heading", { name: "Create an account" })).toBeVisible();
  await shot("register");

  const account = newAccount();
  await page.getByLabel("Username").fill(account.username);
  await page.getByLabel("Email", { exact: true }).fill(account.email);
  await page.getByLabel("Password", { exact: true }).fill(account.password);
  await page.getByRole("button", { name: "Create account" }).click();
  await expect(page.getByRole("heading", { name: "Verify your email" })).toBeVisible({ timeout: 30_000 });
  await shot("verify-email");

  await page.getByRole("button", { name: "Back to sign in" }).click();
  await page.getByRole("button", { name: "Forgot your password?" }).click();
  await expect(page.getByRole("heading", { name: "Reset your password" })).toBeVisible();
  await shot("password-reset-request");
  await page.getByLabel("Email").fill(account.email);
  await page.getByRole("button", { name: "Send reset link" }).click();
  await expect(page.getByRole("heading", { name: "Choose a new password" })).toBeVisible();
  await shot("password-reset");

  await page.goto(`${app.origin}/recover-account?token=unknown-token`);
  await expect(page.getByRole("heading", { name: "Recovery cooling off" })).toBeVisible();
  await expect(page.getByRole("alert")).toHaveText("This recovery request does not exist");
  await shot("assisted-recovery");
});
