// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { PendingKeyApproval } from "../engine/trustedDevices";
import type { ClientState } from "../session/clientState";
import { conversation, den, fakeClient, message, ME, room, signedInState } from "../views/testing/fakeClient";
import { AppShell } from "./AppShell";

afterEach(cleanup);

function draw(state: ClientState) {
  const { Provider, client } = fakeClient(state);
  render(
    <Provider>
      <AppShell />
    </Provider>,
  );
  return client;
}

describe("the signed-in window", () => {
  it("names its landmarks and shows the open room with its tools", () => {
    draw(signedInState({ roomMessages: [message("m1", "acct-grace", "Hello Ada", 0)] }));
    expect(screen.getByRole("navigation", { name: "Dens" })).toBeTruthy();
    expect(screen.getByRole("complementary", { name: "Rooms" })).toBeTruthy();
    expect(screen.getByRole("main", { name: "Conversation" })).toBeTruthy();
    expect(screen.getByRole("complementary", { name: "Members" })).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1, name: "general" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Join encrypted voice and video" })).toBeTruthy();
    expect(document.querySelector(".system-event")?.textContent).toBe("You joined Hearth · room encryption initialized");
    expect(screen.getByText("Hello Ada")).toBeTruthy();
    expect(screen.getByText("3 members · invite only")).toBeTruthy();
  });

  it("a restricted room shows its state and none of the room tools", () => {
    draw(signedInState({ selectedRoomId: "r2" }));
    expect(screen.getByRole("heading", { name: "#vault is locked" })).toBeTruthy();
    for (const name of ["Join encrypted voice and video", "Create encrypted poll or event", "Search decrypted messages on this device", "Notification settings"]) {
      expect(screen.queryByRole("button", { name })).toBeNull();
    }
  });

  it("without a key: the waiting card, no call button, and the composer waits", () => {
    draw(signedInState({ roomKey: null }));
    expect(screen.getByText("This room is waiting for its key.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Join encrypted voice and video" })).toBeNull();
    expect((screen.getByRole("textbox", { name: "Message #general" }) as HTMLInputElement).placeholder).toBe("Waiting for the encryption key…");
  });

  it("badges show 99+ while their labels carry the exact count", () => {
    draw(
      signedInState({
        notificationState: {
          unread: [{ resourceKind: "room", resourceId: "r1", denId: "d1", count: 1000 }],
          roomLevel: "all",
          directLevel: "all",
          denOverrides: [],
          roomOverrides: [],
        },
      }),
    );
    const rail = screen.getByRole("navigation", { name: "Dens" });
    const den = within(rail).getByRole("button", { name: "Hearth, 1000 unread messages" });
    expect(den.querySelector(".unread-badge")!.textContent).toBe("99+");
    expect(screen.getByRole("button", { name: "general, 1000 unread messages" }).querySelector(".room-unread-badge")!.textContent).toBe("99+");
    expect(screen.getByRole("button", { name: "Notification settings, 1000 unread messages" })).toBeTruthy();
  });

  it.each([
    [["", ""], []],
    [["Ops", "ops "], []],
    [["Ops", "Lounge"], ["Ops", "Lounge"]],
  ])("categories %j show group labels %j", (categories, labels) => {
    draw(signedInState({ rooms: categories.map((category, i) => room(`r${i + 1}`, `room${i + 1}`, { category })) }));
    expect([...document.querySelectorAll(".room-list-subsection-label")].map((node) => node.textContent)).toEqual(labels);
  });

  it.each([
    [1, "Review 1 device key"],
    [2, "Review 2 device keys"],
  ])("%d waiting approvals: header button and overflow entry", (count, entry) => {
    const approvals = Array.from({ length: count }, (_, i) => ({ scope: "room", resourceId: "r1", deviceId: `dev${i}`, displayName: "Laptop", status: "unseen", fingerprint: "aa" }) as PendingKeyApproval);
    draw(signedInState({ pendingKeyApprovals: approvals }));
    expect(screen.getByRole("button", { name: `${count} device key approvals required` })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "More room actions" }));
    expect(screen.getByRole("menuitem", { name: entry })).toBeTruthy();
  });

  it("the direct view: request rows, accept and decline, and the padlock popover with the safety number", () => {
    const client = draw(
      signedInState({
        view: "direct",
        directConversations: [conversation("c1", "grace"), conversation("c2", "mallory", { status: "pending", requestDirection: "incoming" })],
        selectedDirectId: "c1",
        directKey: new Uint8Array(32),
        safetyNumber: "12345 67890",
      }),
    );
    expect(screen.getByText("incoming request")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Accept" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Decline" })).toBeTruthy();
    const padlock = screen.getByRole("button", { name: "Private-message encryption details" });
    fireEvent.click(padlock);
    expect(padlock.getAttribute("aria-expanded")).toBe("true");
    expect(document.querySelector(".latch-popover .safety-number")?.textContent).toBe("12345 67890");
    fireEvent.click(screen.getByRole("button", { name: /mallory/ }));
    expect(client.actions.selectDirect).toHaveBeenCalledWith("c2");
  });

  it("theme, lock and the toast change only view fields", () => {
    const client = draw(signedInState({ screenLockEnabled: true, toast: "Saved." }));
    fireEvent.click(screen.getByRole("button", { name: "Use light mode" }));
    expect(client.state().theme).toBe("light");
    expect(screen.getByRole("button", { name: "Use dark mode" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Saved." }));
    expect(client.state().toast).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Lock Moxary" }));
    expect(screen.getByRole("dialog", { name: "Moxary is locked" })).toBeTruthy();
  });

  it("right click on a Den opens its menu; a text field keeps the platform menu", () => {
    const client = draw(signedInState({ dens: [den("d1", "Hearth"), den("d2", "Forge")] }));
    fireEvent.contextMenu(screen.getByRole("button", { name: "Forge" }));
    expect(client.actions.openContextMenu).toHaveBeenCalledWith(expect.anything(), { kind: "den", den: expect.objectContaining({ id: "d2" }) });

    // The window suppresses the platform menu everywhere else.
    let suppressed = 0;
    const suppress = (event: Event) => {
      suppressed += 1;
      event.preventDefault();
    };
    window.addEventListener("contextmenu", suppress);
    try {
      const field = screen.getByRole("textbox", { name: "Message #general" });
      expect(fireEvent.contextMenu(field)).toBe(true);
      expect(suppressed).toBe(0);
      fireEvent.contextMenu(screen.getByRole("heading", { level: 1, name: "general" }));
      expect(suppressed).toBe(1);
    } finally {
      window.removeEventListener("contextmenu", suppress);
    }
  });

  it("choosing the brand button shows private messages and closes the call and drawers", () => {
    const client = draw(signedInState({ callOpen: false, mobileNavOpen: true }));
    expect(document.querySelector(".app-shell")!.classList.contains("mobile-nav-open")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Private messages" }));
    expect(client.state()).toMatchObject({ view: "direct", mobileNavOpen: false, callOpen: false });
    expect(screen.getByText("Choose a conversation, or select a member inside a Den to start one.")).toBeTruthy();
  });
});

it("own messages may be edited; another's may not, for a member", () => {
  draw(
    signedInState({
      dens: [den("d1", "Hearth", { role: "member" })],
      roomMessages: [message("m1", ME, "mine", 0), message("m2", "acct-grace", "theirs", 10)],
    }),
  );
  const mine = document.getElementById("message-m1")!;
  const theirs = document.getElementById("message-m2")!;
  expect(within(mine).getByRole("button", { name: "Edit" })).toBeTruthy();
  expect(within(theirs).queryByRole("button", { name: "Edit" })).toBeNull();
  expect(within(theirs).queryByRole("button", { name: "Remove" })).toBeNull();
  expect(within(theirs).queryByRole("button", { name: "Pin" })).toBeNull();
});

describe("keyboard in the header and the phone drawers", () => {
  it("the overflow menu: arrows move, Escape closes back onto its button, a Block entry that cannot act is shown disabled", () => {
    const client = draw(
      signedInState({
        view: "direct",
        directConversations: [conversation("c1", "grace", { blocked: true, blockedByMe: false })],
        selectedDirectId: "c1",
        directKey: new Uint8Array(32),
      }),
    );
    const button = screen.getByRole("button", { name: "More private-message actions" });
    fireEvent.click(button);
    const items = within(screen.getByRole("menu", { name: "More private-message actions" })).getAllByRole("menuitem");
    expect(items.map((item) => item.textContent)).toEqual(["Report", "Blocked", "Search", "Notification settings"]);
    expect(items[1]!.getAttribute("aria-disabled")).toBe("true");
    expect(document.activeElement).toBe(items[0]);
    fireEvent.keyDown(items[0]!, { key: "ArrowDown" });
    expect(document.activeElement).toBe(items[1]);
    fireEvent.click(items[1]!);
    expect(screen.getByRole("menu")).toBeTruthy();
    fireEvent.keyDown(items[1]!, { key: "End" });
    expect(document.activeElement).toBe(items[3]);
    fireEvent.keyDown(items[3]!, { key: "ArrowDown" });
    expect(document.activeElement).toBe(items[0]);
    fireEvent.keyDown(items[0]!, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(button);
    expect(client.state().modal).toBeNull();
  });

  it("the phone drawers take the keyboard and give it back to the menu button on Escape", () => {
    const client = draw(signedInState());
    const opener = screen.getByRole("button", { name: "Open Dens and rooms" });
    opener.focus();
    fireEvent.click(opener);
    expect(client.state().mobileNavOpen).toBe(true);
    expect(screen.getByRole("navigation", { name: "Dens" }).contains(document.activeElement)).toBe(true);
    expect(screen.getByRole("main", { name: "Conversation" }).hasAttribute("inert")).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(client.state().mobileNavOpen).toBe(false);
    expect(document.activeElement).toBe(opener);
    expect(screen.getByRole("main", { name: "Conversation" }).hasAttribute("inert")).toBe(false);
  });

  it("the padlock popover takes the keyboard and gives it back on Escape", () => {
    draw(signedInState());
    const padlock = screen.getByRole("button", { name: "Room encryption details" });
    padlock.focus();
    fireEvent.click(padlock);
    const popover = document.querySelector(".latch-popover") as HTMLElement;
    expect(document.activeElement).toBe(popover);
    fireEvent.keyDown(popover, { key: "Escape" });
    expect(document.querySelector(".latch-popover")).toBeNull();
    expect(document.activeElement).toBe(padlock);
  });
});

it("a thread shows its root once: replies do not repeat it as their reply context", () => {
  draw(
    signedInState({
      roomMessages: [
        message("m1", "acct-grace", "the root", 0),
        message("m2", ME, "an answer in the thread", 1, { replyTo: "m1", threadRoot: "m1" }),
      ],
      openThreadId: "m1",
    }),
  );
  const thread = screen.getByRole("complementary", { name: "Message thread" });
  expect(within(thread).getByText("an answer in the thread")).toBeTruthy();
  expect(thread.querySelectorAll(".message-reply-context")).toHaveLength(0);
  expect(within(thread).getAllByText("the root")).toHaveLength(1);
});
