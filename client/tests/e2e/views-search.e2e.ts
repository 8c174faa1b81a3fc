import { createDenReady } from "./admin/denPages";
import { expect, newAccount, registerAccount, test } from "./harness";
import { dismissReminder, expectAccessible, messageWith, send, shotAllWays } from "./views/shellPages";

test("search finds a reply in another Den's thread and opens it there; hostile attachments are never shown", async ({ page, app }) => {
  test.setTimeout(180_000);
  await page.setViewportSize({ width: 1280, height: 800 });
  await registerAccount(page, app.origin, newAccount("seeker"));
  await dismissReminder(page);
  await createDenReady(page, "Copper Hollow");
  await send(page, "Root of the thread");
  const root = messageWith(page, "Root of the thread");
  await root.hover();
  await root.getByRole("button", { name: "Open thread" }).click();
  const thread = page.getByRole("complementary", { name: "Message thread" });
  await thread.getByRole("textbox", { name: "Message #thread" }).fill("needle hidden in a thread");
  await thread.getByRole("textbox", { name: "Message #thread" }).press("Enter");
  await expect(thread.getByText("needle hidden in a thread")).toBeVisible({ timeout: 20_000 });
  await thread.getByRole("button", { name: "Close thread" }).click();

  // Files whose type could run script, one under a name that hides its extension.
  const picker = page.locator('main input[type="file"]').first();
  for (const file of [
    { name: "invoice\u202Efdp.html", mimeType: "text/html", buffer: Buffer.from("<script>document.title='owned'</script>") },
    { name: "logo.svg", mimeType: "image/svg+xml", buffer: Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" onload="document.title=\'owned\'"/>') },
  ]) {
    await picker.setInputFiles(file);
    await expect(page.getByRole("button", { name: "Remove attachment" })).toBeVisible();
    await page.getByRole("button", { name: "Send message" }).click();
    await expect(page.getByRole("button", { name: "Remove attachment" })).toHaveCount(0, { timeout: 30_000 });
  }
  const log = page.getByRole("log", { name: "Messages in #general" });
  const html = log.getByRole("link", { name: /invoicefdp\.html/ });
  const svg = log.getByRole("link", { name: /logo\.svg/ });
  await expect(html).toBeVisible({ timeout: 30_000 });
  await expect(svg).toBeVisible();
  await expect(html).toHaveAttribute("download", "invoicefdp.html");
  for (const link of [html, svg]) expect(await link.getAttribute("href")).toMatch(/^data:application\/octet-stream;base64,/);
  await expect(log.locator("img, iframe, object, embed")).toHaveCount(0);
  const download = page.waitForEvent("download");
  await html.click();
  expect((await download).suggestedFilename()).toBe("invoicefdp.html");
  expect(page.url()).toBe(`${app.origin}/`);
  expect(await page.title()).not.toBe("owned");

  await page.getByRole("button", { name: "Create a Den" }).first().click();
  await createDenInOpenForm(page);
  await page.getByRole("button", { name: "Search decrypted messages on this device" }).click();
  const search = page.getByRole("region", { name: "Local encrypted-message search" });
  await expect(search.getByRole("searchbox", { name: "Search messages" })).toBeFocused();
  await expect(search.getByText("Type a name or phrase.")).toBeVisible();
  await search.getByRole("searchbox", { name: "Search messages" }).fill("nothing like this");
  await expect(search.getByText("No decrypted messages match.")).toBeVisible();
  await search.getByRole("searchbox", { name: "Search messages" }).fill("needle");
  const hit = search.getByRole("button", { name: /needle hidden in a thread/ });
  await expect(hit).toContainText("Copper Hollow · #general");
  await expectAccessible(page, "search");
  await shotAllWays(page, "search");
  await hit.click();
  await expect(search).toBeHidden();
  await expect(page.getByRole("navigation", { name: "Dens" }).getByRole("button", { name: "Copper Hollow" })).toHaveAttribute("aria-current", "true");
  const reopened = page.getByRole("complementary", { name: "Message thread" });
  await expect(reopened.getByText("needle hidden in a thread")).toBeInViewport({ timeout: 20_000 });
});

/** The second Den of the journey: the form is open already; finish its recovery set-up. */
async function createDenInOpenForm(page: import("@playwright/test").Page): Promise<void> {
  const form = page.getByRole("dialog", { name: "Create a Den" });
  await form.getByLabel("Den name").fill("Second Den");
  await form.getByRole("button", { name: "Create Den" }).click();
  const setup = page.getByRole("dialog", { name: "Save your Den Recovery Secret" });
  await expect(setup).toBeVisible({ timeout: 30_000 });
  const words = ((await setup.locator("code.den-recovery-secret").textContent()) ?? "").split(" ");
  await setup.getByLabel(/enter words 3, 7, and 10/).fill([words[2], words[6], words[9]].join(" "));
  await setup.getByRole("button", { name: "I saved it — enable recovery" }).click();
  await expect(setup).toBeHidden({ timeout: 30_000 });
  await expect(page.getByRole("heading", { level: 1, name: "general" })).toBeVisible();
}
