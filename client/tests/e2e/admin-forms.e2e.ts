// Every refused submit of the management forms says why, in real Chromium: the page's own
// constraint checks (Chromium runs `pattern` with the `v` flag), the sentence shown, and no
// change sent to the service. jsdom runs none of this, so the table runs here.

import type { Locator, Page } from "@playwright/test";
import { expect, newAccount, openAccountSettings, openSignIn, registerAccount, test } from "./harness";
import { createDenReady, dialog, finishRecovery, openAdministration, openTab, putOffRecoveryReminder, shot } from "./admin/denPages";

/** Counts the requests that would change something at the service. */
function watchChanges(page: Page): () => number {
  let changes = 0;
  page.on("request", (request) => {
    if (request.method() !== "GET" && new URL(request.url()).pathname.startsWith("/api/")) changes += 1;
  });
  return () => changes;
}

interface Row {
  form: string;
  /** Opens the form (if needed) and answers where it lives. */
  open(page: Page): Promise<Locator>;
  /** Types the bad input and submits. */
  refuse(scope: Locator): Promise<void>;
  text: string;
}

const DEN = "Form Den";
const panel = (page: Page) => page.getByRole("dialog", { name: `${DEN} administration` });
async function panelTab(page: Page, tab: string): Promise<Locator> {
  if (!(await panel(page).isVisible())) await openAdministration(page);
  await openTab(panel(page), tab);
  return panel(page);
}
async function createDenDialog(page: Page): Promise<Locator> {
  const form = dialog(page, "Create a Den");
  if (!(await form.isVisible())) await page.getByRole("button", { name: "Create a Den" }).first().click();
  return form;
}

const ROWS: Row[] = [
  {
    form: "Create a Den: Den name",
    open: createDenDialog,
    refuse: async (form) => {
      await form.getByLabel("Den name").fill("   ");
      await form.getByRole("button", { name: "Create Den" }).click();
    },
    text: "Den name must be 2 to 48 characters.",
  },
  {
    form: "Create a Den: own name",
    open: createDenDialog,
    refuse: async (form) => {
      await form.getByLabel("Den name").fill("Good name");
      await form.getByLabel("Your name in this Den").fill(" ");
      await form.getByRole("button", { name: "Create Den" }).click();
    },
    text: "Your name in this Den must be 1 to 32 characters.",
  },
  {
    form: "Join a Den: invite code",
    open: async (page) => {
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: "Join a Den" }).first().click();
      return dialog(page, "Join a Den");
    },
    refuse: async (form) => form.getByRole("button", { name: "Join Den" }).click(),
    text: "Enter the invite code you were given.",
  },
  {
    form: "Rooms: a room name with a space",
    open: async (page) => {
      await page.keyboard.press("Escape");
      return panelTab(page, "rooms");
    },
    refuse: async (scope) => {
      await scope.getByLabel("Room name").fill("two words");
      await scope.getByRole("button", { name: "Create room" }).click();
    },
    text: "Room names may use only the letters A–Z, digits, _ and -.",
  },
  {
    form: "Rooms: an accented room name",
    open: (page) => panelTab(page, "rooms"),
    refuse: async (scope) => {
      await scope.getByLabel("Room name").fill("café");
      await scope.getByRole("button", { name: "Create room" }).click();
    },
    text: "Room names may use only the letters A–Z, digits, _ and -.",
  },
  {
    form: "Overview: a Den name of 65 characters",
    open: (page) => panelTab(page, "overview"),
    refuse: async (scope) => {
      await scope.getByLabel("Den name").fill("x".repeat(65));
      await scope.getByRole("button", { name: "Save changes" }).click();
    },
    text: "Den name must be 1 to 64 characters.",
  },
  {
    form: "Groups: a negative position",
    open: (page) => panelTab(page, "groups"),
    refuse: async (scope) => {
      await scope.getByLabel("Group name").fill("Crew");
      await scope.getByLabel("Position").first().fill("-3");
      await scope.getByRole("button", { name: "Create group" }).click();
    },
    text: "Position must be a whole number from 0 to 1,000,000.",
  },
  {
    form: "Groups: a fractional position in a group's row",
    open: async (page) => {
      const scope = await panelTab(page, "groups");
      if ((await scope.locator(".group-admin-row").count()) === 0) {
        await scope.getByLabel("Group name").fill("Crew");
        await scope.getByLabel("Position").first().fill("0");
        await scope.getByRole("button", { name: "Create group" }).click();
        await expect(scope.locator(".group-admin-row")).toHaveCount(1);
      }
      return scope;
    },
    refuse: async (scope) => {
      const row = scope.locator(".group-admin-row");
      await row.getByLabel("Position").fill("1.5");
      await row.getByRole("button", { name: "Save" }).click();
    },
    text: "Position must be a whole number from 0 to 1,000,000.",
  },
  {
    form: "Bots: a blank bot name",
    open: (page) => panelTab(page, "bots"),
    refuse: async (scope) => {
      await scope.getByLabel("Bot display name").fill("  ");
      await scope.getByLabel("Configuration passphrase").fill("a long enough passphrase");
      await scope.getByRole("button", { name: "Create and download config" }).click();
    },
    text: "Bot display name must be 1 to 48 characters.",
  },
  {
    form: "Bots: a short passphrase",
    open: (page) => panelTab(page, "bots"),
    refuse: async (scope) => {
      await scope.getByLabel("Bot display name").fill("Welcome Fox");
      await scope.getByLabel("Configuration passphrase").fill("short");
      await scope.getByRole("button", { name: "Create and download config" }).click();
    },
    text: "Use a bot-config passphrase of at least 12 characters.",
  },
  {
    form: "Account settings: a two-letter username",
    open: async (page) => {
      await page.keyboard.press("Escape");
      const settings = page.getByRole("dialog", { name: "Account settings" });
      return (await settings.isVisible()) ? settings : openAccountSettings(page);
    },
    refuse: async (scope) => {
      await scope.getByLabel("Global username").fill("ab");
      await scope.getByRole("button", { name: "Save names" }).click();
    },
    text: "Global username must be 3 to 32 characters.",
  },
  {
    form: "Account settings: a blank name in the Den",
    open: async (page) => page.getByRole("dialog", { name: "Account settings" }),
    refuse: async (scope) => {
      await scope.getByLabel("Global username").fill("sailor_ok");
      await scope.getByLabel(`Name in ${DEN}`).fill(" ");
      await scope.getByRole("button", { name: "Save names" }).click();
    },
    text: "Name in this Den must be 1 to 32 characters.",
  },
];

test("each management form refuses bad input with a sentence, sending nothing", async ({ page, app }) => {
  test.setTimeout(180_000);
  await putOffRecoveryReminder(page);

  // The signed-out password reset refuses an address that is not one through the browser's
  // own check, whose message it shows.
  await openSignIn(page, app.origin);
  await page.getByRole("button", { name: "Forgot your password?" }).click();
  await page.getByLabel("Email").fill("not an address");
  const changes = watchChanges(page);
  await page.getByRole("button", { name: "Send reset link" }).click();
  expect(await page.getByLabel("Email").evaluate((input: HTMLInputElement) => input.validationMessage)).not.toBe("");
  expect(changes()).toBe(0);

  await registerAccount(page, app.origin, newAccount("former"));
  // The Den Recovery Secret set-up refuses empty confirmation words before comparing.
  await page.getByRole("button", { name: "Create a Den" }).first().click();
  await dialog(page, "Create a Den").getByLabel("Den name").fill(DEN);
  await dialog(page, "Create a Den").getByRole("button", { name: "Create Den" }).click();
  const setup = dialog(page, "Save your Den Recovery Secret");
  await expect(setup).toBeVisible({ timeout: 30_000 });
  const secret = (await setup.locator("code.den-recovery-secret").textContent()) ?? "";
  let before = changes();
  await setup.getByRole("button", { name: "I saved it — enable recovery" }).click();
  await expect(setup.getByText("Enter words 3, 7, and 10 of the secret, in order.")).toBeInViewport();
  expect(changes()).toBe(before);
  await finishRecovery(page, secret);

  for (const row of ROWS) {
    await test.step(row.form, async () => {
      const scope = await row.open(page);
      before = changes();
      await row.refuse(scope);
      // In view, not merely present: a reason below the fold is one nobody reads.
      await expect(scope.getByText(row.text, { exact: true })).toBeInViewport();
      expect(changes(), `${row.form} sent nothing`).toBe(before);
    });
  }
  await shot(page, "form-refusal-names");
});

test("a discovery search keeps 64 emoji; the room form takes news_2 and off-topic", async ({ page, app }) => {
  test.setTimeout(120_000);
  await putOffRecoveryReminder(page);
  await registerAccount(page, app.origin, newAccount("finder"));
  await page.getByRole("button", { name: "Discover Dens" }).click();
  const discovery = dialog(page, "Discover Dens");
  await discovery.getByLabel("Search Dens").fill("😀".repeat(70));
  expect(Array.from(await discovery.getByLabel("Search Dens").inputValue())).toHaveLength(64);
  await page.keyboard.press("Escape");

  await createDenReady(page, DEN);
  const scope = await panelTab(page, "rooms");
  for (const name of ["news_2", "off-topic"]) {
    await scope.getByLabel("Room name").fill(name);
    expect(await scope.getByLabel("Room name").evaluate((input: HTMLInputElement) => input.validity.patternMismatch)).toBe(false);
    await scope.getByRole("button", { name: "Create room" }).click();
    await expect(scope.locator(".room-admin-row", { hasText: `#${name}` })).toBeVisible({ timeout: 30_000 });
  }
  await scope.getByLabel("Room name").fill("two words");
  expect(await scope.getByLabel("Room name").evaluate((input: HTMLInputElement) => input.validity.patternMismatch)).toBe(true);
});
