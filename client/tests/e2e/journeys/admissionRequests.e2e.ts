// Five people ask to join one Den at the same moment, each in a browser of their own. Each
// sees that the request waits (not a passing notice: it is still there after a reload and a new
// sign-in), and the owner approves them one after another: every grant leaves the other
// requests tied to an older governance head, the owner's list shows those as waiting for their
// candidates (no button that could only fail), each candidate's window asks again by itself,
// and the request turns approvable again.

import type { Browser, Page } from "@playwright/test";
import { closeDialog, createDenReady, createInvite, openAdministration, openTab, putOffRecoveryReminder, requestJoinByInvite } from "../admin/denPages";
import { expect, journeyShot, newAccount, registerAccount, signIn, test, type TestAccount } from "../harness";

test.describe.configure({ timeout: 420_000 });

const DEN = "Harbor Five";
const VIEWPORT = { width: 1280, height: 800 };

async function candidate(browser: Browser, origin: string, label: string): Promise<{ page: Page; account: TestAccount }> {
  const context = await browser.newContext({ viewport: VIEWPORT });
  const page = await context.newPage();
  await putOffRecoveryReminder(page);
  const account = newAccount(label);
  await registerAccount(page, origin, account);
  return { page, account };
}

const rail = (page: Page) => page.getByRole("navigation", { name: "Dens" });

test("five requests made at once are approved one after another", async ({ page, browser, app }) => {
  await page.setViewportSize(VIEWPORT);
  await putOffRecoveryReminder(page);
  await registerAccount(page, app.origin, newAccount("owner"));
  await createDenReady(page, DEN);
  const panel = await openAdministration(page);
  const code = await createInvite(page, panel);

  const candidates: { page: Page; account: TestAccount }[] = [];
  for (const label of ["ana", "ben", "cai", "dee", "eli"]) candidates.push(await candidate(browser, app.origin, label));
  await Promise.all(candidates.map(({ page: own }) => requestJoinByInvite(own, code)));
  for (const { page: own } of candidates) {
    await expect(own.getByRole("heading", { name: `Waiting to join ${DEN}` })).toBeVisible({ timeout: 30_000 });
  }
  await journeyShot(candidates[0]!.page, "admission-waiting");

  // The waiting state is the account's, not the window's: a window opened afresh and signed in
  // again shows it at once.
  const returning = candidates[1]!;
  await returning.page.reload();
  await signIn(returning.page, app.origin, returning.account);
  await expect(returning.page.getByRole("heading", { name: `Waiting to join ${DEN}` })).toBeVisible({ timeout: 30_000 });

  // The last candidate's window loses its way to the service for a while: its request cannot
  // be asked again, so it is still waiting when the four others are in.
  const late = candidates[4]!;
  const offline = (route: { abort(): Promise<void> }) => route.abort();
  await late.page.route("**/api/v1/admission-requests**", offline);

  await openTab(panel, "policy");
  const rows = panel.locator(".admission-request-row");
  await expect(rows).toHaveCount(5, { timeout: 30_000 });
  const row = (account: TestAccount) => panel.locator(".admission-request-row", { hasText: account.username });
  const approve = async (account: TestAccount) => {
    // A request the Den moved past offers no button; it turns approvable once asked again.
    await expect(row(account).getByRole("button", { name: "Sign approval and grant" })).toBeVisible({ timeout: 45_000 });
    await row(account).getByRole("button", { name: "Sign approval and grant" }).click();
    await expect(row(account)).toHaveCount(0, { timeout: 30_000 });
  };
  for (const { account } of candidates.slice(0, 4)) await approve(account);
  await expect(rows).toHaveCount(1);
  await expect(row(late.account)).toHaveClass(/admission-request-row--waiting/);
  await expect(row(late.account).getByText(/Waiting for the candidate to ask again/)).toBeVisible();
  await expect(row(late.account).getByRole("button")).toHaveCount(0);
  await journeyShot(page, "admission-request-waiting-for-candidate");

  await late.page.unroute("**/api/v1/admission-requests**", offline);
  await approve(late.account);
  await expect(panel.getByText("No current admission requests.")).toBeVisible();
  await journeyShot(page, "admission-requests-all-approved");
  await closeDialog(panel);

  for (const { page: own } of candidates) {
    await expect(rail(own).getByRole("button", { name: DEN })).toBeVisible({ timeout: 45_000 });
    await expect(own.getByRole("heading", { name: `Waiting to join ${DEN}` })).toHaveCount(0);
  }
  const members = await page.getByRole("complementary", { name: "Members" }).getByRole("button").count();
  expect(members).toBeGreaterThanOrEqual(6);
  for (const { page: own } of candidates) await own.context().close();
});
