// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Attachment } from "../../engine/eventPayload";
import { ComposerDrafts, draftKey } from "../../session/composerDrafts";
import { conversation, fakeClient, message, room, signedInState } from "../testing/fakeClient";
import { AppShell } from "../../app/AppShell";
import { Composer } from "./Composer";

afterEach(cleanup);

function field(name: string) {
  return screen.getByRole("textbox", { name }) as HTMLInputElement;
}

function chooseRoom(name: string) {
  fireEvent.click(within(screen.getByRole("complementary", { name: "Rooms" })).getByRole("button", { name: new RegExp(`^${name}`) }));
}

async function attach(name: string) {
  const input = document.querySelector('main input[type="file"]') as HTMLInputElement;
  Object.defineProperty(input, "files", { value: [new File(["x"], name)], configurable: true });
  await act(async () => {
    fireEvent.change(input);
  });
  await waitFor(() => screen.getByText(`${name} · 1 B`));
}

describe("drafts stay with their conversation", () => {
  it("text and attachment typed in one room are not in the next room, and are back on return", async () => {
    const { Provider } = fakeClient(
      signedInState({
        rooms: [room("r1", "general"), room("r3", "random")],
        directConversations: [conversation("c1", "grace")],
        directKey: new Uint8Array(32),
      }),
    );
    render(
      <Provider>
        <AppShell />
      </Provider>,
    );
    fireEvent.change(field("Message #general"), { target: { value: "for general only" } });
    await attach("general.txt");

    chooseRoom("random");
    expect(field("Message #random").value).toBe("");
    expect(screen.queryByText("general.txt · 1 B")).toBeNull();
    expect((screen.getByRole("button", { name: "Send message" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field("Message #random"), { target: { value: "for random" } });

    fireEvent.click(screen.getByRole("button", { name: "Private messages" }));
    fireEvent.click(screen.getByRole("button", { name: /grace/ }));
    expect(field("Message @grace").value).toBe("");

    fireEvent.click(screen.getByRole("button", { name: "Hearth" }));
    chooseRoom("general");
    expect(field("Message #general").value).toBe("for general only");
    expect(screen.getByText("general.txt · 1 B")).toBeTruthy();
    chooseRoom("random");
    expect(field("Message #random").value).toBe("for random");
  });

  it("a thread's draft belongs to that thread, not to the room or another thread", () => {
    const { Provider } = fakeClient(
      signedInState({
        roomMessages: [message("m1", "acct-grace", "first root", 0), message("m2", "acct-grace", "second root", 10)],
        openThreadId: "m1",
      }),
    );
    render(
      <Provider>
        <AppShell />
      </Provider>,
    );
    const thread = () => within(screen.getByRole("complementary", { name: "Message thread" }));
    fireEvent.change(thread().getByRole("textbox", { name: "Message #thread" }), { target: { value: "about the first" } });
    expect(field("Message #general").value).toBe("");
    fireEvent.click(within(document.getElementById("message-m2")!).getByRole("button", { name: "Open thread" }));
    expect((thread().getByRole("textbox", { name: "Message #thread" }) as HTMLInputElement).value).toBe("");
    fireEvent.click(within(document.getElementById("message-m1")!).getByRole("button", { name: "Open thread" }));
    expect((thread().getByRole("textbox", { name: "Message #thread" }) as HTMLInputElement).value).toBe("about the first");
  });
});

describe("a send that finishes after the person moved on", () => {
  function draw(store: ComposerDrafts, key: string, name: string, onSend: (text: string, attachment: Attachment | null) => Promise<void>) {
    return <Composer roomName={name} disabled={false} onSend={onSend} draft={{ store, key }} />;
  }

  it("settles the draft it was sent from; the room shown meanwhile keeps its text; no second send of the same draft", async () => {
    const store = new ComposerDrafts();
    let finish!: () => void;
    const onSend = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const { rerender } = render(draw(store, draftKey("room", "r1"), "general", onSend));
    fireEvent.change(field("Message #general"), { target: { value: "hello general" } });
    await act(async () => fireEvent.submit(field("Message #general").form!));
    expect(onSend).toHaveBeenCalledWith("hello general", null);

    rerender(draw(store, draftKey("room", "r2"), "random", onSend));
    fireEvent.change(field("Message #random"), { target: { value: "still typing" } });
    rerender(draw(store, draftKey("room", "r1"), "general", onSend));
    expect(field("Message #general").value).toBe("hello general");
    expect((screen.getByRole("button", { name: "Send message" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fireEvent.submit(field("Message #general").form!));
    expect(onSend).toHaveBeenCalledTimes(1);

    rerender(draw(store, draftKey("room", "r2"), "random", onSend));
    await act(async () => finish());
    expect(field("Message #random").value).toBe("still typing");
    expect(store.get(draftKey("room", "r1")).text).toBe("");
  });

  it("text typed while the send was on its way stays", async () => {
    const store = new ComposerDrafts();
    let finish!: () => void;
    render(draw(store, "room:r1", "general", () => new Promise<void>((resolve) => (finish = resolve))));
    fireEvent.change(field("Message #general"), { target: { value: "first" } });
    await act(async () => fireEvent.submit(field("Message #general").form!));
    fireEvent.change(field("Message #general"), { target: { value: "first and more" } });
    await act(async () => finish());
    expect(field("Message #general").value).toBe("first and more");
  });
});
