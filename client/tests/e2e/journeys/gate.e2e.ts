// Journeys where the start-up gate meets a signed-in person: the service refusing this build in
// the middle of a session, and a start without any network after signing in.

import type { Route } from "@playwright/test";
import { expect, journeyShot, newAccount, registerAccount, signedInWindow, signIn, test } from "../harness";
import { dismissReminder } from "../views/shellPages";

// Each journey makes its own accounts, so they run side by side; a busy machine gets time for
// two registrations and the gate's ten-second period.
test.describe.configure({ mode: "parallel", timeout: 180_000 });

const COMPATIBILITY_PATH = "/api/v1/client-compatibility";
const CHECKING = "Checking secure compatibility";

test("a 426 while signed in goes back to the checking page, then to sign-in, and the same vault signs in again", async ({ page, app }) => {
  await page.setViewportSize({ width: 1280, height: 800 });
  const account = newAccount("gate");
  await registerAccount(page, app.origin, account);
  // The reminder a new account sees is put away before the 426 is armed: left to a handler that
  // runs at the next click, a background request could take the 426 first and tear the window
  // (and the reminder being clicked) down, leaving the click waiting on a dialog that never returns.
  await dismissReminder(page);

  // The next signed-in request is refused as too old, and the re-check is held so the
  // checking page can be seen before the service's answer lets the client through.
  let refused = false;
  let releaseCheck!: () => void;
  const checkHeld = new Promise<void>((resolve) => (releaseCheck = resolve));
  await page.route(
    (url) => url.pathname.startsWith("/api/"),
    async (route: Route) => {
      const path = new URL(route.request().url()).pathname;
      if (path === COMPATIBILITY_PATH) {
        if (refused) await checkHeld;
        return route.fallback();
      }
      if (refused) return route.fallback();
      refused = true;
      return route.fulfill({
        status: 426,
        contentType: "application/json",
        body: JSON.stringify({ error: "client_upgrade_required", message: "This client does not speak the service's protocol epoch" }),
      });
    },
  );
  // Any request of the signed-in window will do: opening the private messages asks for their list.
  // A background poll may take the 426 first and take the button away, so the click is only a nudge.
  const nudge = page.getByRole("navigation", { name: "Dens" }).getByRole("button", { name: "Private messages" });
  void nudge.click({ timeout: 10_000 }).catch(() => undefined);
  await expect(page.getByRole("heading", { name: CHECKING })).toBeVisible({ timeout: 30_000 });
  await expect(signedInWindow(page)).toHaveCount(0);
  await journeyShot(page, "gate-426-checking");
  releaseCheck();
  await page.unroute((url) => url.pathname.startsWith("/api/"));

  // A new client starts signed out; the vault this browser keeps opens with the same password.
  await expect(page.getByText("Moxary service ready")).toBeVisible({ timeout: 30_000 });
  await journeyShot(page, "gate-426-sign-in");
  await signIn(page, app.origin, account);
  await expect(page.getByRole("heading", { name: "Verify this device" })).toHaveCount(0);
});

test("after signing in once, the client starts offline from the worker's cache and signs in when the service is back", async ({ page, context, app }) => {
  await page.setViewportSize({ width: 1280, height: 800 });
  const account = newAccount("offline");
  await registerAccount(page, app.origin, account);
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 20_000 });

  await context.setOffline(true);
  await page.reload();
  await expect(page.locator("main h1")).toHaveText("Connection verification unavailable", { timeout: 30_000 });
  await journeyShot(page, "offline-start-after-sign-in");

  // Back online, the gate's next period finds the service and the kept vault signs in.
  await context.setOffline(false);
  await expect(page.getByText("Moxary service ready")).toBeVisible({ timeout: 30_000 });
  await signIn(page, app.origin, account);
  await journeyShot(page, "offline-back-online-signed-in");
});
