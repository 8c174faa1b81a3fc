import {
  authenticatorCode,
  enableTwoFactor,
  expect,
  newAccount,
  openSignIn,
  registerAccount,
  serviceRequest,
  signedInWindow,
  signIn,
  test,
  watchSessionToken,
} from "./harness";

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

test("two-factor sign-in shows the code field, which keeps digits only, and signs in with the code", async ({ page, app }) => {
  const account = newAccount();
  const token = watchSessionToken(page);
  await registerAccount(page, app.origin, account);
  const secret = await enableTwoFactor(app.double.url, await token());
  await page.reload();
  await openSignIn(page, app.origin);
  await page.getByLabel("Email", { exact: true }).fill(account.email);
  await page.getByLabel("Password", { exact: true }).fill(account.password);
  await page.getByRole("button", { name: "Open Moxary" }).click();
  await expect(page.getByRole("alert")).toHaveText("This account is protected by an authenticator code.");
  const code = page.getByLabel("Authenticator code");
  await expect(code).toBeFocused();
  await code.pressSequentially("12a3-4 b5678");
  await expect(code).toHaveValue("123456");
  await code.fill(authenticatorCode(secret));
  await page.getByRole("button", { name: "Open Moxary" }).click();
  await expect(signedInWindow(page)).toBeVisible({ timeout: 30_000 });
});

test("sign-out ends the service session, stops the socket and every timer, and leaves the sign-in screen", async ({ page, app }) => {
  const account = newAccount();
  const token = watchSessionToken(page);
  const sockets: Array<{ closed: boolean }> = [];
  page.on("websocket", (socket) => {
    const entry = { closed: false };
    sockets.push(entry);
    socket.on("close", () => (entry.closed = true));
  });
  await page.addLocatorHandler(page.getByRole("dialog", { name: "Check your recovery plan" }), async (reminder) => {
    await reminder.getByRole("button", { name: "Remind me later" }).click();
  });
  await registerAccount(page, app.origin, account);
  const bearer = await token();
  await expect.poll(() => sockets.length).toBeGreaterThan(0);

  let afterSignOut = 0;
  let signedOut = false;
  page.on("request", (request) => {
    if (signedOut && request.headers()["authorization"]) afterSignOut += 1;
  });
  await page.getByRole("button", { name: "Sign out" }).click();
  signedOut = true;
  await expect(page.getByRole("heading", { name: "Open Moxary" })).toBeVisible();
  await expect.poll(() => sockets.every((socket) => socket.closed)).toBe(true);
  await expect(serviceRequest(app.double.url, "GET", "/api/v1/session", { token: bearer })).rejects.toThrow(/401/);
  // Longer than the notification poll's period: a timer left running would show here.
  await page.waitForTimeout(11_000);
  expect(afterSignOut).toBe(0);
  expect(await page.evaluate(() => document.documentElement.getAttribute("data-theme"))).toBe("dark");
});
