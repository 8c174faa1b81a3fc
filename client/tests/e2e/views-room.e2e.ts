import { createDenReady } from "./admin/denPages";
import { expect, newAccount, registerAccount, test } from "./harness";
import { composer, dismissReminder, expectAccessible, messageWith, send, shot, shotAllWays } from "./views/shellPages";

const MIB4 = 4 * 1024 * 1024;

test("in a room: reply, thread, reactions, edit and remove, pin, poll, event and attachments", async ({ page, app }) => {
  test.setTimeout(240_000);
  await page.setViewportSize({ width: 1280, height: 800 });
  await registerAccount(page, app.origin, newAccount("host"));
  await dismissReminder(page);
  await createDenReady(page, "Copper Hollow");
  const log = page.getByRole("log", { name: "Messages in #general" });

  await send(page, "First words");
  const first = messageWith(page, "First words");
  await first.hover();
  await first.getByRole("button", { name: "React with 🎉" }).click();
  await expect(first.getByRole("button", { name: "Remove 🎉 reaction" })).toBeVisible({ timeout: 20_000 });

  await first.getByRole("button", { name: "Reply", exact: true }).click();
  await expect(page.getByText(/Replying to/)).toBeVisible();
  await send(page, "An answer");
  await expect(messageWith(page, "An answer").locator(".message-reply-context")).toContainText("First words");

  await first.hover();
  await first.getByRole("button", { name: "Open thread" }).click();
  const thread = page.getByRole("complementary", { name: "Message thread" });
  await thread.getByRole("textbox", { name: "Message #thread" }).fill("Inside the thread");
  await thread.getByRole("textbox", { name: "Message #thread" }).press("Enter");
  await expect(thread.getByText("Inside the thread")).toBeVisible({ timeout: 20_000 });
  await expect(thread.getByText("1 reply")).toBeVisible();
  await expect(first.getByRole("button", { name: "1 reply" })).toBeVisible();
  await shot(page, "thread");
  await thread.getByRole("button", { name: "Close thread" }).click();

  // Edit and removal ask through the page's own dialogs.
  const answer = messageWith(page, "An answer");
  await answer.hover();
  page.once("dialog", (prompt) => void prompt.accept("An edited answer"));
  await answer.getByRole("button", { name: "Edit" }).click();
  const edited = messageWith(page, "An edited answer");
  await expect(edited.getByText("edited", { exact: true })).toBeVisible({ timeout: 20_000 });
  await edited.hover();
  page.once("dialog", (confirm) => void confirm.accept());
  await edited.getByRole("button", { name: "Remove" }).click();
  await expect(log.getByText("Message removed")).toBeVisible({ timeout: 20_000 });

  await first.hover();
  await first.getByRole("button", { name: "Pin", exact: true }).click();
  await expect(first.getByText("Pinned")).toBeVisible({ timeout: 20_000 });
  await page.getByRole("button", { name: "1 pinned messages" }).click();
  const pins = page.getByRole("dialog", { name: "Pinned in #general" });
  await expect(pins.getByRole("button", { name: /First words/ })).toBeVisible();
  await expectAccessible(page, "pins");
  await pins.getByRole("button", { name: /First words/ }).click();
  await expect(pins).toBeHidden();

  await page.getByRole("button", { name: "Create encrypted poll or event" }).click();
  const tools = page.getByRole("dialog", { name: "Create for this room" });
  await tools.getByLabel("Question").fill("Lunch where?");
  await tools.getByLabel("Options · one per line").fill("Noodles\n\nTacos\n");
  await shotAllWays(page, "room-tools");
  await tools.getByRole("button", { name: "Create encrypted poll" }).click();
  await expect(tools).toBeHidden({ timeout: 20_000 });
  const poll = log.locator("article.message", { hasText: "Lunch where?" });
  await poll.getByRole("button", { name: "Tacos, 0 votes" }).click();
  await expect(poll.getByRole("button", { name: "Tacos, 1 vote" })).toBeVisible({ timeout: 20_000 });
  await expect(poll.getByText("Encrypted poll · select any option")).toBeVisible();

  await page.getByRole("button", { name: "Create encrypted poll or event" }).click();
  await tools.getByRole("tab", { name: "Event" }).click();
  await tools.getByLabel("Title").fill("Den meetup");
  await tools.getByLabel("When").fill("2030-05-04T18:30");
  await tools.getByRole("button", { name: "Create encrypted event" }).click();
  await expect(log.locator(".message-calendar-event", { hasText: "Den meetup" })).toBeVisible({ timeout: 20_000 });

  // Attachments: exactly 4 MiB is accepted, one byte more is refused before reading.
  const picker = page.locator('main input[type="file"]').first();
  let alertText = "";
  page.once("dialog", (alert) => {
    alertText = alert.message();
    void alert.accept();
  });
  await picker.setInputFiles({ name: "too-big.bin", mimeType: "application/octet-stream", buffer: Buffer.alloc(MIB4 + 1) });
  await expect.poll(() => alertText).toBe("Encrypted attachments are limited to 4 MiB in this build.");
  await expect(page.getByRole("button", { name: "Remove attachment" })).toHaveCount(0);
  await picker.setInputFiles({ name: "exactly-4.bin", mimeType: "application/octet-stream", buffer: Buffer.alloc(MIB4) });
  await expect(page.getByText("exactly-4.bin · 4.0 MiB")).toBeVisible({ timeout: 20_000 });
  await page.getByRole("button", { name: "Send message" }).click();
  await expect(log.getByRole("link", { name: /exactly-4\.bin/ })).toBeVisible({ timeout: 60_000 });

  await expect(composer(page)).toBeEnabled();
  await expectAccessible(page, "room with content");
  await shotAllWays(page, "room-content");
});
