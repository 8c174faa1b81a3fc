// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { decodeEventPayload, payloadFields } from "../../engine/eventPayload";
import type { TimelineMessage } from "../../engine/timeline";
import { MessageItem } from "./MessageItem";

afterEach(cleanup);

const base: TimelineMessage = {
  id: "m1",
  senderAccountId: "a1",
  senderDisplayName: "Ada Lovelace",
  senderHandle: "ada#0001",
  createdAt: "2026-03-01T10:00:00Z",
  plaintext: "Hello there",
  kind: "message",
};

function draw(message: TimelineMessage, extra: Partial<Parameters<typeof MessageItem>[0]> = {}) {
  const handlers = {
    onEdit: vi.fn(),
    onDelete: vi.fn(),
    onPin: vi.fn(),
    onReply: vi.fn(),
    onThread: vi.fn(),
    onAddReaction: vi.fn(),
    onReact: vi.fn(),
  };
  render(<MessageItem message={message} compact={false} lookupMessage={() => undefined} reactions={[]} {...handlers} {...extra} />);
  return handlers;
}

it("draws the actions in their order, then the four quick reactions and the phone layout's React entry", () => {
  const handlers = draw(base);
  const bar = screen.getByRole("toolbar", { name: "Message actions" });
  const labels = within(bar)
    .getAllByRole("button")
    .map((button) => button.getAttribute("aria-label") ?? button.textContent);
  expect(labels).toEqual(["Edit", "Remove", "Pin", "Reply", "Open thread", "React with 👍", "React with ❤️", "React with 😂", "React with 🎉", "React"]);
  fireEvent.click(within(bar).getByRole("button", { name: "React with 🎉" }));
  expect(handlers.onAddReaction).toHaveBeenCalledWith("🎉");
  expect(document.getElementById("message-m1")).toBeTruthy();
});

it.each([
  ["failed to decrypt", { failedToDecrypt: true, plaintext: "Message could not be opened on this device." }, "message-failed"],
  ["removed", { redacted: true, plaintext: "Message removed" }, "message-redacted"],
])("a message that %s has no action bar and its own text style", (_name, change, className) => {
  draw({ ...base, ...change });
  expect(screen.queryByRole("toolbar")).toBeNull();
  expect(screen.getByText(change.plaintext).classList.contains(className)).toBe(true);
});

it("a message that proves no sender shows the mark with no name, handle or member menu, and no actions", () => {
  const mark = "The sender of this message could not be verified.";
  const onMemberContextMenu = vi.fn();
  const member = { accountId: "a1", displayName: "Ada Lovelace", username: "ada", discriminator: "0001", role: "owner" } as never;
  draw({ ...base, senderAccountId: "", senderDisplayName: undefined, senderHandle: undefined, senderUnverified: true, kind: undefined, plaintext: mark }, { member, onMemberContextMenu });
  expect(screen.queryByRole("toolbar")).toBeNull();
  expect(screen.getByText(mark).classList.contains("message-failed")).toBe(true);
  const article = screen.getByRole("article");
  expect(article.textContent).not.toContain("Ada");
  expect(article.querySelector(".message-member-name")).toBeNull();
  expect(article.querySelector(".message-avatar")?.textContent).toBe("?");
  // Named by its time alone: no sender before it.
  expect(article.getAttribute("aria-label")).toBe(new Intl.DateTimeFormat(undefined, { dateStyle: "full", timeStyle: "short" }).format(Date.parse(base.createdAt)));
});

it("reactions name what pressing does; reply context shows the target", () => {
  const target = { ...base, id: "m0", plaintext: "The question", senderDisplayName: "Grace" };
  const handlers = draw(
    { ...base, replyTo: "m0", pinned: true, editedAt: "2026-03-01T10:01:00Z" },
    {
      lookupMessage: (id: string) => (id === "m0" ? target : undefined),
      reactions: [
        { emoji: "👍", count: 2, reactedByMe: true },
        { emoji: "🎉", count: 1, reactedByMe: false },
      ],
      threadCount: 1,
    },
  );
  fireEvent.click(screen.getByRole("button", { name: "Remove 👍 reaction" }));
  expect(handlers.onReact).toHaveBeenCalledWith({ emoji: "👍", count: 2, reactedByMe: true });
  expect(screen.getByRole("button", { name: "Add 🎉 reaction" })).toBeTruthy();
  expect(screen.getByText("The question")).toBeTruthy();
  expect(screen.getByText("Pinned")).toBeTruthy();
  expect(screen.getByText("edited")).toBeTruthy();
  expect(screen.getByRole("button", { name: "1 reply" })).toBeTruthy();
  expect(screen.getByRole("button", { name: "Unpin" })).toBeTruthy();
});

it("a closed poll disables its options; an open one votes with the option and my vote", () => {
  const poll = {
    ...base,
    kind: "poll" as const,
    plaintext: "",
    poll: { question: "Lunch?", options: [], closesAt: new Date(Date.now() + 60_000).toISOString() },
    pollResults: [
      { id: "o1", label: "Yes", votes: 2, votedByMe: true },
      { id: "o2", label: "No", votes: 0, votedByMe: false },
    ],
  };
  const onVote = vi.fn();
  draw(poll, { onVote });
  fireEvent.click(screen.getByRole("button", { name: "Yes, 2 votes" }));
  expect(onVote).toHaveBeenCalledWith("o1", true);
  expect(screen.getByText(/^Closes /)).toBeTruthy();
  cleanup();
  draw({ ...poll, poll: { ...poll.poll, closesAt: new Date(Date.now() - 1).toISOString() } }, { onVote });
  expect(screen.getByText("Poll closed")).toBeTruthy();
  expect((screen.getByRole("button", { name: "Yes, 2 votes" }) as HTMLButtonElement).disabled).toBe(true);
});

it.each([
  ["an HTML page", "page.html", "text/html", "data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg=="],
  ["an SVG image", "logo.svg", "image/svg+xml", "data:image/svg+xml;base64,PHN2ZyBvbmxvYWQ9YWxlcnQoMSk+"],
  ["a PNG type over an HTML body", "cat.png", "image/png", "data:text/html;base64,PGI+"],
])("%s from a peer is offered only as an opaque download, never shown", (_name, fileName, mime, dataUrl) => {
  draw({ ...base, attachment: { name: `x\u202E${fileName}`, mime, size: 20, dataUrl } });
  expect(document.querySelector("img")).toBeNull();
  expect(document.querySelector("iframe, object, embed")).toBeNull();
  const link = screen.getByRole("link");
  expect(link.getAttribute("href")!.startsWith("data:application/octet-stream")).toBe(true);
  expect(link.getAttribute("download")).toBe(`x${fileName}`);
});

it("a PNG whose data URL says PNG gets a preview", () => {
  draw({ ...base, attachment: { name: "cat.png", mime: "image/png", size: 1536, dataUrl: "data:image/png;base64,iVBORw0KGgo=" } });
  expect(document.querySelector("img")?.getAttribute("src")).toBe("data:image/png;base64,iVBORw0KGgo=");
  expect(screen.getByText("1.5 KiB · encrypted attachment")).toBeTruthy();
});

// What a member's own client may put in a payload, decoded as a load decodes it: the view
// formats the instant the decoder kept and never reads the text itself.
it.each([
  ["2030-05-04T18:30+01", Date.UTC(2030, 4, 4, 17, 30)],
  ["2030-05-04T10:00:00,5Z", Date.UTC(2030, 4, 4, 10, 0, 0, 500)],
  ["2030-05-04T10:00-00", Date.UTC(2030, 4, 4, 10, 0)],
])("an event starting %s and a poll closing then show that instant", (text, instant) => {
  const shown = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }).format(instant);
  const event = decodeEventPayload(JSON.stringify({ v: 3, kind: "event", text: "", calendarEvent: { title: "Meetup", description: "", startsAt: text } }));
  draw({ ...base, ...payloadFields(event) });
  expect(screen.getByText("Meetup")).toBeTruthy();
  expect(screen.getByText(shown)).toBeTruthy();
  expect(screen.getByRole("button", { name: "Remove" })).toBeTruthy();
  cleanup();
  const options = [{ id: "o1", label: "Yes" }, { id: "o2", label: "No" }];
  const poll = decodeEventPayload(JSON.stringify({ v: 3, kind: "poll", text: "", poll: { question: "Lunch?", options, closesAt: text } }));
  draw({ ...base, ...payloadFields(poll), pollResults: options.map((o) => ({ ...o, votes: 0, votedByMe: false })) });
  expect(screen.getByText(`Closes ${shown}`)).toBeTruthy();
});

it.each([
  ["not a date"],
  [""],
  ["2026-02-30T10:00:00Z"],
])("a sending time of %j from the service shows the placeholder, and the message its text and actions", (createdAt) => {
  draw({ ...base, createdAt });
  const item = document.getElementById("message-m1")!;
  expect(within(item).getByText("—")).toBeTruthy();
  expect(item.querySelector("time")?.hasAttribute("datetime")).toBe(false);
  expect(screen.getByText("Hello there")).toBeTruthy();
  expect(screen.getByRole("button", { name: "Remove" })).toBeTruthy();
});

// A removal is a moderator's answer to what a member posted: a removed poll or event keeps its
// member in the timeline's data, but nothing of it is drawn any more, only the tombstone.
it.each([
  ["event", { kind: "event" as const, calendarEvent: { title: "Offensive meetup", description: "Offensive words", startsAt: "2030-05-04T10:00Z", startsAtTime: Date.UTC(2030, 4, 4, 10) } }],
  ["poll", { kind: "poll" as const, poll: { question: "Offensive question?", options: [] }, pollResults: [{ id: "o1", label: "Offensive option", votes: 1, votedByMe: false }] }],
])("a removed %s shows only the tombstone", (_what, content) => {
  draw({ ...base, ...content, plaintext: "Message removed", redacted: true });
  const item = document.getElementById("message-m1")!;
  expect(item.textContent).not.toMatch(/Offensive/);
  expect(within(item).getByText("Message removed")).toBeTruthy();
});

it("the React entry opens the same four choices as a menu; arrows move, Escape returns to the entry, a choice adds it", () => {
  const handlers = draw(base);
  const entry = screen.getByRole("button", { name: "React" });
  expect(entry.getAttribute("aria-haspopup")).toBe("menu");
  fireEvent.click(entry);
  const menu = screen.getByRole("menu", { name: "React" });
  const items = within(menu).getAllByRole("menuitem");
  expect(items.map((item) => item.getAttribute("aria-label"))).toEqual(["React with 👍", "React with ❤️", "React with 😂", "React with 🎉"]);
  expect(document.activeElement).toBe(items[0]);
  fireEvent.keyDown(items[0]!, { key: "ArrowRight" });
  expect(document.activeElement).toBe(items[1]);
  fireEvent.keyDown(items[1]!, { key: "ArrowLeft" });
  fireEvent.keyDown(items[0]!, { key: "ArrowLeft" });
  expect(document.activeElement).toBe(items[3]);
  fireEvent.keyDown(items[3]!, { key: "Escape" });
  expect(screen.queryByRole("menu")).toBeNull();
  expect(document.activeElement).toBe(entry);
  fireEvent.click(entry);
  fireEvent.click(within(screen.getByRole("menu", { name: "React" })).getByRole("menuitem", { name: "React with ❤️" }));
  expect(handlers.onAddReaction).toHaveBeenCalledWith("❤️");
  expect(screen.queryByRole("menu")).toBeNull();
});

it.each([
  ["today", 0, /^\d{1,2}:\d{2}\s?(AM|PM)?$/i],
  ["last week", 7, /\D{3,}.*\d{1,2}:\d{2}/],
])("a message from %s shows %s; its full date and time is the tooltip and the name", (_when, daysAgo, shown) => {
  const at = new Date();
  at.setDate(at.getDate() - daysAgo);
  at.setHours(10, 52, 0, 0);
  draw({ ...base, createdAt: at.toISOString() });
  const time = document.querySelector("time")!;
  expect(time.textContent).toMatch(shown);
  const full = new Intl.DateTimeFormat(undefined, { dateStyle: "full", timeStyle: "short" }).format(at);
  expect(time.getAttribute("title")).toBe(full);
  expect(time.getAttribute("aria-label")).toBe(full);
  expect(screen.getByRole("article").getAttribute("aria-label")).toBe(`Ada Lovelace, ${full}`);
});

it.each([
  [0, "0", null],
  [-1, "-1", "-1"],
])("as a list's Tab stop (%d) the message is focusable and its controls follow it; otherwise they leave the Tab order", (rovingTab, articleTab, controlTab) => {
  draw(base, { rovingTab: rovingTab as 0 | -1 });
  expect(screen.getByRole("article").getAttribute("tabindex")).toBe(articleTab);
  for (const button of screen.getAllByRole("button")) expect(button.getAttribute("tabindex")).toBe(controlTab);
});
