import { expect, test, type Page } from "@playwright/test";
import { serveDist, type DistServer } from "./distServer";
import { hostCalls, stubHostBridge, watchForFaults } from "./support";

let server: DistServer;

// The window service's calls only: the sign-in page also asks the host for the vault folder ahead
// of the first sign-in, whenever it is drawn.
async function windowCalls(page: Page) {
  return (await hostCalls(page)).filter((call) => call.cmd.startsWith("plugin:window|"));
}
test.beforeEach(async () => {
  server = await serveDist();
});
test.afterEach(async () => {
  await server.close();
});

test("in a browser there is no title bar and the frame is the web one", async ({ page }) => {
  await page.goto(`${server.origin}/`);
  await expect(page.locator(".auth-form")).toBeVisible();
  await expect(page.locator(".window-titlebar")).toHaveCount(0);
  await expect(page.locator("main")).toHaveClass("auth-shell web-auth-shell");
});

test("with the host bridge the title bar drags the window and drives it through the window service", async ({
  page,
}) => {
  const faults = watchForFaults(page);
  await stubHostBridge(page);
  await page.goto(`${server.origin}/`);
  const bar = page.locator("header.window-titlebar");
  await expect(bar).toBeVisible();
  await expect(page.locator("main")).toHaveClass("auth-shell");
  // The bar is the first thing in the frame.
  await expect(page.locator("main > :first-child")).toHaveClass("window-titlebar");

  // Drag regions: the bar and its brand, never the buttons.
  await expect(bar).toHaveAttribute("data-shell-drag-region", "true");
  await expect(bar.locator(".titlebar-brand")).toHaveAttribute("data-shell-drag-region", "true");
  await expect(bar.locator(".titlebar-brand img")).toHaveAttribute("src", "/moxary-mark.svg");
  await expect(bar.locator(".titlebar-brand img")).toHaveAttribute("alt", "");
  await expect(bar.locator(".titlebar-brand")).toHaveText("Moxary");
  await expect(bar.locator("button[data-shell-drag-region]")).toHaveCount(0);

  const buttons: Array<[string, string]> = [
    ["Minimize", "plugin:window|minimize"],
    ["Maximize", "plugin:window|toggle_maximize"],
    ["Close", "plugin:window|close"],
  ];
  for (const [name] of buttons) await bar.getByRole("button", { name, exact: true }).click();
  expect(await windowCalls(page)).toEqual(buttons.map(([, cmd]) => ({ cmd, args: { label: "main" } })));
  await expect(bar.getByRole("button", { name: "Close" })).toHaveClass("window-close");
  expect(faults).toEqual([]);
});

test("a refused window command changes nothing and shows nothing", async ({ page }) => {
  const faults = watchForFaults(page);
  await stubHostBridge(page, { refuse: true });
  await page.goto(`${server.origin}/`);
  // The page settles once the start-up gate has let the client through.
  await expect(page.locator(".auth-form")).toBeVisible();
  await expect(page.locator(".window-titlebar")).toBeVisible();
  const before = await page.locator("body").innerHTML();
  for (const name of ["Minimize", "Maximize", "Close"]) {
    await page.getByRole("button", { name, exact: true }).click();
  }
  expect(await windowCalls(page)).toHaveLength(3);
  // Let the rejections settle; none may surface as an error or change the page.
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
  expect(await page.locator("body").innerHTML()).toBe(before);
  expect(faults).toEqual([]);
});

test("the padlock is decorative and takes its state class", async ({ page }) => {
  await page.goto(`${server.origin}/`);
  const latch = page.locator(".auth-promises .latch-icon");
  await expect(latch).toHaveClass(/(^| )latch-icon latch-icon--sealed( |$)/);
  await expect(latch).toHaveAttribute("aria-hidden", "true");
  await expect(latch).toHaveAttribute("width", "16");
  const colours = await page.evaluate(() => {
    const icon = document.querySelector(".auth-promises .latch-icon")!;
    const sealed = getComputedStyle(icon).color;
    icon.classList.replace("latch-icon--sealed", "latch-icon--waiting");
    return { sealed, waiting: getComputedStyle(icon).color };
  });
  expect(colours).toEqual({ sealed: "rgb(201, 166, 107)", waiting: "rgb(196, 71, 50)" });
});
