// Two accounts in one Den, and a service that names the guest's message as the host's: both
// windows show that message with the neutral mark and no name, and the honest messages under
// their writers' names, also when the service gives the guest's words the host's name.

import type { Page } from "@playwright/test";
import { denWithGuest, expect, journeyShot, serviceRequest, test, watchSessionToken } from "../harness";
import { expectAccessible, messageWith, send } from "../views/shellPages";

test.describe.configure({ timeout: 240_000 });

const DEN = "Tidewater";
const WELCOME = "Welcome to the quay.";
const MARK = "The sender of this message could not be verified.";
const VIEWPORT = { width: 1280, height: 800 };

interface Listed {
  id: string;
  senderAccountId: string;
}

/** The name drawn above a message, or null when none is. */
async function nameAbove(page: Page, text: string): Promise<string | null> {
  const names = messageWith(page, text).locator(".message-member-name");
  return (await names.count()) === 0 ? null : names.first().innerText();
}

test("a message the service names as another account's shows the mark in both windows; the honest ones their writers' names", async ({ page, browser, app }) => {
  const hostToken = watchSessionToken(page);
  const { context, guest } = await denWithGuest(page, browser, app.origin, { den: DEN, welcome: WELCOME, viewport: VIEWPORT });
  try {
    await send(guest, "Moved to the north pier.");
    await send(guest, "Bring the charts.");
    await expect(messageWith(page, "Bring the charts.")).toBeVisible({ timeout: 30_000 });
    const hostName = await nameAbove(page, WELCOME);
    const guestName = await nameAbove(page, "Moved to the north pier.");
    expect(hostName).not.toBeNull();
    expect(guestName).not.toBeNull();
    expect(guestName).not.toBe(hostName);

    // The service now names the guest's first message as the host's.
    const token = await hostToken();
    const [den] = await serviceRequest<Array<{ id: string }>>(app.double.url, "GET", "/api/v1/dens", { token });
    const [room] = await serviceRequest<Array<{ id: string }>>(app.double.url, "GET", `/api/v1/dens/${den!.id}/rooms`, { token });
    const listed = await serviceRequest<Listed[]>(app.double.url, "GET", `/api/v1/rooms/${room!.id}/messages?limit=200`, { token });
    const [welcome, moved] = listed;
    await serviceRequest(app.double.url, "POST", "/dev/message-faults", { body: { relabel: [{ messageId: moved!.id, accountId: welcome!.senderAccountId }] } });

    // The next poll loads the relabelled list: the mark in place of the text, no name above it.
    for (const window of [page, guest]) {
      await expect(messageWith(window, MARK)).toBeVisible({ timeout: 30_000 });
      await expect(messageWith(window, "Moved to the north pier.")).toHaveCount(0);
      expect(await nameAbove(window, MARK)).toBeNull();
      await expect(messageWith(window, MARK).getByRole("toolbar")).toHaveCount(0);
      expect(await nameAbove(window, WELCOME)).toBe(hostName);
      expect(await nameAbove(window, "Bring the charts.")).toBe(guestName);
    }
    await journeyShot(page, "relabelled-message-host");
    await journeyShot(guest, "relabelled-message-guest");
    await expectAccessible(page, "a message without a proven sender");

    // The service also gives the guest's proven message the host's name and handle: the
    // name above it stays the guest's, the member list's name for the account that signed it.
    const charts = listed[2]!;
    await serviceRequest(app.double.url, "POST", "/dev/message-faults", {
      body: { relabel: [{ messageId: moved!.id, accountId: welcome!.senderAccountId }], label: [{ messageId: charts.id, accountId: welcome!.senderAccountId }] },
    });
    await send(guest, "Tide turns at six.");
    for (const window of [page, guest]) {
      await expect(messageWith(window, "Tide turns at six.")).toBeVisible({ timeout: 30_000 });
      expect(await nameAbove(window, "Bring the charts.")).toBe(guestName);
      expect(await nameAbove(window, WELCOME)).toBe(hostName);
    }
    await journeyShot(page, "labelled-message-host");
  } finally {
    await context.close();
  }
});
