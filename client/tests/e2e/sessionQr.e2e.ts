import { chromium, type Browser, type Page } from "@playwright/test";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromiumFlags } from "../../playwright.config";
import { expect, newAccount, openSignIn, registerAccount, signedInWindow, test } from "./harness";
import { writeQrVideo } from "./harness/qrVideo";

const PAIRED = "This device is paired and its keys are stored in the local encrypted vault.";

/** On the trusted device: account settings, a fresh QR sign-in code, and its link as text. */
async function createQrLink(page: Page): Promise<string> {
  await page.getByRole("button", { name: "Account settings" }).click();
  const settings = page.getByRole("dialog", { name: "Account settings" });
  await settings.getByRole("button", { name: "Generate QR code" }).click();
  await settings.getByText("Can’t scan?").click();
  const link = (await settings.locator(".qr-device-login-code code").textContent()) ?? "";
  expect(link).toMatch(/^moxary:\/\/qr-login\?version=1&server=/);
  return link;
}

/** On the new device, once it shows its code: the trusted device compares it and approves. */
async function compareAndApprove(trusted: Page, device: Page): Promise<void> {
  const comparison = device.getByRole("region", { name: "Pending device comparison code" });
  await expect(comparison).toBeVisible({ timeout: 30_000 });
  const code = (await comparison.locator("strong").textContent()) ?? "";
  const settings = trusted.getByRole("dialog", { name: "Account settings" });
  const pending = settings.locator(".device-row--pending");
  await expect(pending.locator("code")).toHaveText(code, { timeout: 30_000 });
  await pending.getByRole("checkbox").check();
  await pending.getByRole("button", { name: "Approve trusted device" }).click();
}

async function pairDevice(device: Page, passphrase: string) {
  await device.getByLabel("New device passphrase").fill(passphrase);
  await device.getByLabel("Confirm device passphrase").fill(passphrase);
  await device.getByRole("button", { name: "Pair this device" }).click();
}

/** On the new device: the QR panel with the link pasted and a passphrase, until it shows its code. */
async function pasteAndPair(device: Page, origin: string, link: string) {
  await openSignIn(device, origin);
  await device.getByRole("button", { name: "Sign in with a QR code" }).click();
  await device.getByLabel("QR contents").fill(`  ${link}\n`);
  await pairDevice(device, "new device passphrase");
  await expect(device.getByRole("region", { name: "Pending device comparison code" })).toBeVisible({ timeout: 30_000 });
}

async function trustedDevice(page: Page, origin: string) {
  await page.addLocatorHandler(page.getByRole("dialog", { name: "Check your recovery plan" }), async (reminder) => {
    await reminder.getByRole("button", { name: "Remind me later" }).click();
  });
  await registerAccount(page, origin, newAccount("trusted"));
}

test("a pasted QR link pairs a second browser after the trusted device compares and approves", async ({ page, browser, app }) => {
  test.setTimeout(150_000);
  await trustedDevice(page, app.origin);
  const link = await createQrLink(page);

  const context = await browser.newContext();
  const device = await context.newPage();
  try {
    await pasteAndPair(device, app.origin, link);
    await compareAndApprove(page, device);
    await expect(signedInWindow(device)).toBeVisible({ timeout: 60_000 });
    await expect(device.locator(".toast")).toContainText(PAIRED);
  } finally {
    await context.close();
  }
});

test("the QR code scanned from the camera pairs the device", async ({ page, app }) => {
  test.setTimeout(150_000);
  await trustedDevice(page, app.origin);
  const link = await createQrLink(page);
  const folder = await mkdtemp(join(tmpdir(), "moxary-qr-"));
  const video = join(folder, "qr.y4m");
  await writeQrVideo(video, link);
  let camera: Browser | undefined;
  try {
    camera = await chromium.launch({
      executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
      args: [...chromiumFlags, "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream", `--use-file-for-fake-video-capture=${video}`],
    });
    const context = await camera.newContext({ permissions: ["camera"] });
    const device = await context.newPage();
    await openSignIn(device, app.origin);
    await device.getByRole("button", { name: "Sign in with a QR code" }).click();
    await expect(device.getByText("QR code captured. Create a passphrase for this device, then continue.")).toBeVisible({ timeout: 30_000 });
    await expect(device.getByLabel("QR contents")).toHaveValue(link);
    await pairDevice(device, "camera device passphrase");
    await compareAndApprove(page, device);
    await expect(signedInWindow(device)).toBeVisible({ timeout: 60_000 });
  } finally {
    await camera?.close();
    await rm(folder, { recursive: true, force: true });
  }
});

test("a QR code that is not approved before it expires ends with the expiry text after polling through the 409s", async ({ page, browser, app }) => {
  test.setTimeout(120_000);
  await trustedDevice(page, app.origin);
  const link = await createQrLink(page);

  const context = await browser.newContext();
  const device = await context.newPage();
  // The service gives the claimed code a few seconds of life instead of five minutes.
  let polls = 0;
  await device.route("**/api/v1/qr-logins/*/claim", async (route) => {
    const response = await route.fetch();
    const claim = await response.json();
    await route.fulfill({ response, json: { ...claim, expiresAt: new Date(Date.now() + 6_000).toISOString() } });
  });
  device.on("response", (response) => {
    if (response.url().endsWith("/complete") && response.status() === 409) polls += 1;
  });
  try {
    await pasteAndPair(device, app.origin, link);
    await expect(device.getByRole("alert")).toHaveText("QR device approval expired. Generate a new QR code and try again.", {
      timeout: 30_000,
    });
    // It asked through the 409 answers every 2.5 s until the code's end, then stopped.
    expect(polls).toBeGreaterThanOrEqual(2);
    expect(polls).toBeLessThanOrEqual(4);
    await expect(signedInWindow(device)).toHaveCount(0);
    // The comparison box stays until a later sign-in finishes.
    await expect(device.getByRole("region", { name: "Pending device comparison code" })).toBeVisible();
  } finally {
    await context.close();
  }
});

test("a waiting QR sign-in can be cancelled, which stops the polling at once", async ({ page, browser, app }) => {
  test.setTimeout(120_000);
  await trustedDevice(page, app.origin);
  const link = await createQrLink(page);
  const context = await browser.newContext();
  const device = await context.newPage();
  let polls = 0;
  device.on("request", (request) => {
    if (request.url().endsWith("/complete")) polls += 1;
  });
  try {
    await pasteAndPair(device, app.origin, link);
    await expect.poll(() => polls).toBeGreaterThanOrEqual(1);
    await device.getByRole("button", { name: "Cancel QR sign-in" }).click();
    await expect(device.getByRole("alert")).toHaveText("QR sign-in was cancelled.");
    await expect(device.getByRole("button", { name: /Open Moxary/ })).toBeEnabled();
    const after = polls;
    await device.waitForTimeout(6_000); // longer than two poll periods: no further request may come
    expect(polls).toBe(after);
  } finally {
    await context.close();
  }
});
