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

// The form panel is laid out on its own (typing in a field relaid the whole page, the brand
// panel's large heading with it, once per key): at every size the panel still fills its place
// and every control of the form scrolls into reach.
test("the registration form keeps its panel and every control in reach at each window size", async ({ page, app }) => {
  await openSignIn(page, app.origin);
  await page.getByRole("button", { name: "New here? Create an account" }).click();
  for (const size of [
    { width: 1280, height: 800 },
    { width: 1000, height: 560 },
    { width: 800, height: 560 },
    { width: 360, height: 640 },
  ]) {
    const at = `${size.width}×${size.height}`;
    await page.setViewportSize(size);
    await page.screenshot({ path: join(screenshotDir, `session-register-${size.width}x${size.height}.png`) });
    for (const control of [
      page.getByLabel("Username"),
      page.getByLabel("Email", { exact: true }),
      page.getByLabel("Password", { exact: true }),
      page.getByRole("button", { name: "Create account" }),
      page.getByRole("button", { name: "Already have an account? Sign in" }),
    ]) {
      await control.scrollIntoViewIfNeeded();
      await expect(control, at).toBeInViewport({ ratio: 0.9 });
    }
    const box = await page.evaluate(() => {
      const panel = document.querySelector(".auth-form-panel")!.getBoundingClientRect();
      const frame = document.querySelector(".auth-page")!;
      return { width: panel.width, height: panel.height, bottom: panel.bottom + frame.scrollTop, page: frame.scrollHeight };
    });
    // Side by side the panel runs to the window's foot; stacked, it ends the page.
    expect(box.bottom, `${at}: the panel reaches the foot`).toBeGreaterThanOrEqual(box.page - 1);
    expect(box.height, `${at}: the panel keeps its height`).toBeGreaterThanOrEqual(Math.min(520, size.height));
  }
});
