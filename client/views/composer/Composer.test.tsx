// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Composer } from "./Composer";
import { RoomToolsForm } from "./RoomToolsForm";
import { localTimeToIso, pollOptions, pollReady } from "./roomTools";

afterEach(cleanup);

function field() {
  return screen.getByRole("textbox", { name: "Message #general" }) as HTMLInputElement;
}
function sendButton() {
  return screen.getByRole("button", { name: "Send message" }) as HTMLButtonElement;
}
function picker() {
  return document.querySelector('input[type="file"]') as HTMLInputElement;
}
async function choose(file: File) {
  const input = picker();
  Object.defineProperty(input, "files", { value: [file], configurable: true });
  await act(async () => {
    fireEvent.change(input);
  });
}
/** A file the composer accepts: wait until it has been read and is held. */
async function attach(file: File) {
  await choose(file);
  await waitFor(() => screen.getByRole("button", { name: "Remove attachment" }), { timeout: 15_000 });
}

describe("Composer", () => {
  it("sends only non-blank text or an attachment, empties on success", async () => {
    const onSend = vi.fn(async () => undefined);
    render(<Composer roomName="general" disabled={false} onSend={onSend} />);
    expect(field().maxLength).toBe(8000);
    fireEvent.change(field(), { target: { value: "   " } });
    expect(sendButton().disabled).toBe(true);
    fireEvent.submit(field().form!);
    expect(onSend).not.toHaveBeenCalled();

    await attach(new File(["hi"], "note.txt", { type: "text/plain" }));
    expect(sendButton().disabled).toBe(false);
    await act(async () => fireEvent.click(sendButton()));
    expect(onSend).toHaveBeenCalledWith("   ", expect.objectContaining({ name: "note.txt", mime: "text/plain", size: 2 }));
    expect(field().value).toBe("");
    expect(screen.queryByRole("button", { name: "Remove attachment" })).toBeNull();
  });

  it("a failed send keeps the text and the attachment", async () => {
    const onSend = vi.fn(async () => {
      throw new Error("offline");
    });
    render(<Composer roomName="general" disabled={false} onSend={onSend} />);
    await attach(new File(["x"], "a.bin"));
    fireEvent.change(field(), { target: { value: "hello" } });
    await act(async () => fireEvent.click(sendButton()));
    expect(onSend).toHaveBeenCalledTimes(1);
    expect(field().value).toBe("hello");
    expect(screen.getByText("a.bin · 1 B")).toBeTruthy();
    expect(sendButton().disabled).toBe(false);
  });

  it.each([
    [4_194_304, true],
    [4_194_305, false],
  ])("a file of %d bytes is accepted: %s", async (size, accepted) => {
    const alert = vi.fn();
    render(<Composer roomName="general" disabled={false} onSend={vi.fn()} alert={alert} />);
    await choose(new File([new Uint8Array(size)], "big.bin"));
    expect(picker().value).toBe("");
    if (accepted) {
      // Reading 4 MiB as a data URL takes a while on a loaded machine.
      await waitFor(() => expect(screen.getByText("big.bin · 4.0 MiB")).toBeTruthy(), { timeout: 15_000 });
      expect(alert).not.toHaveBeenCalled();
    } else {
      expect(alert).toHaveBeenCalledWith("Encrypted attachments are limited to 4 MiB in this build.");
      expect(screen.queryByRole("button", { name: "Remove attachment" })).toBeNull();
    }
  });

  it("the same file picked twice is read twice; the type defaults to octet-stream", async () => {
    const onSend = vi.fn(async (_text: string, _attachment: unknown) => undefined);
    render(<Composer roomName="general" disabled={false} onSend={onSend} />);
    const file = new File(["abc"], `${"n".repeat(200)}.txt`);
    await attach(file);
    fireEvent.click(screen.getByRole("button", { name: "Remove attachment" }));
    await attach(file);
    await act(async () => fireEvent.click(sendButton()));
    const sent = onSend.mock.calls[0]![1] as { name: string; mime: string; dataUrl: string };
    expect(sent.name).toHaveLength(180);
    expect(sent.mime).toBe("application/octet-stream");
    expect(sent.dataUrl.startsWith("data:")).toBe(true);
  });

  it("without a key: waiting placeholder, attach and send disabled; direct sign and reply bar", () => {
    const onCancelReply = vi.fn();
    const { rerender } = render(<Composer roomName="general" disabled onSend={vi.fn()} />);
    expect(field().placeholder).toBe("Waiting for the encryption key…");
    expect((screen.getByRole("button", { name: "Add an attachment" }) as HTMLButtonElement).disabled).toBe(true);
    expect(sendButton().disabled).toBe(true);
    rerender(
      <Composer
        roomName="grace"
        direct
        disabled={false}
        onSend={vi.fn()}
        replyPreview={{ id: "m", senderAccountId: "g", senderDisplayName: "Grace", createdAt: "", plaintext: "earlier words" }}
        onCancelReply={onCancelReply}
      />,
    );
    expect(screen.getByRole("textbox", { name: "Message @grace" })).toBeTruthy();
    expect(screen.getByText(/Replying to/).textContent).toContain("Grace · earlier words");
    fireEvent.click(screen.getByRole("button", { name: "Cancel reply" }));
    expect(onCancelReply).toHaveBeenCalled();
  });
});

describe("room tools", () => {
  it.each([
    ["Yes\nNo", ["Yes", "No"], true],
    ["Yes\n\n  No  ", ["Yes", "No"], true],
    ["Only one\n \n", ["Only one"], false],
    [Array.from({ length: 11 }, (_, i) => `o${i + 1}`).join("\n"), Array.from({ length: 11 }, (_, i) => `o${i + 1}`), true],
  ])("options of %j", (text, want, ready) => {
    expect(pollOptions(text)).toEqual(want);
    expect(pollReady("Lunch?", text)).toBe(ready);
    expect(pollReady("   ", text)).toBe(false);
  });

  it("local times go out as ISO UTC; empty stays empty", () => {
    expect(localTimeToIso("")).toBeUndefined();
    expect(localTimeToIso("2026-03-01T10:30")).toBe(new Date(2026, 2, 1, 10, 30).toISOString());
  });

  it("sends the first ten options and keeps values across tabs", () => {
    const onPoll = vi.fn();
    const onEvent = vi.fn();
    render(<RoomToolsForm busy={false} onPoll={onPoll} onEvent={onEvent} />);
    fireEvent.change(screen.getByLabelText("Question"), { target: { value: "  Pick  " } });
    fireEvent.change(screen.getByLabelText("Options · one per line"), { target: { value: Array.from({ length: 11 }, (_, i) => `o${i}`).join("\n") } });
    fireEvent.click(screen.getByRole("tab", { name: "Event" }));
    const create = screen.getByRole("button", { name: "Create encrypted event" }) as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Title"), { target: { value: "Meetup" } });
    fireEvent.change(screen.getByLabelText("When"), { target: { value: "2026-04-02T18:00" } });
    fireEvent.click(create);
    expect(onEvent).toHaveBeenCalledWith("Meetup", "", new Date(2026, 3, 2, 18, 0).toISOString());
    fireEvent.click(screen.getByRole("tab", { name: "Poll" }));
    fireEvent.click(screen.getByRole("button", { name: "Create encrypted poll" }));
    expect(onPoll).toHaveBeenCalledWith("Pick", Array.from({ length: 10 }, (_, i) => `o${i}`), undefined);
  });
});
