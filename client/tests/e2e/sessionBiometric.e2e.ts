import type { Page } from "@playwright/test";
import { expect, newAccount, registerAccount, signedInWindow, test, type TestAccount } from "./harness";

/** A platform authenticator in the page through the DevTools protocol, with or without PRF. */
async function virtualAuthenticator(page: Page, prf: boolean) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("WebAuthn.enable");
  await cdp.send("WebAuthn.addVirtualAuthenticator", {
    options: {
      protocol: "ctap2",
      transport: "internal",
      hasResidentKey: true,
      hasUserVerification: true,
      isUserVerified: true,
      automaticPresenceSimulation: true,
      hasPrf: prf,
    },
  });
}

/** Registers, then asks the account settings to enrol biometric unlock with the password. */
async function enrolFromSettings(page: Page, origin: string, account: TestAccount) {
  await page.addLocatorHandler(page.getByRole("dialog", { name: "Check your recovery plan" }), async (reminder) => {
    await reminder.getByRole("button", { name: "Remind me later" }).click();
  });
  await registerAccount(page, origin, account);
  await page.getByRole("button", { name: "Account settings" }).click();
  const settings = page.getByRole("dialog", { name: "Account settings" });
  await settings.getByLabel("Current device passphrase").fill(account.password);
  await settings.getByRole("button", { name: "Enable biometric unlock" }).click();
  return settings;
}

/** WebAuthn takes a domain as the relying party, never an IP address: the page is opened as localhost. */
const localhost = (origin: string) => origin.replace("127.0.0.1", "localhost");

test("with PRF, biometric unlock is enrolled, resumes the stored session after a restart, and after sign-out has none to resume", async ({ page, app }) => {
  test.setTimeout(120_000);
  await virtualAuthenticator(page, true);
  const account = newAccount("bio");
  const settings = await enrolFromSettings(page, localhost(app.origin), account);
  await expect(settings.getByRole("button", { name: "Disable biometric unlock" })).toBeVisible({ timeout: 30_000 });
  await settings.getByRole("button", { name: "Close" }).first().click();

  // A new start of the page begins signed out; the stored session resumes through the authenticator.
  await page.reload();
  const unlock = page.getByRole("button", { name: `Unlock ${account.email} with biometrics` });
  await unlock.click();
  await expect(signedInWindow(page)).toBeVisible({ timeout: 30_000 });
  await expect(page.locator(".toast")).toContainText("Local device vault unlocked with biometrics.");

  // Signing out ends that session and removes its resume record: the profile stays, but has nothing to resume.
  await page.getByRole("button", { name: "Sign out" }).click();
  await unlock.click();
  await expect(page.getByRole("alert")).toHaveText(
    "No resumable session is stored in this device vault. Sign in once with your device passphrase. You can still sign in with your email and password.",
  );
});

test("without PRF, enrolment fails with the authenticator's text and no profile is kept", async ({ page, app }) => {
  test.setTimeout(120_000);
  await virtualAuthenticator(page, false);
  const account = newAccount("noprf");
  const settings = await enrolFromSettings(page, localhost(app.origin), account);
  await expect(settings.getByText("This biometric authenticator does not support secure local vault unwrapping")).toBeVisible({
    timeout: 30_000,
  });
  await settings.getByRole("button", { name: "Close" }).first().click();
  await page.getByRole("button", { name: "Sign out" }).click();
  await expect(page.getByRole("heading", { name: "Open Moxary" })).toBeVisible();
  await expect(page.getByRole("button", { name: /with biometrics$/ })).toHaveCount(0);
});
