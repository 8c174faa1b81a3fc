// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";

const sdk = vi.hoisted(() => ({ supported: true, connectError: null as Error | null, leave: vi.fn(async () => undefined), qualities: [] as number[] }));

vi.mock("livekit-client", () => {
  class Room {
    remoteParticipants = new Map();
    localParticipant = { setMicrophoneEnabled: async () => undefined, getTrackPublication: () => undefined };
    handlers = new Map<string, (...args: unknown[]) => void>();
    on(event: string, handler: (...args: unknown[]) => void) {
      this.handlers.set(event, handler);
      (globalThis as { lastRoom?: Room }).lastRoom = this;
      return this;
    }
    async setE2EEEnabled() {}
    async connect() {
      if (sdk.connectError) throw sdk.connectError;
    }
    async disconnect() {}
    async startAudio() {}
  }
  return {
    Room,
    ExternalE2EEKeyProvider: class {
      async setKey() {}
    },
    RoomEvent: { ParticipantConnected: "pc", ParticipantDisconnected: "pd", TrackSubscribed: "ts", TrackUnsubscribed: "tu", Disconnected: "dc" },
    Track: { Kind: { Video: "video" }, Source: { Camera: "camera" } },
    VideoQuality: { LOW: 0, MEDIUM: 1, HIGH: 2 },
    isE2EESupported: () => sdk.supported,
    supportsVP9: () => false,
  };
});
vi.mock("./e2eeWorker", () => ({ createE2EEWorker: () => ({}) }));
vi.mock("../../engine/apiClient", () => ({
  apiClient: {
    createCall: async () => ({ call: { id: "c1" }, e2eeRequired: true, sfuUrl: "wss://m", sfuToken: "t" }),
    leaveCall: sdk.leave,
  },
}));

const { CallPanel } = await import("./CallPanel");

afterEach(() => {
  cleanup();
  sdk.leave.mockClear();
});

function video(sid: string, name: string) {
  return [
    { kind: "video", attach: vi.fn(), detach: vi.fn(() => []) },
    { trackSid: sid, setVideoQuality: (q: number) => sdk.qualities.push(q) },
    { name, identity: `id-${name}` },
  ];
}

it("joins, tiles remote videos at the quality the count allows, and leaves once on unmount", async () => {
  const { unmount } = render(<CallPanel token="tok" room={{ id: "r1", name: "general" }} roomKey={new Uint8Array(32)} onClose={() => undefined} />);
  expect(screen.getByRole("dialog", { name: "Call in general" })).toBeTruthy();
  await screen.findByText("End-to-end encrypted · H264");
  expect(screen.getByText("You’re the first one here.")).toBeTruthy();
  const room = (globalThis as unknown as { lastRoom: { handlers: Map<string, (...args: unknown[]) => void> } }).lastRoom;
  act(() => room.handlers.get("ts")!(...video("v1", "Ada")));
  expect(screen.getByRole("button", { name: "Focus Ada" })).toBeTruthy();
  expect(sdk.qualities.at(-1)).toBe(2);
  act(() => screen.getByRole("button", { name: "Focus Ada" }).click());
  expect(screen.getByRole("button", { name: "Return Ada to the grid" })).toBeTruthy();
  act(() => room.handlers.get("tu")!(video("v1", "Ada")[0], { trackSid: "v1" }));
  expect(screen.queryByRole("button", { name: /Ada/ })).toBeNull();
  unmount();
  expect(sdk.leave).toHaveBeenCalledTimes(1);
  expect(sdk.leave).toHaveBeenCalledWith("tok", "c1");
});

it("without encoded-frame support shows the unsupported text and creates no call", () => {
  sdk.supported = false;
  const { unmount } = render(<CallPanel token="tok" room={{ id: "r1", name: "general" }} roomKey={new Uint8Array(32)} onClose={() => undefined} />);
  expect(screen.getByRole("alert").textContent).toBe("This browser cannot provide end-to-end encrypted media.");
  expect(screen.getByRole("status").textContent).toContain("Call unavailable");
  unmount();
  expect(sdk.leave).not.toHaveBeenCalled();
  sdk.supported = true;
});

it("is a modal dialog: focus moves in, Tab stays inside, the window behind is inert, Escape leaves and focus returns to the call button", async () => {
  const onClose = vi.fn();
  function Frame({ open }: { open: boolean }) {
    return (
      <div>
        <header>
          <button type="button">Join encrypted voice and video</button>
        </header>
        {open && (
          <div className="call-backdrop">
            <CallPanel token="tok" room={{ id: "r1", name: "general" }} roomKey={new Uint8Array(32)} onClose={onClose} />
          </div>
        )}
      </div>
    );
  }
  const { rerender } = render(<Frame open={false} />);
  const opener = screen.getByRole("button", { name: "Join encrypted voice and video" });
  opener.focus();
  rerender(<Frame open />);
  const panel = screen.getByRole("dialog", { name: "Call in general" });
  await screen.findByText("End-to-end encrypted · H264");
  expect(panel.getAttribute("aria-modal")).toBe("true");
  expect(panel.contains(document.activeElement)).toBe(true);
  expect(document.querySelector("header")!.hasAttribute("inert")).toBe(true);
  const leave = screen.getByRole("button", { name: "Leave call" });
  leave.focus();
  fireEvent.keyDown(leave, { key: "Tab" });
  expect(panel.contains(document.activeElement)).toBe(true);
  expect(document.activeElement).not.toBe(leave);
  fireEvent.keyDown(document.activeElement!, { key: "Escape" });
  expect(onClose).toHaveBeenCalledTimes(1);
  rerender(<Frame open={false} />);
  expect(document.querySelector("header")!.hasAttribute("inert")).toBe(false);
  expect(document.activeElement).toBe(opener);
});

it("after a failed join the stage shows the failure alone, in plain words", async () => {
  sdk.connectError = new Error("could not establish signal connection: Websocket error");
  render(<CallPanel token="tok" room={{ id: "r1", name: "general" }} roomKey={new Uint8Array(32)} onClose={() => undefined} />);
  expect(await screen.findByRole("alert")).toHaveProperty("textContent", "Could not join the call");
  expect(screen.getByRole("status").textContent).toContain("Call unavailable");
  expect(screen.queryByText("You’re the first one here.")).toBeNull();
  expect(screen.queryByText(/signal connection/)).toBeNull();
  sdk.connectError = null;
});
