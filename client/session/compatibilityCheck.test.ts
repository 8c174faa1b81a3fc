// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CLIENT_UPGRADE_REQUIRED_EVENT } from "../engine/api";
import {
  CHECK_PERIOD_MS,
  COMPATIBLE_DEFAULTS,
  CompatibilityMonitor,
  gatePage,
  HEALTH_FAILED_MESSAGE,
  runCheckCycle,
  UNREADABLE_COMPATIBILITY_MESSAGE,
  type CheckOutcome,
  type GateState,
} from "./compatibilityCheck";
import { compatibility, COMPATIBILITY_PATH, fakeService, type ScriptedAnswer } from "./testing/fakeService";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const signal = () => new AbortController().signal;

describe("one check cycle", () => {
  const cases: Array<{ name: string; health: ScriptedAnswer; compat: ScriptedAnswer; want: CheckOutcome; asked: string[] }> = [
    {
      name: "healthy and compatible",
      health: { status: 200 },
      compat: compatibility(true, false),
      want: { serverOnline: true, gate: { state: "compatibility", value: compatibility(true, false).body } },
      asked: ["/health", COMPATIBILITY_PATH],
    },
    {
      name: "no compatibility endpoint: compatible defaults",
      health: { status: 204 },
      compat: { status: 404, body: { message: "Not found" } },
      want: { serverOnline: true, gate: { state: "compatibility", value: COMPATIBLE_DEFAULTS } },
      asked: ["/health", COMPATIBILITY_PATH],
    },
    {
      name: "unhealthy: the compatibility question is not asked",
      health: { status: 503 },
      compat: compatibility(true, false),
      want: { serverOnline: false, gate: { state: "unavailable", message: HEALTH_FAILED_MESSAGE } },
      asked: ["/health"],
    },
    {
      name: "health unreachable: the platform's text",
      health: { network: true },
      compat: compatibility(true, false),
      want: { serverOnline: false, gate: { state: "unavailable", message: "Failed to fetch" } },
      asked: ["/health"],
    },
    {
      name: "compatibility unreachable: the platform's text",
      health: { status: 200 },
      compat: { network: true },
      want: { serverOnline: false, gate: { state: "unavailable", message: "Failed to fetch" } },
      asked: ["/health", COMPATIBILITY_PATH],
    },
    {
      name: "compatibility refused with the service's message: offline although healthy",
      health: { status: 200 },
      compat: { status: 500, body: { message: "Compatibility store unavailable", code: "internal" } },
      want: { serverOnline: false, gate: { state: "unavailable", message: "Compatibility store unavailable" } },
      asked: ["/health", COMPATIBILITY_PATH],
    },
    {
      name: "compatibility refused without a message",
      health: { status: 200 },
      compat: { status: 502 },
      want: { serverOnline: false, gate: { state: "unavailable", message: "Request failed (502)" } },
      asked: ["/health", COMPATIBILITY_PATH],
    },
    {
      name: "an answer without its decisive fields never lets the client through",
      health: { status: 200 },
      compat: { status: 200, body: { protocolEpoch: 2, compatible: "yes" } },
      want: { serverOnline: false, gate: { state: "unavailable", message: UNREADABLE_COMPATIBILITY_MESSAGE } },
      asked: ["/health", COMPATIBILITY_PATH],
    },
  ];

  it.each(cases)("$name", async ({ health, compat, want, asked }) => {
    const service = fakeService(health, compat);
    vi.stubGlobal("fetch", service.fetch);
    expect(await runCheckCycle(signal())).toEqual(want);
    expect(service.paths()).toEqual(asked);
  });

  it("asks /health plainly and the compatibility question with the protocol headers and no token", async () => {
    const service = fakeService({ status: 200 }, compatibility(true, false));
    vi.stubGlobal("fetch", service.fetch);
    await runCheckCycle(signal());
    const [health, compat] = service.requests;
    expect(health!.url).toBe("https://api.moxary.test/health");
    expect(health!.headers).toEqual({});
    expect(compat!.headers).toMatchObject({ "x-moxary-protocol-epoch": "2", "x-moxary-client-version": "0.1.0" });
    expect(compat!.headers).not.toHaveProperty("authorization");
  });

  it("a health answer that does not come within one period is a failed check", async () => {
    vi.useFakeTimers();
    const service = fakeService({ held: true }, compatibility(true, false));
    vi.stubGlobal("fetch", service.fetch);
    let outcome: CheckOutcome | undefined;
    void runCheckCycle(signal()).then((o) => (outcome = o));
    await vi.advanceTimersByTimeAsync(CHECK_PERIOD_MS - 1);
    expect(outcome).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toEqual({ serverOnline: false, gate: { state: "unavailable", message: HEALTH_FAILED_MESSAGE } });
  });

  it("a compatibility answer that does not come within one period is a failed check", async () => {
    vi.useFakeTimers();
    const service = fakeService({ status: 200 }, { held: true });
    vi.stubGlobal("fetch", service.fetch);
    let outcome: CheckOutcome | undefined;
    void runCheckCycle(signal()).then((o) => (outcome = o));
    await vi.advanceTimersByTimeAsync(CHECK_PERIOD_MS - 1);
    expect(outcome).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toEqual({
      serverOnline: false,
      gate: { state: "unavailable", message: "The service did not answer within 10 seconds. Try again." },
    });
  });

  it("a build that names no service asks nothing and says so", async () => {
    vi.stubEnv("VITE_API_BASE_URL", undefined);
    vi.resetModules();
    const check = await import("./compatibilityCheck");
    const { SERVICE_NOT_CONFIGURED_MESSAGE } = await import("../engine/config");
    const service = fakeService({ status: 200 }, compatibility(true, false));
    vi.stubGlobal("fetch", service.fetch);
    expect(await check.runCheckCycle(signal())).toEqual({
      serverOnline: false,
      gate: { state: "unavailable", message: SERVICE_NOT_CONFIGURED_MESSAGE },
    });
    expect(service.requests).toEqual([]);
    vi.unstubAllEnvs();
  });
});

describe("which page the gate shows", () => {
  const value = (compatible: boolean, resetRequired: boolean) => compatibility(compatible, resetRequired).body;
  const cases: Array<[string, GateState, boolean, string]> = [
    ["checking", { state: "checking" }, false, "status"],
    ["unavailable", { state: "unavailable", message: "x" }, true, "status"],
    ["incompatible, even with a reset demanded and accepted", { state: "compatibility", value: value(false, true) }, true, "update"],
    ["reset demanded, not yet done", { state: "compatibility", value: value(true, true) }, false, "reset"],
    ["reset demanded and done", { state: "compatibility", value: value(true, true) }, true, "app"],
    ["compatible", { state: "compatibility", value: value(true, false) }, false, "app"],
  ];
  it.each(cases)("%s", (_name, gate, accepted, page) => {
    expect(gatePage(gate, accepted).page).toBe(page);
  });
});

describe("the check schedule", () => {
  beforeEach(() => vi.useFakeTimers());

  function monitorOn(service: ReturnType<typeof fakeService>) {
    vi.stubGlobal("fetch", service.fetch);
    const outcomes: CheckOutcome[] = [];
    const monitor = new CompatibilityMonitor({ onOutcome: (o) => outcomes.push(o) });
    return { monitor, outcomes };
  }

  it("checks at once and then every 10 s, each cycle asking both questions", async () => {
    const service = fakeService({ status: 200 }, compatibility(true, false));
    const { monitor, outcomes } = monitorOn(service);
    monitor.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(service.paths()).toEqual(["/health", COMPATIBILITY_PATH]);
    expect(outcomes).toHaveLength(1);

    await vi.advanceTimersByTimeAsync(CHECK_PERIOD_MS - 1);
    expect(service.requests).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(service.paths().slice(2)).toEqual(["/health", COMPATIBILITY_PATH]);
    await vi.advanceTimersByTimeAsync(3 * CHECK_PERIOD_MS);
    expect(service.paths().filter((p) => p === "/health")).toHaveLength(5);
    expect(outcomes).toHaveLength(5);

    monitor.stop();
    await vi.advanceTimersByTimeAsync(5 * CHECK_PERIOD_MS);
    expect(service.paths().filter((p) => p === "/health")).toHaveLength(5);
  });

  it("never starts a cycle while one is in flight, and the slow answer then counts", async () => {
    // Each request has one period to answer: health answers after 5 s, so the
    // compatibility question is still within its time at the 10 s tick.
    const service = fakeService({ held: true }, { held: true });
    const { monitor, outcomes } = monitorOn(service);
    monitor.start();
    await vi.advanceTimersByTimeAsync(5_000);
    service.release({ status: 200 });
    service.health = { status: 200 };
    await vi.advanceTimersByTimeAsync(CHECK_PERIOD_MS - 3_000);
    // The tick at 10 s found the first cycle still waiting.
    expect(service.paths()).toEqual(["/health", COMPATIBILITY_PATH]);
    service.release(compatibility(false, false));
    await vi.advanceTimersByTimeAsync(0);
    expect(outcomes.map((o) => gatePage(o.gate, false).page)).toEqual(["update"]);
    service.compatibility = compatibility(true, false);
    await vi.advanceTimersByTimeAsync(CHECK_PERIOD_MS);
    expect(outcomes.map((o) => gatePage(o.gate, false).page)).toEqual(["update", "app"]);
    monitor.stop();
  });

  it("a slow answer of an older check never overrides the re-check that replaced it", async () => {
    const service = fakeService({ status: 200 }, { held: true });
    const { monitor, outcomes } = monitorOn(service);
    monitor.start();
    await vi.advanceTimersByTimeAsync(0);
    // A request elsewhere was answered 426 while the cycle's question is pending.
    monitor.recheckAfterUpgradeRequired();
    expect(outcomes).toEqual([{ gate: { state: "checking" } }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(service.paths()).toEqual(["/health", COMPATIBILITY_PATH, COMPATIBILITY_PATH]);
    // The older request was cancelled, so it can no longer be answered…
    expect(service.requests[1]!.signal!.aborted).toBe(true);
    // …and the newer one decides.
    service.release(compatibility(true, true));
    await vi.advanceTimersByTimeAsync(0);
    expect(outcomes).toEqual([
      { gate: { state: "checking" } },
      { gate: { state: "compatibility", value: compatibility(true, true).body } },
    ]);
    monitor.stop();
  });

  it("the same holds with a check function that ignores cancellation", async () => {
    const answers: Array<(o: CheckOutcome) => void> = [];
    const check = () => new Promise<CheckOutcome>((resolve) => answers.push(resolve));
    const outcomes: CheckOutcome[] = [];
    const monitor = new CompatibilityMonitor({ onOutcome: (o) => outcomes.push(o), runCycle: check, runRecheck: check });
    monitor.start();
    monitor.recheckAfterUpgradeRequired();
    const newer: CheckOutcome = { gate: { state: "unavailable", message: "newer" } };
    answers[1]!(newer);
    await vi.advanceTimersByTimeAsync(0);
    answers[0]!({ serverOnline: true, gate: { state: "compatibility", value: COMPATIBLE_DEFAULTS } });
    await vi.advanceTimersByTimeAsync(0);
    expect(outcomes).toEqual([{ gate: { state: "checking" } }, newer]);
    monitor.stop();
  });

  it("a re-check answered 426 does not start another one", async () => {
    const service = fakeService({ status: 200 }, { status: 426, body: { message: "Upgrade this client" } });
    const { monitor, outcomes } = monitorOn(service);
    // Should the re-checks chain, stop answering after a few so the test fails instead of spinning.
    vi.stubGlobal("fetch", (input: RequestInfo | URL, init?: RequestInit) => {
      if (service.requests.length >= 6) service.compatibility = { held: true };
      return service.fetch(input, init);
    });
    window.addEventListener(CLIENT_UPGRADE_REQUIRED_EVENT, () => monitor.recheckAfterUpgradeRequired());
    monitor.start();
    await vi.advanceTimersByTimeAsync(1000);
    // The cycle's 426 raised one re-check; the re-check's own 426 joined it.
    expect(service.paths()).toEqual(["/health", COMPATIBILITY_PATH, COMPATIBILITY_PATH]);
    expect(outcomes.at(-1)).toEqual({ gate: { state: "unavailable", message: "Upgrade this client" } });
    monitor.stop();
  });

  it("after stop, answers still in flight are dropped", async () => {
    const service = fakeService({ held: true }, compatibility(true, false));
    const { monitor, outcomes } = monitorOn(service);
    monitor.start();
    await vi.advanceTimersByTimeAsync(0);
    monitor.stop();
    expect(service.requests[0]!.signal!.aborted).toBe(true);
    monitor.recheckAfterUpgradeRequired();
    await vi.advanceTimersByTimeAsync(3 * CHECK_PERIOD_MS);
    expect(outcomes).toEqual([]);
    expect(service.requests).toHaveLength(1);
  });
});
