// The start-up gate's questions to the service: is it healthy, and may this
// client connect? Plain logic, no React: the gate component renders what the
// monitor below reports.

import { ApiError } from "../engine/api";
import { apiClient } from "../engine/apiClient";
import type { ClientCompatibility } from "../engine/apiTypes";
import { CLIENT_VERSION, PROTOCOL_EPOCH, serviceUrl } from "../engine/config";
import { errorMessage } from "./errorMessage";

export type { ClientCompatibility };

export type GateState =
  | { state: "checking" }
  | { state: "unavailable"; message: string }
  | { state: "compatibility"; value: ClientCompatibility };

export const CHECKING: GateState = Object.freeze({ state: "checking" });

export const CHECK_PERIOD_MS = 10_000;
/**
 * A health or compatibility answer slower than one period counts as a failed
 * check, so a service that hangs is reported within one period instead of
 * holding the gate open.
 */
export const HEALTH_TIMEOUT_MS = CHECK_PERIOD_MS;

export const HEALTH_FAILED_MESSAGE = "The server health check did not succeed.";
export const UNREADABLE_COMPATIBILITY_MESSAGE = "The server's compatibility answer could not be read.";

/** What a service without the compatibility endpoint is taken to say. */
export const COMPATIBLE_DEFAULTS: Readonly<ClientCompatibility> = Object.freeze({
  protocolEpoch: PROTOCOL_EPOCH,
  minimumClientVersion: CLIENT_VERSION,
  serverVersion: "unknown",
  compatible: true,
  resetRequired: false,
});

export type GatePage =
  | { page: "status"; state: Exclude<GateState, { state: "compatibility" }> }
  | { page: "update" | "reset"; value: ClientCompatibility }
  | { page: "app" };

/** Which page the gate shows, with what that page needs. */
export function gatePage(gate: GateState, cutoverAccepted: boolean): GatePage {
  if (gate.state !== "compatibility") return { page: "status", state: gate };
  if (!gate.value.compatible) return { page: "update", value: gate.value };
  if (gate.value.resetRequired && !cutoverAccepted) return { page: "reset", value: gate.value };
  return { page: "app" };
}

export interface CheckOutcome {
  gate: GateState;
  /** Absent when the check does not decide it (the upgrade re-check). */
  serverOnline?: boolean;
}

/**
 * One full check: "/health", then the compatibility request. Never rejects;
 * every failure becomes an "unavailable" outcome.
 */
export async function runCheckCycle(signal: AbortSignal): Promise<CheckOutcome> {
  try {
    if (!(await serviceIsHealthy(signal))) {
      return { serverOnline: false, gate: { state: "unavailable", message: HEALTH_FAILED_MESSAGE } };
    }
    const gate = await compatibilityState(signal);
    return { serverOnline: gate.state === "compatibility", gate };
  } catch (error) {
    return { serverOnline: false, gate: { state: "unavailable", message: errorMessage(error) } };
  }
}

/** The compatibility request alone, as asked again after a 426 answer. Never rejects. */
export async function runCompatibilityCheck(signal: AbortSignal): Promise<CheckOutcome> {
  return { gate: await compatibilityState(signal) };
}

// A plain GET without the protocol headers or a token. Only the status counts;
// a timed-out answer is a failed check, any other failure to get an answer
// is passed on with the platform's text.
async function serviceIsHealthy(signal: AbortSignal): Promise<boolean> {
  const deadline = new AbortController();
  const timer = setTimeout(() => deadline.abort(), HEALTH_TIMEOUT_MS);
  const forward = () => deadline.abort(signal.reason);
  signal.addEventListener("abort", forward, { once: true });
  try {
    const response = await fetch(serviceUrl("/health"), { method: "GET", signal: deadline.signal });
    // The body is never read; release the connection.
    void response.body?.cancel().catch(() => undefined);
    return response.ok;
  } catch (error) {
    if (deadline.signal.aborted && !signal.aborted) return false;
    throw error;
  } finally {
    clearTimeout(timer);
    signal.removeEventListener("abort", forward);
  }
}

async function compatibilityState(signal: AbortSignal): Promise<GateState> {
  try {
    const answer: unknown = await apiClient.clientCompatibility({ signal, timeoutMs: HEALTH_TIMEOUT_MS });
    if (!isClientCompatibility(answer)) return { state: "unavailable", message: UNREADABLE_COMPATIBILITY_MESSAGE };
    return { state: "compatibility", value: answer };
  } catch (error) {
    if (error instanceof ApiError && error.status === 404) return { state: "compatibility", value: COMPATIBLE_DEFAULTS };
    return { state: "unavailable", message: errorMessage(error) };
  }
}

// The gate fails closed: an answer without its decisive fields never lets the
// client through.
function isClientCompatibility(value: unknown): value is ClientCompatibility {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return (
    typeof v.compatible === "boolean" &&
    typeof v.resetRequired === "boolean" &&
    typeof v.protocolEpoch === "number" &&
    typeof v.minimumClientVersion === "string" &&
    typeof v.serverVersion === "string"
  );
}

export interface CompatibilityMonitorOptions {
  /** Receives each check's outcome, and "checking" when an upgrade re-check starts. */
  onOutcome(outcome: CheckOutcome): void;
  periodMs?: number;
  runCycle?: (signal: AbortSignal) => Promise<CheckOutcome>;
  runRecheck?: (signal: AbortSignal) => Promise<CheckOutcome>;
}

/**
 * Runs the checks one at a time, so an older answer can never land after a
 * newer one. A period tick that finds a check still in flight is skipped (each
 * request has its own deadline, so the wait is bounded). An upgrade-required
 * re-check is urgent: it cancels the check in flight and replaces it, and
 * further upgrade events while it runs join it instead of starting another
 * (the re-check's own 426 raises the event again and must not loop).
 */
export class CompatibilityMonitor {
  private readonly options: CompatibilityMonitorOptions;
  private timer: ReturnType<typeof setInterval> | undefined;
  private inFlight: { controller: AbortController; urgent: boolean } | undefined;
  private stopped = false;

  constructor(options: CompatibilityMonitorOptions) {
    this.options = options;
  }

  /** Runs one check now and then one every period. */
  start(): void {
    if (this.stopped || this.timer !== undefined) return;
    this.timer = setInterval(() => this.tick(), this.options.periodMs ?? CHECK_PERIOD_MS);
    this.tick();
  }

  /** After a 426 from any request: show "checking" and ask the compatibility question at once. */
  recheckAfterUpgradeRequired(): void {
    if (this.stopped || this.inFlight?.urgent) return;
    this.options.onOutcome({ gate: CHECKING });
    this.begin(true, this.options.runRecheck ?? runCompatibilityCheck);
  }

  /** Stops the timer; checks still in flight are cancelled and their results dropped. */
  stop(): void {
    this.stopped = true;
    clearInterval(this.timer);
    this.inFlight?.controller.abort();
    this.inFlight = undefined;
  }

  private tick(): void {
    if (this.stopped || this.inFlight) return;
    this.begin(false, this.options.runCycle ?? runCheckCycle);
  }

  private begin(urgent: boolean, check: (signal: AbortSignal) => Promise<CheckOutcome>): void {
    this.inFlight?.controller.abort();
    const current = { controller: new AbortController(), urgent };
    this.inFlight = current;
    const settle = (outcome: CheckOutcome | undefined) => {
      // Only the newest check may report, and nothing after stop.
      if (this.inFlight !== current) return;
      this.inFlight = undefined;
      if (outcome) this.options.onOutcome(outcome);
    };
    check(current.controller.signal).then(settle, () => settle(undefined));
  }
}
