// Two tabs of one account in one browser: the tab with a room open keeps the transparency pin in
// memory, so its polls read nothing from the vault, and it hears the other tab's pin write, so
// its next refresh is checked against the pin the other tab moved forward.

import type { Page } from "@playwright/test";
import { createDenReady, putOffRecoveryReminder } from "../admin/denPages";
import { expect, newAccount, registerAccount, signIn, test } from "../harness";

test.describe.configure({ timeout: 180_000 });

const PIN_KEY = "moxary.transparency.security-state.v2";
const LATEST = /\/api\/v1\/transparency\/checkpoint\/latest$/;

/** Counts the page's reads of the pin's record in the browser database. */
async function countPinReads(page: Page): Promise<void> {
  await page.addInitScript((key) => {
    const counter = window as unknown as { pinReads: number };
    counter.pinReads = 0;
    const get = IDBObjectStore.prototype.get;
    IDBObjectStore.prototype.get = function (this: IDBObjectStore, query: IDBValidKey | IDBKeyRange) {
      if (typeof query === "string" && query.endsWith(`:${key}`)) counter.pinReads += 1;
      return get.call(this, query);
    };
  }, PIN_KEY);
}

const pinReads = (page: Page) => page.evaluate(() => (window as unknown as { pinReads: number }).pinReads);

/** Resolves after the page's next `count` answered refreshes of the latest checkpoint. */
async function refreshes(page: Page, count: number): Promise<void> {
  for (let i = 0; i < count; i++) await page.waitForResponse((r) => LATEST.test(new URL(r.url()).pathname));
}

test("a tab reads the pin only once another tab moved it, and checks against the moved pin", async ({ browser, app }) => {
  const context = await browser.newContext();
  try {
    const first = await context.newPage();
    await countPinReads(first);
    await putOffRecoveryReminder(first);
    const account = newAccount("tabs");
    await registerAccount(first, app.origin, account);
    await createDenReady(first, "Two Tabs");

    // The room's polls: the log does not move, and nothing is read from the vault.
    await refreshes(first, 1);
    const idle = await pinReads(first);
    await refreshes(first, 3);
    expect(await pinReads(first)).toBe(idle);

    // From here the service shows the first tab the log as it is now, however it grows.
    let held: { body: Buffer; headers: Record<string, string> } | undefined;
    await first.route(LATEST, async (route) => {
      if (!held) {
        const answer = await route.fetch();
        held = { body: await answer.body(), headers: answer.headers() };
      }
      await route.fulfill({ status: 200, body: held.body, headers: held.headers });
    });
    await refreshes(first, 1);

    // The second tab makes a Den: the log grows and it pins the grown log.
    const second = await context.newPage();
    await putOffRecoveryReminder(second);
    await signIn(second, app.origin, account);
    await createDenReady(second, "Second Den");

    // The first tab writes nothing (its log has not moved), so a read is its hearing of the write.
    await expect.poll(() => pinReads(first), { timeout: 30_000 }).toBeGreaterThan(idle);

    // The service shows it the log as it is: the pin it read already holds it, so no
    // consistency proof is asked for, as one would be from the size it had pinned itself.
    const proofs: string[] = [];
    first.on("request", (request) => {
      if (request.url().includes("/transparency/consistency")) proofs.push(request.url());
    });
    await first.unroute(LATEST);
    await refreshes(first, 2);
    const heard = await pinReads(first);
    await refreshes(first, 2);
    expect(proofs).toEqual([]);
    expect(await pinReads(first)).toBe(heard);
  } finally {
    await context.close();
  }
});
