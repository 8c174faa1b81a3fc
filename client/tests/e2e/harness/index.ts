// Browser journeys against the service double. Use this module's `test` in place of
// Playwright's:
//
//   import { expect, test, newAccount, registerAccount } from "./harness";
//   test("a user registers and lands in the window", async ({ page, app }) => {
//     const account = newAccount();
//     await registerAccount(page, app.origin, account);   // verified and signed in
//     await expect(page.locator("main.app-shell")).toBeVisible();
//   });
//
// What it provides:
// - `app` (one per worker): a service double on a free loopback port (testing/service,
//   its manifest key the one built into the test client) and a loopback server that
//   serves the run's test build (tests/e2e/globalSetup.ts) with "/health", "/api/…"
//   and the socket forwarded to that double. `app.origin` is the page address;
//   `app.double.url` the double's own (for seeding data over HTTP, see `serviceApi`).
//   Workers share nothing, and every helper makes fresh accounts, so tests may run in
//   any order. A test that needs a double of its own (other options, a restart) calls
//   `startServiceDouble()` and `serveClient(double.url)` itself and stops both.
// - `newAccount()`: a fresh e-mail, username and password.
// - `registerAccount(page, origin, account)`: opens the page, registers through the
//   sign-in screen, verifies the e-mail with the development token the double hands
//   back, and waits for the signed-in window.
// - `signIn(page, origin, account)`: signs an existing account in (a new browser
//   context has no local vault for it yet, so it may land on the device comparison
//   when the account has an identity device elsewhere).
// - `signedInWindow(page)`: the signed-in window's locator, to wait on.
// - `watchSessionToken(page)`: the newest bearer token the page sent (observed, never
//   exposed by the page), and `serviceRequest(app.double.url, method, path, {token, body})`
//   to act as that user over HTTP; `enableTwoFactor`, `authenticatorCode` for two-factor.
//
// - Cross-screen steps (`./pages`): `journeyShot` (screenshots/journeys/), `openAccountSettings`,
//   `recoveryReminder`, `hostDen` + `admitGuest` (two accounts in one Den), `memberRow`;
//   `denWithGuest` does both for a new host and guest, each in a browser of its own.
// - Page stand-ins (`./pageStubs`): `emulatePageVisibility` + `setPageHidden` (the window in the
//   background), `recordSystemNotifications` + `raisedNotifications` (grant the permission on the
//   context). The desktop host's stand-in is `stubDesktopHost` in ../support.
//
// Waits use the page's own signals (roles, texts), never sleeps.

import { test as base, expect, type Browser, type BrowserContext, type Locator, type Page } from "@playwright/test";
import { putOffRecoveryReminder } from "../admin/denPages";
import { serveClient, type ClientServer } from "./clientServer";
import { admitGuest, hostDen } from "./pages";
import { startServiceDouble, type ServiceDouble } from "./serviceDouble";

export { expect };
export { serveClient, type ClientServer } from "./clientServer";
export { startServiceDouble, type ServiceDouble } from "./serviceDouble";
export { authenticatorCode, enableTwoFactor, serviceRequest, watchSessionToken } from "./serviceApi";

export interface TestApp {
  origin: string;
  double: ServiceDouble;
  server: ClientServer;
}

export const test = base.extend<object, { app: TestApp }>({
  app: [
    async ({}, use) => {
      const double = await startServiceDouble();
      const server = await serveClient(double.url);
      await use({ origin: server.origin, double, server });
      await server.close();
      await double.stop();
    },
    { scope: "worker" },
  ],
});

export interface TestAccount {
  email: string;
  username: string;
  password: string;
}

let counter = 0;

export function newAccount(label = "user"): TestAccount {
  counter += 1;
  const unique = `${Date.now().toString(36)}${counter}${Math.random().toString(36).slice(2, 6)}`;
  return {
    email: `${label}-${unique}@example.test`,
    username: `${label}${unique}`.slice(0, 32),
    password: `correct horse ${unique}`,
  };
}

/** The signed-in window (the application shell). */
export function signedInWindow(page: Page): Locator {
  return page.locator(".app-shell");
}

/** Opens the sign-in screen and waits until the service reads as ready. */
export async function openSignIn(page: Page, origin: string): Promise<void> {
  await page.goto(`${origin}/`);
  await expect(page.getByText("Moxary service ready")).toBeVisible({ timeout: 20_000 });
}

async function fillCredentials(page: Page, account: TestAccount): Promise<void> {
  await page.getByLabel("Email", { exact: true }).fill(account.email);
  await page.getByLabel("Password", { exact: true }).fill(account.password);
}

/** Registers through the sign-in screen and verifies the e-mail; ends signed in. */
export async function registerAccount(page: Page, origin: string, account: TestAccount): Promise<void> {
  await openSignIn(page, origin);
  await page.getByRole("button", { name: "New here? Create an account" }).click();
  await page.getByLabel("Username").fill(account.username);
  await fillCredentials(page, account);
  await page.getByRole("button", { name: "Create account" }).click();
  await expect(page.getByRole("heading", { name: "Verify your email" })).toBeVisible({ timeout: 30_000 });
  await expect(page.getByLabel("Verification token")).not.toHaveValue("");
  await page.getByRole("button", { name: "Verify and enter Moxary" }).click();
  await expect(signedInWindow(page)).toBeVisible({ timeout: 30_000 });
}

/** Signs in an account whose keys this browser context already holds. */
export async function signIn(page: Page, origin: string, account: TestAccount): Promise<void> {
  await openSignIn(page, origin);
  await fillCredentials(page, account);
  await page.getByRole("button", { name: "Open Moxary" }).click();
  await expect(signedInWindow(page)).toBeVisible({ timeout: 30_000 });
}

export { admitGuest, hostDen, journeyShot, memberRow, openAccountSettings, recoveryReminder } from "./pages";
export { emulatePageVisibility, raisedNotifications, recordSystemNotifications, setPageHidden, type RaisedNotification } from "./pageStubs";

/** A host and a guest in one new Den, as `denWithGuest` leaves them; the caller closes `context`. */
export interface DenWithGuest {
  host: TestAccount;
  code: string;
  context: BrowserContext;
  guest: Page;
  guestAccount: TestAccount;
}

/**
 * The host registers in `page` and makes the Den with its first message; a guest in a browser of
 * its own registers, is admitted and ends in the Den's first room. Both windows are `viewport`
 * large and put off the recovery reminder; `prepareGuest` runs on the guest's page before anything
 * loads. A set-up that fails closes the guest's browser itself.
 */
export async function denWithGuest(
  page: Page,
  browser: Browser,
  origin: string,
  options: { den: string; welcome: string; viewport: { width: number; height: number }; prepareGuest?: (guest: Page) => Promise<void> },
): Promise<DenWithGuest> {
  await page.setViewportSize(options.viewport);
  await putOffRecoveryReminder(page);
  const host = newAccount("host");
  await registerAccount(page, origin, host);
  const code = await hostDen(page, options.den, options.welcome);
  const context = await browser.newContext({ viewport: options.viewport });
  try {
    const guest = await context.newPage();
    await options.prepareGuest?.(guest);
    await putOffRecoveryReminder(guest);
    const guestAccount = newAccount("guest");
    await registerAccount(guest, origin, guestAccount);
    await admitGuest(page, guest, guestAccount, code, options.den, options.welcome);
    return { host, code, context, guest, guestAccount };
  } catch (error) {
    await context.close();
    throw error;
  }
}
