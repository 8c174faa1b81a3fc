// @vitest-environment jsdom
// A name cannot spoof: what it hides is dropped, and it is isolated from the text around it,
// so "\u202Eevil" shows as "evil" and its handle as "evil#0000", never "live" and "0000#live".
// Where this client creates a name, such a character is refused with the reason.
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { CreateDenForm } from "../../admin/dens/CreateDenForm";
import { JoinDenForm } from "../../admin/dens/JoinDenForm";
import { MemberSidebar } from "../members/MemberSidebar";
import { MessageItem } from "../timeline/MessageItem";
import { member } from "../testing/fakeClient";

afterEach(cleanup);

const RLO = "\u202E";
const menu = { openContextMenu: vi.fn(), startLongPress: vi.fn(), cancelLongPress: vi.fn(), consumeLongPressClick: vi.fn(() => false) };

function textOf(element: Element): string {
  return element.textContent ?? "";
}

it("a bot named with a right-to-left override shows its name and handle as written, isolated", () => {
  const bot = { ...member("bot-1", `${RLO}evil`, "member", { isBot: true, discriminator: "0000" }), username: `${RLO}evil` };
  render(<MemberSidebar members={[member("acct-me", "Ada", "owner"), bot]} currentAccountId="acct-me" busy={false} menu={menu as never} onMessage={vi.fn()} />);
  const row = screen.getByRole("button", { name: /evil/ });
  expect(textOf(row)).not.toContain(RLO);
  const name = row.querySelector(".member-name bdi")!;
  expect(textOf(name)).toBe("evil");
  const handle = row.querySelector(".mono")!;
  expect(textOf(handle)).toBe("evil#0000");
  expect(handle.querySelector("bdi")?.textContent).toBe("evil");
});

it("a message's sender and handle are isolated and lose what they hide", () => {
  render(
    <MessageItem
      message={{ id: "m1", senderAccountId: "a1", senderDisplayName: `ad\u200Bmin${RLO}`, senderHandle: `${RLO}evil#0000`, createdAt: "2026-03-01T10:00:00Z", plaintext: "مرحبا بالعالم", kind: "message" }}
      compact={false}
      lookupMessage={() => undefined}
      reactions={[]}
    />,
  );
  const article = document.getElementById("message-m1")!;
  expect(article.getAttribute("aria-label")).toMatch(/^admin, /);
  expect(textOf(article.querySelector(".message-member-name bdi")!)).toBe("admin");
  expect(textOf(article.querySelector(".message-handle")!)).toBe("evil#0000");
  // Right-to-left text keeps its direction in its own paragraph.
  expect(within(article).getByText("مرحبا بالعالم").getAttribute("dir")).toBe("auto");
});

it.each([
  ["the Den name", (onSubmit: () => void) => <CreateDenForm busy={false} error={null} defaultDisplayName="ada" onSubmit={onSubmit} />, "Den name", "Copper Hollow"],
  ["the own name of a new Den", (onSubmit: () => void) => <CreateDenForm busy={false} error={null} defaultDisplayName="ada" onSubmit={onSubmit} />, "Your name in this Den", "Ada"],
  ["the own name in a joined Den", (onSubmit: () => void) => <JoinDenForm busy={false} error={null} defaultDisplayName="ada" onSubmit={onSubmit} />, "Your name in this Den", "Ada"],
])("%s refuses an invisible character with the reason, and takes the name without it", (_what, form, label, name) => {
  const onSubmit = vi.fn();
  render(form(onSubmit));
  for (const [field, value] of [
    ["Den name", "Copper Hollow"],
    ["Your name in this Den", "Ada"],
    ["Invite code", "ABCD-EFGH"],
  ]) {
    const input = screen.queryByLabelText(field!, { exact: false }) as HTMLInputElement | null;
    if (input) fireEvent.change(input, { target: { value } });
  }
  const input = screen.getByLabelText(label, { exact: false }) as HTMLInputElement;
  fireEvent.change(input, { target: { value: `${name.slice(0, 2)}\u200B${name.slice(2)}` } });
  expect(screen.getByRole("alert").textContent).toBe("Names cannot contain invisible or control characters; this one has U+200B.");
  expect(input.getAttribute("aria-invalid")).toBe("true");
  fireEvent.click(screen.getByRole("button", { name: /Create Den|Join Den/ }));
  expect(onSubmit).not.toHaveBeenCalled();
  fireEvent.change(input, { target: { value: name } });
  expect(screen.queryByRole("alert")).toBeNull();
  fireEvent.click(screen.getByRole("button", { name: /Create Den|Join Den/ }));
  expect(onSubmit).toHaveBeenCalledTimes(1);
});

it("a poll's and an event's texts keep their own direction", () => {
  const base = { id: "m1", senderAccountId: "a1", createdAt: "2026-03-01T10:00:00Z", plaintext: "" };
  render(
    <MessageItem
      message={{ ...base, kind: "event", calendarEvent: { title: "פגישה", description: "תיאור", startsAt: "2030-05-04T10:00Z" } }}
      compact={false}
      lookupMessage={() => undefined}
      reactions={[]}
    />,
  );
  for (const text of ["פגישה", "תיאור"]) expect(screen.getByText(text).getAttribute("dir")).toBe("auto");
  cleanup();
  render(
    <MessageItem
      message={{ ...base, kind: "poll", poll: { question: "שאלה?", options: [] }, pollResults: [{ id: "o1", label: "כן", votes: 0, votedByMe: false }] }}
      compact={false}
      lookupMessage={() => undefined}
      reactions={[]}
    />,
  );
  for (const text of ["שאלה?", "כן"]) expect(screen.getByText(text).getAttribute("dir")).toBe("auto");
});
