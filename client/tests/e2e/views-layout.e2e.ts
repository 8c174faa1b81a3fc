import { createDenReady } from "./admin/denPages";
import { expect, newAccount, registerAccount, test } from "./harness";
import { dismissReminder, expectAccessible, shotAllWays } from "./views/shellPages";

test("phone layout at 720 px and the grid at 721 px; a touch long-press opens the menu without selecting; notification levels are saved and read again", async ({ page, app }) => {
  test.setTimeout(180_000);
  await page.setViewportSize({ width: 1280, height: 800 });
  await registerAccount(page, app.origin, newAccount("phone"));
  await dismissReminder(page);
  await createDenReady(page, "Copper Hollow");
  const rail = page.getByRole("navigation", { name: "Dens" });

  await page.setViewportSize({ width: 721, height: 800 });
  await expect(rail).toBeVisible();
  await expect(page.getByRole("complementary", { name: "Members" })).toBeHidden();
  await expect(page.getByRole("button", { name: "Open Dens and rooms" })).toBeHidden();

  await page.setViewportSize({ width: 720, height: 800 });
  await expect(rail).toBeHidden();
  await page.getByRole("button", { name: "Open Dens and rooms" }).click();
  await expect(rail).toBeVisible();
  await expect(page.getByRole("button", { name: "Close navigation" })).toBeVisible();
  await shotAllWays(page, "phone-drawers");

  // A touch held on the Den opens its menu; lifting the finger does not also choose the Den.
  const denButton = rail.getByRole("button", { name: "Copper Hollow" });
  const box = (await denButton.boundingBox())!;
  const at = { clientX: box.x + box.width / 2, clientY: box.y + box.height / 2, pointerType: "touch", isPrimary: true, bubbles: true };
  await denButton.dispatchEvent("pointerdown", at);
  const menu = page.getByRole("menu", { name: "Copper Hollow actions" });
  await expect(menu).toBeVisible();
  await denButton.dispatchEvent("pointerup", at);
  await denButton.dispatchEvent("click", at);
  await expect(rail).toBeVisible();
  await expectAccessible(page, "context menu");
  await shotAllWays(page, "den-context-menu");
  await page.keyboard.press("Escape");
  await expect(menu).toBeHidden();
  await page.getByRole("button", { name: "Close navigation" }).click();
  await expect(rail).toBeHidden();

  // The overflow menu carries the header tools on a phone.
  await page.getByRole("button", { name: "More room actions" }).click();
  await page.getByRole("menuitem", { name: "Notification settings" }).click();
  const settings = page.getByRole("dialog", { name: "Notifications" });
  const level = settings.getByLabel("Default Den activity");
  await expect(level).toBeEnabled();
  await level.selectOption("mentions");
  await expect(level).toBeEnabled();
  await settings.getByLabel("#general").selectOption("none");
  await expect(settings.getByLabel("#general")).toBeEnabled();
  await expectAccessible(page, "notification settings");
  await shotAllWays(page, "notification-settings");
  await settings.getByRole("button", { name: "Close" }).first().click();
  await expect(settings).toBeHidden();
  // Opened again, the selects show what the service now holds (each change reloads it).
  await page.getByRole("button", { name: "More room actions" }).click();
  await page.getByRole("menuitem", { name: "Notification settings" }).click();
  await expect(settings.getByLabel("Default Den activity")).toHaveValue("mentions");
  await expect(settings.getByLabel("#general")).toHaveValue("none");
  await expect(settings.getByLabel("Copper Hollow")).toHaveValue("inherit");
});
