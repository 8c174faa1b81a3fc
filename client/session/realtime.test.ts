import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  afterNextPaint,
  createArrivalReads,
  createCoalescedRefresh,
  createFrameRefresh,
  createHeartbeat,
  createPoll,
  createSocketLoop,
  effectivePresence,
  HEARTBEAT_MS,
  SOCKET_RECONNECT_MS,
  type SocketLike,
} from "./realtime";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

class FakeSocket implements SocketLike {
  onopen: ((event: never) => void) | null = null;
  onmessage: ((event: never) => void) | null = null;
  onerror: ((event: never) => void) | null = null;
  onclose: ((event: never) => void) | null = null;
  closed = false;
  close() {
    if (this.closed) return;
    this.closed = true;
    this.onclose?.(undefined as never);
  }
  frame() {
    this.onmessage?.(undefined as never);
  }
}

function socketHarness(tickets: Array<"fail" | "ok">) {
  const sockets: FakeSocket[] = [];
  const connected: boolean[] = [];
  const onChange = vi.fn();
  let asked = 0;
  const loop = createSocketLoop({
    ticket: async () => {
      const answer = tickets[asked++] ?? "ok";
      if (answer === "fail") throw new Error("ticket refused");
      return { ticket: `t${asked}` };
    },
    open: () => {
      const socket = new FakeSocket();
      sockets.push(socket);
      return socket;
    },
    onChange,
    setConnected: (value) => connected.push(value),
  });
  return { loop, sockets, connected, onChange, asked: () => asked };
}

describe("socket loop", () => {
  it("asks a new ticket every 2,000 ms while the ticket fails, with no back-off", async () => {
    const h = socketHarness(["fail", "fail", "fail", "ok"]);
    h.loop.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.asked()).toBe(1);
    for (const want of [2, 3, 4]) {
      await vi.advanceTimersByTimeAsync(SOCKET_RECONNECT_MS - 1);
      expect(h.asked()).toBe(want - 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(h.asked()).toBe(want);
    }
    expect(h.sockets).toHaveLength(1);
    expect(h.connected).toEqual([]);
  });

  it("open and every frame refresh; a close reconnects after 2,000 ms with a new ticket", async () => {
    const h = socketHarness([]);
    h.loop.start();
    await vi.advanceTimersByTimeAsync(0);
    const first = h.sockets[0]!;
    first.onopen?.(undefined as never);
    first.frame();
    first.frame();
    expect(h.onChange).toHaveBeenCalledTimes(3);
    expect(h.connected).toEqual([true]);
    first.onerror?.(undefined as never);
    expect(first.closed).toBe(true);
    expect(h.connected).toEqual([true, false]);
    await vi.advanceTimersByTimeAsync(SOCKET_RECONNECT_MS);
    expect(h.asked()).toBe(2);
    expect(h.sockets).toHaveLength(2);
  });

  it("after stop nothing reconnects and a late ticket opens no socket", async () => {
    let release!: () => void;
    const sockets: FakeSocket[] = [];
    const loop = createSocketLoop({
      ticket: () => new Promise((resolve) => (release = () => resolve({ ticket: "late" }))),
      open: () => {
        const socket = new FakeSocket();
        sockets.push(socket);
        return socket;
      },
      onChange: () => undefined,
      setConnected: () => undefined,
    });
    loop.start();
    loop.stop();
    release();
    await vi.advanceTimersByTimeAsync(10 * SOCKET_RECONNECT_MS);
    expect(sockets).toEqual([]);
  });

  it("a stale socket's frames after stop change nothing", async () => {
    const h = socketHarness([]);
    h.loop.start();
    await vi.advanceTimersByTimeAsync(0);
    const socket = h.sockets[0]!;
    h.loop.stop();
    socket.frame();
    await vi.advanceTimersByTimeAsync(10 * SOCKET_RECONNECT_MS);
    expect(h.onChange).not.toHaveBeenCalled();
    expect(h.sockets).toHaveLength(1);
  });
});

describe("coalesced refresh", () => {
  it("runs the first trigger at once, folds a burst into one more run, and misses no change", async () => {
    const runs: Array<() => void> = [];
    const seen: number[] = [];
    let version = 0;
    const refresh = createCoalescedRefresh(
      () =>
        new Promise<void>((resolve) => {
          const at = version;
          runs.push(() => {
            seen.push(at);
            resolve();
          });
        }),
    );
    version = 1;
    refresh.trigger();
    expect(runs).toHaveLength(1);
    for (let frame = 2; frame <= 6; frame++) {
      version = frame;
      refresh.trigger();
    }
    expect(runs).toHaveLength(1);
    runs[0]!();
    await vi.advanceTimersByTimeAsync(0);
    expect(runs).toHaveLength(2);
    runs[1]!();
    await vi.advanceTimersByTimeAsync(0);
    expect(runs).toHaveLength(2);
    // The second run started after the last frame, so it saw the newest state.
    expect(seen).toEqual([1, 6]);
  });

  it("a failing run still lets the pending one go, and stop drops what is pending", async () => {
    const run = vi.fn(async () => {
      throw new Error("offline");
    });
    const refresh = createCoalescedRefresh(run);
    refresh.trigger();
    refresh.trigger();
    await vi.advanceTimersByTimeAsync(0);
    expect(run).toHaveBeenCalledTimes(2);
    let finish!: () => void;
    const slow = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const stopped = createCoalescedRefresh(slow);
    stopped.trigger();
    stopped.trigger();
    stopped.stop();
    finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(slow).toHaveBeenCalledTimes(1);
  });
});

describe("arrivals in the open conversation", () => {
  function marker() {
    const doc = new EventTarget();
    let hidden = false;
    let finish: (() => void) | null = null;
    const mark = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const reads = createArrivalReads({ mark, hidden: () => hidden, events: doc as Document });
    reads.start();
    const cover = (value: boolean) => {
      hidden = value;
      if (!value) reads.shown();
    };
    const settle = async () => {
      finish?.();
      finish = null;
      await vi.advanceTimersByTimeAsync(0);
    };
    const show = (value: boolean) => {
      hidden = !value;
      doc.dispatchEvent(new Event("visibilitychange"));
    };
    return { reads, mark, settle, show, cover };
  }

  it("are marked read while the window is visible: a burst makes one mark and at most one more", async () => {
    const { reads, mark, settle } = marker();
    reads.arrived();
    for (let i = 0; i < 5; i++) reads.arrived();
    expect(mark).toHaveBeenCalledTimes(1);
    await settle();
    expect(mark).toHaveBeenCalledTimes(2);
    await settle();
    expect(mark).toHaveBeenCalledTimes(2);
  });

  it("stay unread while the window is hidden, and are marked once when it shows again", async () => {
    const { reads, mark, show, settle } = marker();
    show(false);
    reads.arrived();
    reads.arrived();
    expect(mark).not.toHaveBeenCalled();
    show(true);
    expect(mark).toHaveBeenCalledTimes(1);
    await settle();
    show(false);
    show(true);
    expect(mark).toHaveBeenCalledTimes(1);
  });

  it("stay unread under the lock screen and are marked when it goes", async () => {
    const { reads, mark, cover } = marker();
    cover(true);
    reads.arrived();
    expect(mark).not.toHaveBeenCalled();
    cover(false);
    expect(mark).toHaveBeenCalledTimes(1);
  });

  it("after stop nothing is marked, not even what arrived while hidden", async () => {
    const { reads, mark, show } = marker();
    show(false);
    reads.arrived();
    reads.stop();
    show(true);
    reads.arrived();
    expect(mark).not.toHaveBeenCalled();
  });
});

describe("presence", () => {
  it.each([
    ["online", false, "online"],
    ["online", true, "idle"],
    ["dnd", true, "dnd"],
    ["dnd", false, "dnd"],
    ["idle", false, "idle"],
    ["invisible", true, "invisible"],
  ] as const)("%s while hidden=%s sends %s", (presence, hidden, want) => {
    expect(effectivePresence(presence, hidden)).toBe(want);
  });

  it("beats at once, every 30 s, on visibility change and focus; nothing after stop", async () => {
    const sent: string[] = [];
    const doc = new EventTarget();
    const win = new EventTarget();
    let hidden = false;
    const heartbeat = createHeartbeat({
      beat: async (status) => void sent.push(status),
      presence: "online",
      hidden: () => hidden,
      events: { document: doc as Document, window: win as Window },
    });
    heartbeat.start();
    expect(sent).toEqual(["online"]);
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS);
    expect(sent).toEqual(["online", "online"]);
    hidden = true;
    doc.dispatchEvent(new Event("visibilitychange"));
    hidden = false;
    win.dispatchEvent(new Event("focus"));
    expect(sent).toEqual(["online", "online", "idle", "online"]);
    heartbeat.stop();
    doc.dispatchEvent(new Event("visibilitychange"));
    await vi.advanceTimersByTimeAsync(3 * HEARTBEAT_MS);
    expect(sent).toHaveLength(4);
  });
});

describe("poll", () => {
  it("first runs one period after start, keeps its period, and stops", async () => {
    const tick = vi.fn(async () => undefined);
    const poll = createPoll(4_000, tick);
    poll.start();
    await vi.advanceTimersByTimeAsync(3_999);
    expect(tick).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(tick).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(8_000);
    expect(tick).toHaveBeenCalledTimes(3);
    poll.stop();
    await vi.advanceTimersByTimeAsync(40_000);
    expect(tick).toHaveBeenCalledTimes(3);
  });
});

describe("frame refresh", () => {
  /** A part whose runs the test ends one by one. */
  function part() {
    const ends: Array<() => void> = [];
    const run = vi.fn(() => new Promise<void>((resolve) => ends.push(resolve)));
    return { run, end: async () => { ends.shift()!(); await vi.advanceTimersByTimeAsync(0); } };
  }

  it("reloads the open room first and the rest once it has ended; a frame during the rest reloads the room at once", async () => {
    const room = part();
    const rest = part();
    const refresh = createFrameRefresh({ room: room.run, rest: rest.run });
    refresh.trigger();
    await vi.advanceTimersByTimeAsync(0);
    expect([room.run.mock.calls.length, rest.run.mock.calls.length]).toEqual([1, 0]);
    await room.end();
    expect([room.run.mock.calls.length, rest.run.mock.calls.length]).toEqual([1, 1]);

    // The rest still runs: the next frame's room load does not wait for it.
    refresh.trigger();
    await vi.advanceTimersByTimeAsync(0);
    expect([room.run.mock.calls.length, rest.run.mock.calls.length]).toEqual([2, 1]);
    await room.end();
    // The second rest waits for the first (one run and at most one more).
    expect(rest.run.mock.calls.length).toBe(1);
    await rest.end();
    expect(rest.run.mock.calls.length).toBe(2);
    await rest.end();
    refresh.stop();
  });

  it("starts the rest only once what the room's load stored has been drawn", async () => {
    const room = part();
    const rest = part();
    const draws: Array<() => void> = [];
    const drawn = vi.fn(() => new Promise<void>((resolve) => draws.push(resolve)));
    const refresh = createFrameRefresh({ room: room.run, rest: rest.run, drawn });
    refresh.trigger();
    await vi.advanceTimersByTimeAsync(0);
    await room.end();
    // The lists' requests and answers would take the main thread before the message shows.
    expect(drawn).toHaveBeenCalledTimes(1);
    expect(rest.run).not.toHaveBeenCalled();
    // A frame meanwhile reloads the room at once all the same.
    refresh.trigger();
    await vi.advanceTimersByTimeAsync(0);
    expect(room.run).toHaveBeenCalledTimes(2);
    draws.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    expect(rest.run).toHaveBeenCalledTimes(1);
    await room.end();
    draws.shift()!();
    await rest.end();
    expect(rest.run).toHaveBeenCalledTimes(2);
    await rest.end();
    refresh.stop();
  });

  it("runs the rest at once without an open room, and after a room load that failed", async () => {
    const rest = vi.fn(async () => undefined);
    const none = createFrameRefresh({ room: () => undefined, rest });
    none.trigger();
    await vi.advanceTimersByTimeAsync(0);
    expect(rest).toHaveBeenCalledTimes(1);

    const failing = createFrameRefresh({ room: () => Promise.reject(new Error("offline")), rest });
    failing.trigger();
    await vi.advanceTimersByTimeAsync(0);
    expect(rest).toHaveBeenCalledTimes(2);
  });

  it("starts nothing once stopped", async () => {
    const room = vi.fn(async () => undefined);
    const rest = vi.fn(async () => undefined);
    const refresh = createFrameRefresh({ room, rest });
    refresh.stop();
    refresh.trigger();
    await vi.advanceTimersByTimeAsync(0);
    expect([room.mock.calls.length, rest.mock.calls.length]).toEqual([0, 0]);
  });
});

describe("afterNextPaint", () => {
  afterEach(() => vi.unstubAllGlobals());

  function page(visibilityState: "visible" | "hidden") {
    const frames: Array<() => void> = [];
    vi.stubGlobal("document", { visibilityState });
    vi.stubGlobal("requestAnimationFrame", (callback: () => void) => frames.push(callback));
    return frames;
  }

  it("resolves in the task after the next frame, at once while hidden, and by its limit when no frame comes", async () => {
    const frames = page("visible");
    const painted = vi.fn();
    void afterNextPaint().then(painted);
    await vi.advanceTimersByTimeAsync(50);
    expect(painted).not.toHaveBeenCalled();
    frames.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    expect(painted).toHaveBeenCalledTimes(1);

    void afterNextPaint(100).then(painted);
    await vi.advanceTimersByTimeAsync(99);
    expect(painted).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(painted).toHaveBeenCalledTimes(2);

    const none = page("hidden");
    void afterNextPaint().then(painted);
    await vi.advanceTimersByTimeAsync(0);
    expect(painted).toHaveBeenCalledTimes(3);
    expect(none).toHaveLength(0);
  });
  it("asks for the frame only after the task already queued to draw the store", async () => {
    const frames = page("visible");
    // The store's render, queued when the answer was stored, just before the wait began.
    const order: string[] = [];
    setTimeout(() => order.push(`render (frames asked: ${frames.length})`), 0);
    const painted = vi.fn();
    void afterNextPaint().then(painted);
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(["render (frames asked: 0)"]);
    expect(frames).toHaveLength(1);
    frames.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    expect(painted).toHaveBeenCalledTimes(1);
  });
});
