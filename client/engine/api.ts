// The client's only road to the service's HTTP API. Stateless: the caller hands
// in the session token on every call; nothing is cached or retried here.

import { CLIENT_VERSION, PROTOCOL_EPOCH, serviceUrl } from "./config";

export const PROTOCOL_HEADERS: Readonly<Record<string, string>> = Object.freeze({
  "X-Moxary-Protocol-Epoch": String(PROTOCOL_EPOCH),
  "X-Moxary-Client-Version": CLIENT_VERSION,
});

/**
 * Upper bound on one request's answer, its body included. A service that stops
 * answering must end in a failure the user sees, never in a screen that spins
 * forever; 30 s leaves room for the slowest legitimate answers (admission
 * evidence, registration) on a poor connection.
 */
export const REQUEST_TIMEOUT_MS = 30_000;

/**
 * The slowest upload the deadline allows for (256 kbit/s). Sending the request
 * body gets its own share of time on top of the answer's: a message with a
 * large attachment must not time out while it is still being sent, because it
 * may then reach the service and a retry would post it twice.
 */
export const MIN_UPLOAD_BYTES_PER_SECOND = 32_000;

export const UNAUTHORIZED_EVENT = "moxary:unauthorized";
/**
 * What "moxary:unauthorized" carries: a tag naming the bearer token the service refused (null
 * for a request without one). A window event can be read by any listener on the page, so it
 * carries this tag and never the token itself.
 */
export interface UnauthorizedDetail {
  tokenTag: number | null;
}

const tokenTags = new Map<string, number>();

/** A number that names one bearer token for this page's life and reveals nothing of it. */
export function tokenTag(token: string): number {
  let tag = tokenTags.get(token);
  if (tag === undefined) {
    tag = tokenTags.size + 1;
    tokenTags.set(token, tag);
  }
  return tag;
}
export const CLIENT_UPGRADE_REQUIRED_EVENT = "moxary:client-upgrade-required";

/** Status given to a request that timed out before an HTTP answer came. */
export const NO_STATUS = 0;
export const TIMEOUT_CODE = "timeout";
export const DEFAULT_ERROR_CODE = "request_failed";

const timeoutMessage = (budgetMs: number) =>
  `The service did not answer within ${Math.ceil(budgetMs / 1000)} seconds. Try again.`;

export class ApiError extends Error {
  override readonly name = "ApiError";
  readonly status: number;
  readonly code: string;

  constructor(message: string, status: number, code: string = DEFAULT_ERROR_CODE, options?: { cause?: unknown }) {
    super(message, options);
    this.status = status;
    this.code = code;
  }
}

export type HttpMethod = "GET" | "POST" | "PUT" | "PATCH" | "DELETE";

export interface ApiRequestInit {
  method?: HttpMethod;
  /** A JSON text made by the caller, sent unchanged. */
  body?: string;
  headers?: Record<string, string>;
  /** Lets the caller cancel; its abort reason is rethrown unchanged. */
  signal?: AbortSignal;
  /** The answer's share of the deadline; the body's upload time is added to it. */
  timeoutMs?: number;
}

/**
 * Sends one API request and answers the parsed JSON, or undefined for 204.
 * Headers are composed so that a later entry replaces an earlier one:
 * content type, protocol headers, bearer token (only for a non-empty token),
 * then the caller's own.
 */
export async function apiRequest(path: string, request: ApiRequestInit = {}, token?: string): Promise<unknown> {
  const text = await apiRequestText(path, request, token);
  return text === undefined ? undefined : (JSON.parse(text) as unknown);
}

/**
 * `apiRequest`'s answer as the service sent it, unparsed (undefined for 204): for a caller
 * that compares an answer with the last one before reading it.
 */
export async function apiRequestText(path: string, request: ApiRequestInit = {}, token?: string): Promise<string | undefined> {
  // `Headers.set` matches names case-insensitively, so a caller's "content-type"
  // replaces ours instead of being joined to it.
  const headers = new Headers({ "Content-Type": "application/json", ...PROTOCOL_HEADERS });
  if (token) headers.set("Authorization", `Bearer ${token}`);
  for (const [name, value] of Object.entries(request.headers ?? {})) headers.set(name, value);

  const init: RequestInit = { method: request.method ?? "GET", headers };
  if (request.body !== undefined) init.body = request.body;

  return exchange(path, init, request, async (response) => {
    if (!response.ok) {
      const details = errorDetails(await response.text());
      // Raised before the throw so the session and the start-up gate react
      // before the failing screen shows its error. The refused token's tag rides along: a
      // late refusal of an ended session's token must not end the next one.
      if (response.status === 401) {
        const detail: UnauthorizedDetail = { tokenTag: token ? tokenTag(token) : null };
        dispatchWindowEvent(new CustomEvent<UnauthorizedDetail>(UNAUTHORIZED_EVENT, { detail }));
      }
      if (response.status === 426) {
        dispatchWindowEvent(new CustomEvent(CLIENT_UPGRADE_REQUIRED_EVENT, { detail: details }));
      }
      throw new ApiError(
        nonEmptyText(details.message) ?? `Request failed (${response.status})`,
        response.status,
        nonEmptyText(details.code) ?? DEFAULT_ERROR_CODE,
      );
    }
    if (response.status === 204) return undefined;
    return response.text();
  });
}

/**
 * Reads one of the public transparency documents. Carries the protocol headers
 * only: no content type and no token, and no window event for any status.
 */
export async function fetchTransparency(path: string, request: Pick<ApiRequestInit, "signal" | "timeoutMs"> = {}): Promise<unknown> {
  const init: RequestInit = { method: "GET", headers: { ...PROTOCOL_HEADERS } };
  return exchange(path, init, request, async (response) => {
    if (!response.ok) {
      throw new ApiError(`Transparency service failed (${response.status})`, response.status, DEFAULT_ERROR_CODE);
    }
    return JSON.parse(await response.text()) as unknown;
  });
}

/** Path of the consistency proof from a pinned tree size to the latest checkpoint. */
export function transparencyConsistencyPath(firstSize: number): string {
  return `/api/v1/transparency/consistency?firstSize=${decimalTreeSize(firstSize)}`;
}

/** The socket address for a ticket from `websocketTicket`; "https" becomes "wss". */
export function websocketUrl(ticket: string): string {
  const query = new URLSearchParams([
    ["ticket", ticket],
    ["protocolEpoch", String(PROTOCOL_EPOCH)],
    ["clientVersion", CLIENT_VERSION],
  ]);
  return `${serviceUrl("/api/v1/ws").replace(/^http/, "ws")}?${query.toString()}`;
}

/**
 * Tree sizes go into query strings; only a non-negative whole number may, so a
 * stray NaN or text can never reshape the request.
 */
export function decimalTreeSize(size: number): string {
  if (!Number.isSafeInteger(size) || size < 0) {
    throw new RangeError(`A tree size must be a whole number of at least 0, not ${String(size)}`);
  }
  return String(size);
}

/**
 * The deadline of one request: the answer's share, plus the time the body takes
 * to send at `MIN_UPLOAD_BYTES_PER_SECOND`.
 */
export function requestBudgetMs(body: string | undefined, timeoutMs: number = REQUEST_TIMEOUT_MS): number {
  return timeoutMs + Math.ceil((utf8Length(body ?? "") * 1000) / MIN_UPLOAD_BYTES_PER_SECOND);
}

/**
 * Runs fetch and the answer's handling under one deadline, so a service that
 * sends headers and then stalls the body is cut off too; running out of time
 * is an ApiError "timeout". A cancellation by the caller passes through as the
 * caller's own reason, and every other failure (the platform's when the request
 * cannot be sent, the parser's for an answer that is not JSON) unchanged.
 */
async function exchange<T>(
  path: string,
  init: RequestInit,
  request: Pick<ApiRequestInit, "signal" | "timeoutMs">,
  handle: (response: Response) => Promise<T>,
): Promise<T> {
  const callerSignal = request.signal;
  callerSignal?.throwIfAborted();
  const url = serviceUrl(path);

  const controller = new AbortController();
  let timedOut = false;
  const budget = requestBudgetMs(typeof init.body === "string" ? init.body : undefined, request.timeoutMs);
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, budget);
  const forwardAbort = () => controller.abort(callerSignal?.reason);
  callerSignal?.addEventListener("abort", forwardAbort, { once: true });

  try {
    const response = await fetch(url, { ...init, signal: controller.signal });
    return await handle(response);
  } catch (error) {
    if (error instanceof ApiError) throw error;
    if (timedOut) throw new ApiError(timeoutMessage(budget), NO_STATUS, TIMEOUT_CODE, { cause: error });
    if (callerSignal?.aborted) throw callerSignal.reason;
    throw error;
  } finally {
    clearTimeout(timer);
    callerSignal?.removeEventListener("abort", forwardAbort);
  }
}

/** Bytes of the UTF-8 form of a text, without building it (bodies may be megabytes). */
function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    // Each half of a surrogate pair counts 2: the pair is 4 bytes.
    bytes += unit < 0x80 ? 1 : unit < 0x800 || (unit >= 0xd800 && unit <= 0xdfff) ? 2 : 3;
  }
  return bytes;
}

/** Error bodies that are empty, not JSON or not a record count as an empty record. */
function errorDetails(text: string): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(text);
    if (value !== null && typeof value === "object" && !Array.isArray(value)) return value as Record<string, unknown>;
  } catch {
    // fall through to the empty record
  }
  return {};
}

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

function dispatchWindowEvent(event: Event): void {
  if (typeof window !== "undefined") window.dispatchEvent(event);
}
