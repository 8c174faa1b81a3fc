// The steps the desktop journey times (host/tests/conversation_window_test.py), done the same
// way in Chromium against the service double: each from the person's click to what it leads
// to. Prints one line "chromium steps: {json}" of seconds for scripts/bench.d/desktop-steps.sh,
// which sets them beside the desktop program's. Nothing here is asserted.

import type { Browser, Page } from "@playwright/test";
import { dialog, finishRecovery, putOffRecoveryReminder } from "../../tests/e2e/admin/denPages";
import { admitGuest, expect, newAccount, openSignIn, signedInWindow, test, type TestAccount } from "../../tests/e2e/harness";
import { composer, inviteCode, messageWith, send } from "../../tests/e2e/views/shellPages";

const DEN = "Copper Hollow";
const WELCOME = "Welcome in, from the browser.";
const MESSAGES = Number(process.env.STEPS_BENCH_MESSAGES ?? 5);

async function timed(act: () => Promise<unknown>, outcome: () => Promise<unknown>): Promise<number> {
  await act();
  const started = Date.now();
  await outcome();
  return (Date.now() - started) / 1000;
}

async function windowFor(browser: Browser): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await putOffRecoveryReminder(page);
  return page;
}

/** "Create account" → the e-mail check, then signed in. */
async function register(page: Page, origin: string, account: TestAccount): Promise<number> {
  await openSignIn(page, origin);
  await page.getByRole("button", { name: "New here? Create an account" }).click();
  await page.getByLabel("Username").fill(account.username);
  await page.getByLabel("Email", { exact: true }).fill(account.email);
  await page.getByLabel("Password", { exact: true }).fill(account.password);
  const seconds = await timed(
    () => page.getByRole("button", { name: "Create account" }).click(),
    () => expect(page.getByRole("heading", { name: "Verify your email" })).toBeVisible({ timeout: 120_000 }),
  );
  await page.getByRole("button", { name: "Verify and enter Moxary" }).click();
  await expect(signedInWindow(page)).toBeVisible({ timeout: 60_000 });
  return seconds;
}

declare global {
  interface Window {
    __moxarySentAt?: number;
    __moxaryPainted?: number;
  }
}

/** In the writer: the page's clock at the Enter that sends. */
function recordEnter() {
  window.__moxarySentAt = 0;
  document.addEventListener(
    "keydown",
    (event) => {
      if (event.key === "Enter") window.__moxarySentAt = performance.timeOrigin + performance.now();
    },
    { capture: true, once: true },
  );
}

/** In the reader: the page's clock at the first frame drawn once the message is there. */
function recordPainted(text: string) {
  window.__moxaryPainted = 0;
  const present = () => [...document.querySelectorAll("article.message p.message-text")].some((e) => e.textContent === text);
  const painted = () =>
    requestAnimationFrame(() => setTimeout(() => (window.__moxaryPainted = performance.timeOrigin + performance.now()), 0));
  if (present()) return painted();
  const watch = new MutationObserver(() => {
    if (!present()) return;
    watch.disconnect();
    painted();
  });
  watch.observe(document.body, { childList: true, subtree: true, characterData: true });
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

test("the desktop journey's steps in Chromium", async ({ browser, app }) => {
  const host = await windowFor(browser);
  const guest = await windowFor(browser);
  const guestAccount = newAccount("guest");
  const steps: Record<string, number> = {};
  try {
    steps.registration = await register(host, app.origin, newAccount("host"));
    await register(guest, app.origin, guestAccount);

    await host.getByRole("button", { name: "Create a Den" }).first().click();
    await dialog(host, "Create a Den").getByLabel("Den name").fill(DEN);
    const setup = dialog(host, "Save your Den Recovery Secret");
    steps["Create Den"] = await timed(
      () => dialog(host, "Create a Den").getByRole("button", { name: "Create Den" }).click(),
      () => expect(setup.locator("code.den-recovery-secret")).toBeVisible({ timeout: 120_000 }),
    );
    await finishRecovery(host, (await setup.locator("code.den-recovery-secret").textContent()) ?? "");
    await send(host, WELCOME);
    const code = await inviteCode(host);
    await admitGuest(host, guest, guestAccount, code, DEN, WELCOME);

    // Room messages, each way in turn, as the journey sends them; also timed by the two pages'
    // own clocks (Enter in one, the first frame drawn with the message in the other), as the
    // journey does, so that figure holds no polling of the driver's.
    const seen: number[] = [];
    const painted: number[] = [];
    for (let i = 0; i < MESSAGES; i++) {
      const [writer, reader] = i % 2 ? [host, guest] : [guest, host];
      const text = `Step bench ${i} ${Math.random().toString(36).slice(2, 8)}`;
      await expect(composer(writer)).toBeEnabled({ timeout: 60_000 });
      await composer(writer).fill(text);
      await reader.evaluate(recordPainted, text);
      await writer.evaluate(recordEnter);
      seen.push(await timed(() => composer(writer).press("Enter"), () => expect(messageWith(reader, text)).toBeVisible({ timeout: 60_000 })));
      await expect.poll(() => reader.evaluate(() => window.__moxaryPainted ?? 0), { timeout: 10_000 }).toBeGreaterThan(0);
      const sentAt = await writer.evaluate(() => window.__moxarySentAt ?? 0);
      if (sentAt > 0) painted.push(((await reader.evaluate(() => window.__moxaryPainted ?? 0)) - sentAt) / 1000);
    }
    steps["room message send → visible in the other window"] = median(seen);
    if (painted.length) steps["room message send → painted in the other window, by the pages' clocks"] = median(painted);

    // Sign-in after a restart: a fresh page of the same browser profile, whose vault holds the keys.
    const again = await guest.context().newPage();
    await guest.close();
    await openSignIn(again, app.origin);
    await again.getByLabel("Email", { exact: true }).fill(guestAccount.email);
    await again.getByLabel("Password", { exact: true }).fill(guestAccount.password);
    steps["sign-in"] = await timed(
      () => again.getByRole("button", { name: "Open Moxary" }).click(),
      () => expect(signedInWindow(again)).toBeVisible({ timeout: 120_000 }),
    );
  } finally {
    await host.context().close();
    await guest.context().close();
  }
  console.log(`chromium steps: ${JSON.stringify(steps)}`);
});
