// @vitest-environment jsdom
// A message the views cannot draw fails alone: its place shows the failure line with the
// actions still open on it, every other message stays, and the console gets one line that
// quotes nothing of the message.
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi, type MockInstance } from "vitest";
import type { TimelineMessage } from "../../engine/timeline";
import { ROOT_FAILURE_OPTIONS } from "../../ui/renderFailure";
import { MessageList, type ItemHandlers } from "./MessageList";

const SECRET = "the words only the sender and the room should read";

let consoleError: MockInstance<typeof console.error>;
beforeEach(() => {
  consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  consoleError.mockRestore();
});

function message(id: string, text: string): TimelineMessage {
  return { id, senderAccountId: "acct-grace", senderDisplayName: "Grace", createdAt: "2026-03-01T10:00:00Z", plaintext: text, kind: "message" };
}

/** A poll whose drawing throws: an option label that is no text, its keys the secret. */
function undrawable(id: string): TimelineMessage {
  return {
    ...message(id, ""),
    senderAccountId: "acct-mallory",
    kind: "poll",
    poll: { question: "Which?", options: [] },
    pollResults: [{ id: "o1", label: { [SECRET]: true } as unknown as string, votes: 0, votedByMe: false }],
  };
}

function list(messages: TimelineMessage[], handlers: Partial<ItemHandlers>) {
  return (
    <MessageList
      label="Messages in #general"
      messages={messages}
      lead={null}
      ownAccountId="acct-me"
      lookupMessage={() => undefined}
      reactions={new Map()}
      handlersFor={() => ({ handlersKey: "k", ...handlers })}
    />
  );
}

function consoleText(): string {
  return consoleError.mock.calls.map((call) => call.map(String).join(" ")).join("\n");
}

it("an undrawable message shows its failure line with Remove, and the messages around it stay", () => {
  const onDelete = vi.fn();
  const onEdit = vi.fn();
  const view = render(list([message("m1", "Before it"), undrawable("m2"), message("m3", "After it")], { onDelete, onEdit, onReply: vi.fn() }), {
    onCaughtError: ROOT_FAILURE_OPTIONS.onCaughtError,
  });
  expect(screen.getByText("Before it")).toBeTruthy();
  expect(screen.getByText("After it")).toBeTruthy();
  const failed = document.getElementById("message-m2")!;
  expect(within(failed).getByText("This message cannot be displayed.")).toBeTruthy();
  // Only the actions on the message itself: no reply to something nobody can read.
  expect(within(failed).getAllByRole("button").map((b) => b.textContent)).toEqual(["Edit", "Remove"]);
  fireEvent.click(within(failed).getByRole("button", { name: "Remove" }));
  expect(onDelete).toHaveBeenCalledTimes(1);

  // Reloads bring the same message again as new objects: still one console line, quoting nothing.
  view.rerender(list([message("m1", "Before it"), undrawable("m2"), message("m3", "After it"), message("m4", "Later")], { onDelete }));
  view.rerender(list([message("m1", "Before it"), undrawable("m2"), message("m3", "After it"), message("m4", "Later")], { onDelete }));
  expect(screen.getByText("Later")).toBeTruthy();
  expect(consoleError).toHaveBeenCalledTimes(1);
  expect(consoleText()).toBe("Moxary: the message could not be drawn (Error).");
  expect(consoleText()).not.toContain(SECRET);

  // Once removed, the message is drawable again and shows as removed.
  view.rerender(list([message("m1", "Before it"), { ...message("m2", "Message removed"), redacted: true }, message("m3", "After it")], { onDelete }));
  expect(within(document.getElementById("message-m2")!).getByText("Message removed")).toBeTruthy();
});
