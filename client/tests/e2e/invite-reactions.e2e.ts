// A new Den as its owner meets it in Chromium: the invite dialog keeps the code on one line at
// every width and its link opens a page that answers (the double's page for invite links); the
// quick reactions draw as colour emoji, not as empty boxes or black outlines.
import type { Locator, Page } from "@playwright/test";
import { createDenReady, putOffRecoveryReminder } from "./admin/denPages";
import { expect, newAccount, registerAccount, test } from "./harness";
import { messageWith, send, shot } from "./views/shellPages";

/** How many pixels of `text`, drawn in black in the element's own font stack, are clearly coloured. */
async function colouredPixels(element: Locator, text: string): Promise<number> {
  return element.evaluate(async (node, glyphs) => {
    const family = getComputedStyle(node).fontFamily;
    await document.fonts.load(`40px ${family}`, glyphs);
    const canvas = document.createElement("canvas");
    canvas.width = 64;
    canvas.height = 64;
    const context = canvas.getContext("2d")!;
    context.font = `40px ${family}`;
    context.textBaseline = "top";
    context.fillStyle = "#000";
    context.fillText(glyphs, 4, 4);
    const data = context.getImageData(0, 0, 64, 64).data;
    let coloured = 0;
    for (let i = 0; i < data.length; i += 4) {
      const spread = Math.max(data[i]!, data[i + 1]!, data[i + 2]!) - Math.min(data[i]!, data[i + 1]!, data[i + 2]!);
      if (data[i + 3]! > 128 && spread > 60) coloured += 1;
    }
    return coloured;
  }, text);
}

/** The line boxes of an inline element: one when it is not broken across lines. */
function lineBoxes(element: Locator): Promise<number> {
  return element.evaluate((node) => node.getClientRects().length);
}

async function openInvite(page: Page): Promise<Locator> {
  await page.getByRole("complementary", { name: "Rooms" }).getByRole("button", { name: "Invite" }).click();
  const card = page.getByRole("dialog", { name: /^Invite to / });
  await expect(card).toBeVisible({ timeout: 30_000 });
  return card;
}

test("a new Den's invite keeps its code on one line and its link answers; its reactions are colour emoji", async ({ page, browser, app }) => {
  test.setTimeout(120_000);
  await page.setViewportSize({ width: 1280, height: 800 });
  await putOffRecoveryReminder(page);
  await registerAccount(page, app.origin, newAccount("inviter"));
  await createDenReady(page, "Copper Hollow");
  await send(page, "Reactions, anyone?");

  // The quick reactions, then the message's reaction list, in Chromium with Debian's emoji font.
  const quick = ["👍", "❤️", "😂", "🎉"];
  const item = messageWith(page, "Reactions, anyone?");
  for (const emoji of quick) {
    await item.hover();
    await item.getByRole("button", { name: `React with ${emoji}` }).click();
    await expect(item.getByRole("button", { name: `Remove ${emoji} reaction` })).toBeVisible({ timeout: 30_000 });
  }
  await item.hover();
  await shot(page, "reactions-colour-emoji");
  for (const emoji of quick) {
    const drawn = item.getByRole("button", { name: `Remove ${emoji} reaction` });
    expect(await colouredPixels(drawn, emoji), `${emoji} in the reaction list`).toBeGreaterThan(150);
    expect(await colouredPixels(item.getByRole("button", { name: `React with ${emoji}` }), emoji), `${emoji} among the quick reactions`).toBeGreaterThan(150);
  }
  // Digits next to the emoji stay with the text face: the count reads as a number.
  expect(await colouredPixels(item.getByRole("button", { name: "Remove 👍 reaction" }), "1")).toBe(0);

  const card = await openInvite(page);
  const link = card.locator(".invite-link");
  const code = card.locator(".invite-link-code");
  const shown = (await link.textContent()) ?? "";
  const codeText = (await code.textContent()) ?? "";
  // The test build's web address is its own origin, written as "" (so the link is a path).
  expect(shown).toBe(`/join/${codeText}`);
  for (const width of [1280, 720, 390, 320]) {
    await page.setViewportSize({ width, height: 800 });
    await expect(code).toBeVisible();
    expect(await lineBoxes(code), `the code on one line at ${width} px`).toBe(1);
    const [codeBox, cardBox] = [await code.boundingBox(), await card.boundingBox()];
    expect(codeBox!.x + codeBox!.width, `the code inside the card at ${width} px`).toBeLessThanOrEqual(cardBox!.x + cardBox!.width);
    await shot(page, `invite-link-${width}`);
  }

  // The link, opened as someone invited would, answers with a page saying how to join.
  const invited = await browser.newPage();
  const answer = await invited.goto(new URL(shown, app.origin).href);
  expect(answer?.status()).toBe(200);
  await expect(invited.getByRole("heading", { name: "You are invited to a Den" })).toBeVisible();
  await expect(invited.locator("code")).toHaveText(codeText);
  await expect(invited.getByText("Join a Den", { exact: true })).toBeVisible();
  await shot(invited, "invite-link-page");
  await invited.close();
});
