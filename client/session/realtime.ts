// The loops that keep a signed-in client current: the socket (every frame means
// "something changed"), the presence heartbeat and the plain period timers. Each is
// an object with start()/stop(); stop() marks it stopped first, so an answer that
// arrives afterwards opens no socket and sends nothing.

import type { Presence } from "./clientState";

/** After a close or a failed ticket the socket is tried again after this long, every time. */
export const SOCKET_RECONNECT_MS = 2_000;
export const HEARTBEAT_MS = 30_000;
export const NOTIFICATION_POLL_MS = 10_000;
export const CONVERSATION_POLL_MS = 4_000;
export const ADMISSION_GRANT_POLL_MS = 10_000;

/** The socket as the loop uses it (a browser WebSocket fits). */
export interface SocketLike {
  onopen: ((event: never) => void) | null;
  onmessage: ((event: never) => void) | null;
  onerror: ((event: never) => void) | null;
  onclose: ((event: never) => void) | null;
  close(): void;
}

export interface SocketLoopDeps {
  ticket(): Promise<{ ticket: string }>;
  open(ticket: string): SocketLike;
  /** A frame arrived or the socket opened. */
  onChange(): void;
  setConnected(connected: boolean): void;
}

export interface Loop {
  start(): void;
  stop(): void;
}

export function createSocketLoop(deps: SocketLoopDeps): Loop {
  let stopped = true;
  let socket: SocketLike | null = null;
  let retry: ReturnType<typeof setTimeout> | null = null;

  const scheduleRetry = () => {
    if (stopped) return;
    retry = setTimeout(() => {
      retry = null;
      void connect();
    }, SOCKET_RECONNECT_MS);
  };

  const connect = async () => {
    if (stopped) return;
    let current: SocketLike;
    try {
      const { ticket } = await deps.ticket();
      if (stopped) return;
      current = deps.open(ticket);
    } catch {
      scheduleRetry();
      return;
    }
    socket = current;
    current.onopen = () => {
      if (socket !== current) return;
      deps.setConnected(true);
      deps.onChange();
    };
    current.onmessage = () => {
      if (socket === current) deps.onChange();
    };
    current.onerror = () => current.close();
    current.onclose = () => {
      if (socket !== current) return;
      socket = null;
      deps.setConnected(false);
      scheduleRetry();
    };
  };

  return {
    start() {
      if (!stopped) return;
      stopped = false;
      void connect();
    },
    stop() {
      stopped = true;
      if (retry !== null) clearTimeout(retry);
      retry = null;
      const closing = socket;
      socket = null;
      closing?.close();
      if (closing) deps.setConnected(false);
    },
  };
}

/**
 * A refresh that a burst of triggers cannot multiply: the first trigger runs at once;
 * triggers while it runs collapse into one more run after it, so the last change is
 * always seen and at most two runs are ever queued.
 */
export function createCoalescedRefresh(run: () => Promise<unknown>): { trigger(): void; stop(): void } {
  let running = false;
  let pending = false;
  let stopped = false;
  const go = () => {
    running = true;
    void run()
      .catch(() => undefined)
      .finally(() => {
        running = false;
        if (pending && !stopped) {
          pending = false;
          go();
        }
      });
  };
  return {
    trigger() {
      if (stopped) return;
      if (running) pending = true;
      else go();
    },
    stop() {
      stopped = true;
      pending = false;
    },
  };
}

export interface FrameRefreshDeps {
  /** Reloads the open room's messages; undefined when no room is open with its key. */
  room(): Promise<unknown> | undefined;
  /** Everything else a frame may have changed: the lists, the open room's key sharing. */
  rest(): Promise<unknown>;
  /** Resolves once what the room's load stored has been drawn; without it the rest starts at once. */
  drawn?(): Promise<void>;
}

/**
 * What socket frames start. A frame is not read (any frame may mean anything changed), so
 * each refreshes everything, the open room's messages first: a message is what a person is
 * waiting to see, and the other lists' requests would queue beside it. The rest follows once
 * the room's load has ended and what it stored is drawn (at once with no room open), so every
 * list is still fresh after every frame. Each part coalesces on its own (one run and at most one more), so a frame
 * arriving while the lists load has the room reloaded at once, not after them.
 */
export function createFrameRefresh(deps: FrameRefreshDeps): { trigger(): void; stop(): void } {
  const rest = createCoalescedRefresh(deps.rest);
  // The rest's requests, answers and redraws would take the main thread before the new
  // message shows, so they wait for it to be drawn; the room's part does not wait with them.
  const restAfterDraw = () => {
    if (!deps.drawn) return rest.trigger();
    void deps.drawn().catch(() => undefined).then(rest.trigger);
  };
  const room = createCoalescedRefresh(async () => {
    let load: Promise<unknown> | undefined;
    try {
      load = deps.room();
      await load;
    } finally {
      if (load) restAfterDraw();
      else rest.trigger();
    }
  });
  return {
    trigger: room.trigger,
    stop() {
      room.stop();
      rest.stop();
    },
  };
}

export interface ArrivalReadsDeps {
  /** Marks the open conversation read (and reloads the counters). */
  mark(): Promise<unknown>;
  /** The window is hidden, or something covers the conversation. */
  hidden(): boolean;
  /** Where visibility changes are heard. */
  events: Pick<Document, "addEventListener" | "removeEventListener">;
}

/**
 * Messages that arrive in the open conversation while the window is visible are read
 * as they arrive: each arrival asks for a mark, and a burst of them makes one mark and
 * at most one more. What arrives while the window is hidden stays unread until it
 * shows again.
 */
export function createArrivalReads(deps: ArrivalReadsDeps): Loop & { arrived(): void; shown(): void } {
  let stopped = true;
  let unreadWhileHidden = false;
  const marks = createCoalescedRefresh(deps.mark);
  const onVisibility = () => {
    if (stopped || deps.hidden() || !unreadWhileHidden) return;
    unreadWhileHidden = false;
    marks.trigger();
  };
  return {
    start() {
      if (!stopped) return;
      stopped = false;
      deps.events.addEventListener("visibilitychange", onVisibility);
    },
    stop() {
      stopped = true;
      unreadWhileHidden = false;
      marks.stop();
      deps.events.removeEventListener("visibilitychange", onVisibility);
    },
    arrived() {
      if (stopped) return;
      if (deps.hidden()) unreadWhileHidden = true;
      else marks.trigger();
    },
    /** The conversation shows again (the window, or the lock screen went). */
    shown: onVisibility,
  };
}

/**
 * Resolves once the page has painted what is stored now: after the next frame, or at once
 * while the page is hidden (it draws nothing then). A frame that does not come within
 * `limitMs` (the page hidden meanwhile) does not hold anything back longer.
 */
export function afterNextPaint(limitMs = 100): Promise<void> {
  if (typeof requestAnimationFrame !== "function" || document.visibilityState === "hidden") return Promise.resolve();
  return new Promise((resolve) => {
    const limit = setTimeout(resolve, limitMs);
    // What is stored now is drawn by a render task already queued: the frame is asked for
    // after it, or a frame due first would pass before the store is drawn. A task queued
    // from the frame's callback runs after that frame is painted.
    setTimeout(() =>
      requestAnimationFrame(() =>
        setTimeout(() => {
          clearTimeout(limit);
          resolve();
        }, 0),
      ),
    0);
  });
}

/** The presence sent: "online" reads "idle" while the page is hidden. */
export function effectivePresence(presence: Presence, hidden: boolean): Presence {
  return presence === "online" && hidden ? "idle" : presence;
}

export interface HeartbeatDeps {
  beat(status: Presence): Promise<unknown>;
  presence: Presence;
  hidden(): boolean;
  /** Where visibility changes and window focus are heard. */
  events: { document: Pick<Document, "addEventListener" | "removeEventListener">; window: Pick<Window, "addEventListener" | "removeEventListener"> };
}

export function createHeartbeat(deps: HeartbeatDeps): Loop {
  let stopped = true;
  let timer: ReturnType<typeof setInterval> | null = null;
  const beat = () => {
    if (stopped) return;
    void deps.beat(effectivePresence(deps.presence, deps.hidden())).catch(() => undefined);
  };
  return {
    start() {
      if (!stopped) return;
      stopped = false;
      beat();
      timer = setInterval(beat, HEARTBEAT_MS);
      deps.events.document.addEventListener("visibilitychange", beat);
      deps.events.window.addEventListener("focus", beat);
    },
    stop() {
      stopped = true;
      if (timer !== null) clearInterval(timer);
      timer = null;
      deps.events.document.removeEventListener("visibilitychange", beat);
      deps.events.window.removeEventListener("focus", beat);
    },
  };
}

/** A plain period timer; its first run is one period after start, failures ignored. */
export function createPoll(periodMs: number, tick: () => Promise<unknown>): Loop {
  let stopped = true;
  let timer: ReturnType<typeof setInterval> | null = null;
  return {
    start() {
      if (!stopped) return;
      stopped = false;
      timer = setInterval(() => {
        if (!stopped) void tick().catch(() => undefined);
      }, periodMs);
    },
    stop() {
      stopped = true;
      if (timer !== null) clearInterval(timer);
      timer = null;
    },
  };
}
