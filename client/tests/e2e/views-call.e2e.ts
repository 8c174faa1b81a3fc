import { createDenReady } from "./admin/denPages";
import { expect, newAccount, registerAccount, test } from "./harness";
import { dismissReminder, expectAccessible, shotAllWays } from "./views/shellPages";

test("the call panel loads as its own chunk when opened, its frame worker comes from our origin, a failed media connection shows its error and leaves the call once", async ({ page, context, app }) => {
  test.setTimeout(180_000);
  await context.grantPermissions(["microphone", "camera"], { origin: app.origin });
  const scripts: string[] = [];
  const leaves: string[] = [];
  page.on("request", (request) => {
    if (request.resourceType() === "script" || /\.js($|\?)/.test(request.url())) scripts.push(request.url());
    if (request.method() === "POST" && /\/api\/v1\/calls\/[^/]+\/leave$/.test(request.url())) leaves.push(request.url());
  });
  await page.setViewportSize({ width: 1280, height: 800 });
  await registerAccount(page, app.origin, newAccount("caller"));
  await dismissReminder(page);
  await createDenReady(page, "Copper Hollow");
  const callButton = page.getByRole("button", { name: "Join encrypted voice and video" });
  await expect(callButton).toBeVisible({ timeout: 30_000 });
  expect(scripts.filter((url) => /CallPanel/.test(url))).toEqual([]);

  const worker = page.waitForEvent("worker", { timeout: 30_000 });
  await callButton.click();
  const panel = page.getByRole("dialog", { name: "Call in general" });
  await expect(panel).toBeVisible({ timeout: 30_000 });
  const chunk = scripts.filter((url) => /CallPanel/.test(url));
  expect(chunk).toHaveLength(1);
  expect(new URL(chunk[0]!).origin).toBe(app.origin);
  const frameWorker = await worker;
  expect(new URL(frameWorker.url()).origin).toBe(app.origin);
  expect(frameWorker.url()).toMatch(/e2ee\.worker/);

  // The double hands out a media address where no media server answers.
  await expect(panel.getByRole("status")).toContainText("Call unavailable", { timeout: 60_000 });
  await expect(panel.getByRole("alert")).not.toBeEmpty();
  await expectAccessible(page, "call panel");
  await shotAllWays(page, "call-unavailable");
  await panel.getByRole("button", { name: "Leave call" }).click();
  await expect(panel).toBeHidden();
  await expect.poll(() => leaves.length).toBe(1);
  await page.waitForTimeout(1_000);
  expect(leaves).toHaveLength(1);
});
