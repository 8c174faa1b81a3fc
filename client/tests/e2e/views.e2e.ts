import { createDenReady } from "./admin/denPages";
import { expect, newAccount, registerAccount, signedInWindow, test } from "./harness";
import { composer, expectAccessible, send, shotAllWays } from "./views/shellPages";

test("register, create a Den, and talk in its first room", async ({ page, app }) => {
  await page.setViewportSize({ width: 1280, height: 800 });
  await registerAccount(page, app.origin, newAccount("host"));
  // A new account is reminded of its recovery plan first.
  const reminder = page.getByRole("dialog", { name: "Check your recovery plan" });
  await expect(reminder).toBeVisible();
  await expectAccessible(page, "recovery reminder");
  await reminder.getByRole("button", { name: "Remind me later" }).click();
  await expect(page.getByRole("heading", { name: "Build your first Den" })).toBeVisible();
  await expectAccessible(page, "empty window");
  await createDenReady(page, "Copper Hollow");
  await expect(page.getByRole("navigation", { name: "Dens" }).getByRole("button", { name: "Copper Hollow" })).toBeVisible();
  await expect(composer(page)).toBeEnabled({ timeout: 30_000 });
  await send(page, "Hello, Den!");
  await expect(signedInWindow(page)).toBeVisible();
  await expectAccessible(page, "room");
  await shotAllWays(page, "room");
});
