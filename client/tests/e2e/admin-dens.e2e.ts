import { readFile } from "node:fs/promises";
import { expect, newAccount, registerAccount, test } from "./harness";
import { confirmationWords, createDen, dialog, shot, putOffRecoveryReminder } from "./admin/denPages";

test("a new Den's Recovery Secret cannot be dismissed, copies, downloads exactly and is confirmed by words 3, 7 and 10", async ({ page, context, app }) => {
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.origin });
  await putOffRecoveryReminder(page);
  await registerAccount(page, app.origin, newAccount("owner"));
  const secret = await createDen(page, "Copper Hollow");
  const setup = dialog(page, "Save your Den Recovery Secret");
  await shot(page, "den-recovery-secret");

  // Neither the close button, Escape nor the backdrop ends the setup.
  await setup.getByRole("button", { name: "Close" }).click();
  await page.keyboard.press("Escape");
  await page.mouse.click(5, 300);
  await expect(setup).toBeVisible();

  await setup.getByRole("button", { name: /Copy secret/ }).click();
  await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe(secret);

  const [download] = await Promise.all([page.waitForEvent("download"), setup.getByRole("button", { name: "Download .txt" }).click()]);
  expect(download.suggestedFilename()).toBe("moxary-copper-hollow-recovery-secret.txt");
  const text = await readFile((await download.path())!, "utf8");
  const lines = text.split("\n");
  expect(lines).toHaveLength(11);
  expect(lines.slice(0, 2)).toEqual(["MOXARY DEN RECOVERY SECRET", "Den: Copper Hollow"]);
  expect(lines[2]).toMatch(/^Created: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  expect(lines.slice(8)).toEqual(["RECOVERY SECRET", secret, ""]);

  const words = setup.getByLabel(/enter words 3, 7, and 10/);
  const [w3, w7, w10] = confirmationWords(secret).split(" ");
  await words.fill(`${w7} ${w3} ${w10}`);
  await setup.getByRole("button", { name: "I saved it — enable recovery" }).click();
  await expect(setup).toBeVisible();
  await expect(words).toHaveValue(`${w7} ${w3} ${w10}`);

  await words.fill(`  ${w3!.toUpperCase()}   ${w7}  ${w10} `);
  await setup.getByRole("button", { name: "I saved it — enable recovery" }).click();
  await expect(setup).toBeHidden({ timeout: 30_000 });
  await expect(page.getByRole("button", { name: "Copper Hollow" })).toBeVisible();
  await shot(page, "den-created");
});
