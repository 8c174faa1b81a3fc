import { expect, test, type Page } from "@playwright/test";
import { readdir } from "node:fs/promises";
import { join } from "node:path";
import { COMPATIBLE, distDir, serveDist, type DistServer, type ServiceScript } from "./distServer";
import { stubHostBridge, watchForFaults } from "./support";

const PERIOD_MS = 10_000;

let server: DistServer;
test.beforeEach(async () => {
  server = await serveDist();
});
test.afterEach(async () => {
  await server.close();
});

function compatibility(compatible: boolean, resetRequired: boolean) {
  return { status: 200, body: { ...COMPATIBLE.body, protocolEpoch: 3, minimumClientVersion: "0.2.0", compatible, resetRequired } };
}

const heading = (page: Page) => page.locator("main h1");

const PAGES: Array<{ name: string; service: ServiceScript; heading: string; alert?: string }> = [
  { name: "checking", service: { health: "hold", compatibility: COMPATIBLE }, heading: "Checking secure compatibility" },
  {
    name: "unavailable",
    service: { health: { status: 503 }, compatibility: COMPATIBLE },
    heading: "Connection verification unavailable",
    alert: "The server health check did not succeed.",
  },
  {
    name: "refused",
    service: { health: { status: 200 }, compatibility: { status: 500, body: { message: "Compatibility store unavailable" } } },
    heading: "Connection verification unavailable",
    alert: "Compatibility store unavailable",
  },
  { name: "update", service: { health: { status: 200 }, compatibility: compatibility(false, false) }, heading: "Update required" },
  {
    name: "reset",
    service: { health: { status: 200 }, compatibility: compatibility(true, true) },
    heading: "Clean security reset required",
  },
  { name: "application", service: { health: { status: 200 }, compatibility: { status: 404 } }, heading: "Open Moxary" },
];

for (const shown of PAGES) {
  test(`the ${shown.name} page renders in the browser and in the desktop frame`, async ({ page }, testInfo) => {
    const faults = watchForFaults(page);
    Object.assign(server.service, shown.service);
    await page.setViewportSize({ width: 1100, height: 760 });
    await page.goto(`${server.origin}/`);
    await expect(heading(page)).toHaveText(shown.heading);
    await expect(page.locator("main")).toHaveClass(/^auth-shell web-auth-shell$/);
    if (shown.alert) await expect(page.getByRole("alert")).toHaveText(shown.alert);
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: testInfo.outputPath(`gate-${shown.name}-browser.png`) });

    await stubHostBridge(page);
    await page.reload();
    await expect(heading(page)).toHaveText(shown.heading);
    await expect(page.locator("main")).toHaveClass(/^auth-shell$/);
    await expect(page.locator("main > :first-child")).toHaveClass("window-titlebar");
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: testInfo.outputPath(`gate-${shown.name}-desktop.png`) });
    // The scripted failing answers are logged by the browser; nothing else may be.
    expect(faults.filter((fault) => !/the server responded with a status of (404|500|503)/.test(fault))).toEqual([]);
  });
}

test("switching the service's answers moves the page within one period", async ({ page }) => {
  test.setTimeout(4 * PERIOD_MS + 20_000);
  await page.goto(`${server.origin}/`);
  await expect(heading(page)).toHaveText("Open Moxary");

  const steps: Array<[Partial<ServiceScript>, string]> = [
    [{ compatibility: compatibility(false, false) }, "Update required"],
    [{ health: { status: 503 } }, "Connection verification unavailable"],
    [{ health: { status: 200 }, compatibility: COMPATIBLE }, "Open Moxary"],
  ];
  for (const [answers, want] of steps) {
    Object.assign(server.service, answers);
    // One period, plus room for a busy test machine to fetch and render.
    await expect(heading(page)).toHaveText(want, { timeout: PERIOD_MS + 3_000 });
  }
  // One health check a period, never two at once: about one per 10 s since the start.
  const checks = server.requests.filter((path) => path === "/health").length;
  expect(checks).toBeGreaterThanOrEqual(3);
  expect(checks).toBeLessThanOrEqual(5);
});

test("the gate's first check takes the health answer the entry page asked for ahead", async ({ page }) => {
  const html = await (await fetch(`${server.origin}/`)).text();
  expect(html).toMatch(/<link rel="stylesheet"[^>]*>\s*<link rel="preload" href="\/health" as="fetch" crossorigin>/);
  server.requests.length = 0;
  await page.goto(`${server.origin}/`);
  await expect(heading(page)).toHaveText("Open Moxary");
  // The page's preload is the only "/health" of the first period: the gate's own request took
  // its answer rather than asking the service a second time.
  expect(server.requests.filter((path) => path === "/health")).toEqual(["/health"]);
  const health = await page.evaluate(() =>
    performance.getEntriesByType("resource").filter((entry) => new URL(entry.name).pathname === "/health").map((entry) => (entry as PerformanceResourceTiming).initiatorType),
  );
  expect(health).toEqual(["link"]);

  // A preloaded failure is the first check's failure, and the next period asks again.
  Object.assign(server.service, { health: { status: 503 } });
  await page.reload();
  await expect(page.getByRole("alert")).toHaveText("The server health check did not succeed.");
  Object.assign(server.service, { health: { status: 200 } });
  await expect(heading(page)).toHaveText("Open Moxary", { timeout: PERIOD_MS + 3_000 });
});

test("the clean reset deletes the browser vault, records the flag and opens the client", async ({ page }) => {
  server.service.compatibility = compatibility(true, true);
  await page.goto(`${server.origin}/`);
  await page.evaluate(
    () =>
      new Promise<void>((resolve, reject) => {
        const open = indexedDB.open("moxary-secure-v1");
        open.onupgradeneeded = () => open.result.createObjectStore("records");
        open.onsuccess = () => {
          open.result.close();
          resolve();
        };
        open.onerror = () => reject(open.error);
      }),
  );
  const button = page.getByRole("button", { name: "Delete local data and continue" });
  await expect(button).toBeDisabled();
  await page.getByRole("checkbox").check();
  await button.click();
  await expect(heading(page)).toHaveText("Open Moxary");
  const after = await page.evaluate(async () => ({
    flag: localStorage.getItem("moxary.protocol-cutover.v2"),
    databases: (await indexedDB.databases()).map((database) => database.name),
  }));
  expect(after).toEqual({ flag: "accepted", databases: [] });

  // The flag holds across a restart while the service still demands the reset.
  await page.reload();
  await expect(heading(page)).toHaveText("Open Moxary");
});

test("the lazily loaded pieces are chunks of their own, fetched only when used", async ({ page }) => {
  const assets = await readdir(join(distDir, "assets"));
  const chunks = ["SignedInClient", "sessionFlows", "DeviceComparisonBox", "CallPanel", "jsQR", "saveDialog", "fileWriter"];
  for (const chunk of chunks) {
    expect(assets.filter((name) => new RegExp(`^${chunk}-[A-Za-z0-9_-]{8}\\.js$`).test(name)), chunk).toHaveLength(1);
  }
  const scripts = () => new Set(server.requests.filter((path) => path.startsWith("/assets/") && /\.(js|wasm)$/.test(path)));
  await page.goto(`${server.origin}/`);
  await expect(heading(page)).toHaveText("Open Moxary");

  // Once the page is drawn, before anyone types, the session flows and the signed-in window are
  // fetched; not yet the security core.
  await expect.poll(() => [...scripts()].map((path) => /^\/assets\/([A-Za-z]+)-/.exec(path)?.[1])).toEqual(
    expect.arrayContaining(["index", "sessionFlows", "SignedInClient"]),
  );
  await page.waitForLoadState("networkidle");
  expect([...scripts()].filter((path) => /(wasm|CallPanel|jsQR|DeviceComparisonBox)/.test(path))).toEqual([]);
});

test("the window shows the first frame while the start-up script loads, then the page", async ({ page }, testInfo) => {
  Object.assign(server.service, { health: { status: 200 }, compatibility: { status: 404 } });
  await page.setViewportSize({ width: 1100, height: 760 });
  let release!: () => void;
  const released = new Promise<void>((resolve) => (release = resolve));
  await page.route(/\/assets\/index-[A-Za-z0-9_-]{8}\.js$/, async (route) => {
    await released;
    await route.continue();
  });
  await page.goto(`${server.origin}/`, { waitUntil: "commit" });
  const frame = page.locator("#root > .first-frame");
  await expect(frame).toBeVisible();
  await expect(frame).toHaveText("Moxary");
  await expect(frame.locator("svg.auth-mark")).toBeVisible();
  // The design's ground, not a blank page: the style sheet applies while the script is still held.
  // Read as it arrives: the page's elements can be read from the moment it commits, before its
  // sheet has come (nothing is drawn then; the sheet holds the first paint back).
  await expect
    .poll(() => page.evaluate(() => getComputedStyle(document.querySelector(".first-frame")!).backgroundColor))
    .toBe("rgb(26, 20, 16)");
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: testInfo.outputPath("first-frame.png") });
  release();
  await expect(heading(page)).toHaveText("Open Moxary");
  await expect(frame).toHaveCount(0);
});
