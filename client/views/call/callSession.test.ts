import { beforeEach, describe, expect, it, vi } from "vitest";
import { publishDefaultsFor, qualityForTile, qualityForTileCount } from "./callQuality";

const sdk = vi.hoisted(() => {
  const log: string[] = [];
  const handlers = new Map<string, (...args: unknown[]) => void>();
  const control = { supported: true, vp9: true, connect: async () => undefined as void, mic: async () => undefined as void };
  class Room {
    options: unknown;
    remoteParticipants = new Map();
    localParticipant = {
      setMicrophoneEnabled: async (on: boolean) => {
        log.push(`mic:${on}`);
        await control.mic();
      },
      setCameraEnabled: async (on: boolean) => log.push(`camera:${on}`),
      setScreenShareEnabled: async (on: boolean) => log.push(`screen:${on}`),
      getTrackPublication: () => undefined,
    };
    constructor(options: unknown) {
      this.options = options;
      log.push("room");
    }
    on(event: string, handler: (...args: unknown[]) => void) {
      handlers.set(event, handler);
      return this;
    }
    async setE2EEEnabled(on: boolean) {
      log.push(`e2ee:${on}`);
    }
    async connect(url: string, token: string) {
      log.push(`connect:${url}:${token}`);
      await control.connect();
    }
    async disconnect() {
      log.push("disconnect");
    }
    async startAudio() {
      log.push("audio");
    }
  }
  class ExternalE2EEKeyProvider {
    async setKey(key: ArrayBuffer) {
      log.push(`key:${[...new Uint8Array(key)].slice(0, 3).join(",")}`);
    }
  }
  return { log, handlers, control, Room, ExternalE2EEKeyProvider };
});

vi.mock("livekit-client", () => ({
  Room: sdk.Room,
  ExternalE2EEKeyProvider: sdk.ExternalE2EEKeyProvider,
  RoomEvent: {
    ParticipantConnected: "pc",
    ParticipantDisconnected: "pd",
    TrackSubscribed: "ts",
    TrackUnsubscribed: "tu",
    Disconnected: "dc",
  },
  Track: { Kind: { Video: "video", Audio: "audio" }, Source: { Camera: "camera" } },
  VideoQuality: { LOW: 0, MEDIUM: 1, HIGH: 2 },
  isE2EESupported: () => sdk.control.supported,
  supportsVP9: () => sdk.control.vp9,
}));
vi.mock("./e2eeWorker", () => ({ createE2EEWorker: () => ({ terminate() {} }) }));

const { CALL_TEXTS, CallSession } = await import("./callSession");
const { ApiError } = await import("../../engine/api");

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function start(api: { createCall: () => Promise<unknown>; leaveCall: (t: string, id: string) => Promise<void> }) {
  const events = { status: vi.fn(), error: vi.fn(), participants: vi.fn(), microphone: vi.fn(), videoAdded: vi.fn(), videoRemoved: vi.fn() };
  const key = Uint8Array.from({ length: 32 }, (_, i) => i + 7);
  const call = new CallSession("tok", "room-1", key, events, () => null, api as never);
  key.fill(0);
  return { call, events };
}

const connectInfo = { call: { id: "call-9" }, e2eeRequired: true, sfuUrl: "wss://media.test", sfuToken: "sfu-token" };

beforeEach(() => {
  // The SDK's VP9 test runs only where the page has WebRTC at all.
  vi.stubGlobal("RTCRtpSender", class {});
  sdk.log.length = 0;
  sdk.control.supported = true;
  sdk.control.vp9 = true;
  sdk.control.connect = async () => undefined;
  sdk.control.mic = async () => undefined;
});

describe("quality and publish rules", () => {
  it.each([
    [1, "high"],
    [4, "high"],
    [5, "medium"],
    [8, "medium"],
    [9, "low"],
  ] as const)("%d tiles: %s", (tiles, want) => expect(qualityForTileCount(tiles)).toBe(want));

  it.each([
    ["a", null, 4, "high"],
    ["a", null, 5, "medium"],
    ["a", "a", 9, "high"],
    ["b", "a", 2, "low"],
  ] as const)("tile %s with focus %s of %d: %s", (sid, focused, tiles, want) => expect(qualityForTile(sid, focused, tiles)).toBe(want));

  it("VP9 publishes three layers with an H.264 backup; otherwise H.264 alone", () => {
    expect(publishDefaultsFor(true)).toEqual({ videoCodec: "vp9", scalabilityMode: "L3T3_KEY", backupCodec: { codec: "h264" } });
    expect(publishDefaultsFor(false)).toEqual({ videoCodec: "h264" });
  });
});

describe("join order", () => {
  it("support, call, requirement, key (a copy taken at creation), connect, audio, microphone", async () => {
    const leaveCall = vi.fn(async () => undefined);
    const { call, events } = start({ createCall: async () => connectInfo, leaveCall });
    await call.join();
    expect(sdk.log).toEqual(["room", "key:7,8,9", "e2ee:true", "connect:wss://media.test:sfu-token", "audio", "mic:true"]);
    expect(events.status).toHaveBeenLastCalledWith("End-to-end encrypted · VP9");
    expect(events.error).not.toHaveBeenCalled();
    call.close();
    call.close();
    expect(leaveCall).toHaveBeenCalledTimes(1);
    expect(leaveCall).toHaveBeenCalledWith("tok", "call-9");
  });

  it.each([
    ["no encoded-frame support", { supported: false }, CALL_TEXTS.unsupported, 0],
    ["E2EE not required", { info: { ...connectInfo, e2eeRequired: false } }, CALL_TEXTS.notRequired, 1],
    // The media library's own words mean nothing to a person: the failure is said plainly.
    ["connect refused", { connectError: new Error("could not establish signal connection: Websocket error") }, CALL_TEXTS.joinFailed, 1],
    ["a failure without message", { connectError: new Error("") }, CALL_TEXTS.joinFailed, 1],
    ["the service refuses the call", { createError: new ApiError("Calls are not available in this room", 403, "forbidden") }, "Calls are not available in this room", 0],
  ])("%s: the error text, Call unavailable, and one leave when a call was created", async (_name, setup, text, leaves) => {
    const options = setup as { supported?: boolean; info?: typeof connectInfo; connectError?: Error; createError?: Error };
    if (options.supported === false) sdk.control.supported = false;
    if (options.connectError) {
      const failure = options.connectError;
      sdk.control.connect = async () => {
        throw failure;
      };
    }
    const createCall = vi.fn(async () => {
      if (options.createError) throw options.createError;
      return options.info ?? connectInfo;
    });
    const leaveCall = vi.fn(async () => undefined);
    const { call, events } = start({ createCall, leaveCall });
    await call.join();
    expect(events.error).toHaveBeenCalledWith(text);
    expect(events.status).toHaveBeenLastCalledWith(CALL_TEXTS.unavailable);
    expect(createCall).toHaveBeenCalledTimes(options.supported === false ? 0 : 1);
    expect(sdk.log.some((entry) => entry.startsWith("connect"))).toBe(options.connectError !== undefined);
    call.close();
    expect(leaveCall).toHaveBeenCalledTimes(leaves);
  });

  it("a refused microphone keeps the call joined with the microphone off", async () => {
    sdk.control.mic = async () => {
      throw new Error("");
    };
    const { call, events } = start({ createCall: async () => connectInfo, leaveCall: vi.fn(async () => undefined) });
    await call.join();
    expect(events.microphone).toHaveBeenCalledWith(false);
    expect(events.error).toHaveBeenCalledWith(CALL_TEXTS.microphoneDenied);
    expect(events.status).toHaveBeenLastCalledWith("End-to-end encrypted · VP9");
  });

  it("hanging up during the service request leaves the call it created, once, and connects nothing", async () => {
    const answer = deferred<typeof connectInfo>();
    const leaveCall = vi.fn(async () => undefined);
    const { call, events } = start({ createCall: () => answer.promise, leaveCall });
    const joining = call.join();
    call.close();
    expect(leaveCall).not.toHaveBeenCalled();
    answer.resolve(connectInfo);
    await joining;
    expect(leaveCall).toHaveBeenCalledTimes(1);
    expect(sdk.log.some((entry) => entry.startsWith("connect"))).toBe(false);
    expect(events.error).not.toHaveBeenCalled();
  });

  it("hanging up during the media connection disconnects and posts one leave", async () => {
    const connected = deferred<void>();
    sdk.control.connect = () => connected.promise;
    const leaveCall = vi.fn(async () => undefined);
    const { call, events } = start({ createCall: async () => connectInfo, leaveCall });
    const joining = call.join();
    await vi.waitFor(() => expect(sdk.log.some((entry) => entry.startsWith("connect"))).toBe(true));
    call.close();
    connected.resolve();
    await joining;
    expect(leaveCall).toHaveBeenCalledTimes(1);
    expect(sdk.log.filter((entry) => entry === "disconnect").length).toBeGreaterThanOrEqual(1);
    expect(sdk.log).not.toContain("mic:true");
    expect(events.status).not.toHaveBeenCalledWith(expect.stringContaining("End-to-end encrypted"));
  });

  it("without VP9 the status names H264; a server-side disconnect reads Call ended", async () => {
    sdk.control.vp9 = false;
    const { call, events } = start({ createCall: async () => connectInfo, leaveCall: vi.fn(async () => undefined) });
    await call.join();
    expect(events.status).toHaveBeenLastCalledWith("End-to-end encrypted · H264");
    sdk.handlers.get("dc")?.();
    expect(events.status).toHaveBeenLastCalledWith(CALL_TEXTS.ended);
  });
});
