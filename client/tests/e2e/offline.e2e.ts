import { expect, test } from "@playwright/test";
import { serveDist } from "./distServer";
import { stubHostBridge } from "./support";

const CACHE_NAME = "moxary-shell-v1";

test("after one online visit the shell starts offline from the worker's cache", async ({ page }) => {
  const server = await serveDist();
  const origin = server.origin;
  let closed = false;
  try {
    await page.goto(`${origin}/`);
    await expect(page.locator(".auth-form")).toBeVisible();
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
    // The files of this first visit (script, sheet, fonts) reach the cache.
    const cachedPaths = () =>
      page.evaluate(async (name) => {
        const keys = await (await caches.open(name)).keys();
        return keys.map((request) => new URL(request.url).pathname);
      }, CACHE_NAME);
    await expect
      .poll(async () => {
        const paths = await cachedPaths();
        return [
          paths.includes("/"),
          paths.some((p) => /^\/assets\/index-.+\.js$/.test(p)),
          paths.some((p) => /^\/assets\/index-.+\.css$/.test(p)),
          paths.some((p) => p.endsWith(".woff2")),
        ];
      })
      .toEqual([true, true, true, true]);

    // A failed answer is passed on but never cached.
    const missing = await page.evaluate(async () => (await fetch("/assets/missing-00000000.js")).status);
    expect(missing).toBe(404);
    await page.waitForTimeout(100);
    expect(await cachedPaths()).not.toContain("/assets/missing-00000000.js");

    await server.close();
    closed = true;

    // Offline the start-up gate cannot reach the service, so the cached shell
    // starts on its status page.
    await page.reload();
    await expect(page.locator("main h1")).toHaveText("Connection verification unavailable");
    const offline = await page.evaluate(async () => {
      await document.fonts.ready;
      const loaded = [...document.fonts].filter((face) => face.status === "loaded").map((face) => face.family);
      const missingScript = await fetch("/assets/missing-00000000.js").then(
        (answer) => `answered ${answer.status}`,
        () => "failed",
      );
      return { loaded, missingScript };
    });
    expect(offline.loaded.map((family) => family.replace(/["']/g, ""))).toContain("Source Sans 3");
    // An asset never fetched successfully fails offline instead of receiving the page.
    expect(offline.missingScript).toBe("failed");

    // Any other page address offline opens the cached entry page.
    await page.goto(`${origin}/dens/0b7c/rooms/general`);
    await expect(page.locator("main h1")).toHaveText("Connection verification unavailable");
  } finally {
    if (!closed) await server.close();
  }
});

test("inside the desktop window no worker is registered", async ({ page }) => {
  const server = await serveDist();
  try {
    await stubHostBridge(page);
    await page.goto(`${server.origin}/`);
    await expect(page.locator(".window-titlebar")).toBeVisible();
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(300);
    const state = await page.evaluate(async () => ({
      registrations: (await navigator.serviceWorker.getRegistrations()).length,
      caches: await caches.keys(),
    }));
    expect(state).toEqual({ registrations: 0, caches: [] });
    expect(server.requests).not.toContain("/service-worker.js");
  } finally {
    await server.close();
  }
});
