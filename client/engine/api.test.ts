// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  ApiError,
  apiRequest,
  CLIENT_UPGRADE_REQUIRED_EVENT,
  fetchTransparency,
  REQUEST_TIMEOUT_MS,
  requestBudgetMs,
  transparencyConsistencyPath,
  tokenTag,
  UNAUTHORIZED_EVENT,
  websocketUrl,
} from "./api";
import { hangingAnswer, jsonResponse, recordingFetch, type FakeAnswer } from "./apiFakeFetch";
import { apiBaseUrl, normaliseBaseUrl, SERVICE_NOT_CONFIGURED_MESSAGE } from "./config";

function useFetch(answer: FakeAnswer) {
  const recorder = recordingFetch(answer);
  vi.stubGlobal("fetch", recorder.fetch);
  return recorder;
}

/** Records the window events and the moment the call settles, in order. */
function watchEvents() {
  const seen: string[] = [];
  const details: unknown[] = [];
  const listener = (event: Event) => {
    seen.push(event.type);
    details.push((event as CustomEvent).detail);
  };
  window.addEventListener(UNAUTHORIZED_EVENT, listener);
  window.addEventListener(CLIENT_UPGRADE_REQUIRED_EVENT, listener);
  const stop = () => {
    window.removeEventListener(UNAUTHORIZED_EVENT, listener);
    window.removeEventListener(CLIENT_UPGRADE_REQUIRED_EVENT, listener);
  };
  return { seen, details, stop };
}

async function failure(promise: Promise<unknown>): Promise<ApiError> {
  const error: unknown = await promise.then(
    () => undefined,
    (caught: unknown) => caught,
  );
  expect(error).toBeInstanceOf(ApiError);
  return error as ApiError;
}

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
});

describe("apiRequest headers", () => {
  it("sends the JSON content type and protocol headers on a GET, and no bearer without a token", async () => {
    for (const token of [undefined, ""]) {
      const recorder = useFetch(() => jsonResponse([]));
      await apiRequest("/api/v1/dens", {}, token);
      expect(recorder.requests[0]).toMatchObject({
        url: `${apiBaseUrl}/api/v1/dens`,
        method: "GET",
        body: undefined,
        headers: {
          "content-type": "application/json",
          "x-moxary-protocol-epoch": "2",
          "x-moxary-client-version": "0.1.0",
        },
      });
      expect(recorder.requests[0]!.headers).not.toHaveProperty("authorization");
    }
  });

  // Header names are case-insensitive: a caller's header replaces the composed one of the
  // same name however it is written, never joins it into a combined value.
  it.each([
    ["as composed", { "Content-Type": "text/plain", Authorization: "Other" }],
    ["in lower case", { "content-type": "text/plain", authorization: "Other" }],
    ["in upper case", { "CONTENT-TYPE": "text/plain", AUTHORIZATION: "Other" }],
  ])("lets the caller's own headers replace the composed ones, written %s", async (_, headers) => {
    const recorder = useFetch(() => jsonResponse({}));
    await apiRequest("/api/v1/x", { method: "POST", body: "{}", headers }, "tok");
    expect(recorder.requests[0]!.headers["content-type"]).toBe("text/plain");
    expect(recorder.requests[0]!.headers.authorization).toBe("Other");
  });
});

describe("apiRequest answers", () => {
  it("answers the parsed JSON of a 2xx answer", async () => {
    useFetch(() => jsonResponse({ id: "den-1" }, 201));
    await expect(apiRequest("/api/v1/dens", { method: "POST", body: "{}" }, "tok")).resolves.toEqual({ id: "den-1" });
  });

  it("answers nothing for 204 without reading the body", async () => {
    const answer = new Response(null, { status: 204 });
    const read = vi.spyOn(answer, "text");
    useFetch(() => answer);
    await expect(apiRequest("/api/v1/session/logout", { method: "POST", body: "{}" }, "tok")).resolves.toBeUndefined();
    expect(read).not.toHaveBeenCalled();
  });

  // The parser's own error, not an ApiError: callers tell a service that
  // answered with a status apart from one whose answer is unreadable.
  it.each([
    ["apiRequest", "an empty body", ""],
    ["apiRequest", "an HTML page", "<html>proxy</html>"],
    ["fetchTransparency", "an empty body", ""],
    ["fetchTransparency", "an HTML page", "<html>proxy</html>"],
  ])("%s fails a 200 answer with %s with the parser's error", async (call, _, body) => {
    useFetch(() => new Response(body, { status: 200 }));
    const pending = call === "apiRequest" ? apiRequest("/api/v1/dens", {}, "tok") : fetchTransparency("/api/v1/transparency/config");
    const error: unknown = await pending.then(() => undefined, (caught: unknown) => caught);
    expect(error).toBeInstanceOf(SyntaxError);
    let parserError: unknown;
    try {
      JSON.parse(body);
    } catch (caught) {
      parserError = caught;
    }
    expect((error as Error).message).toBe((parserError as Error).message);
  });
});

describe("apiRequest failures", () => {
  const cases: [what: string, status: number, body: string, message: string, code: string][] = [
    ["message and code", 409, '{"message":"That name is taken","code":"name_taken"}', "That name is taken", "name_taken"],
    ["an empty message and a code", 400, '{"message":"","code":"invalid_input"}', "Request failed (400)", "invalid_input"],
    ["a body that is not JSON", 502, "<html>Bad gateway</html>", "Request failed (502)", "request_failed"],
    ["an empty body", 500, "", "Request failed (500)", "request_failed"],
    ["a JSON value that is not a record", 403, '["forbidden"]', "Request failed (403)", "request_failed"],
    ["members of the wrong type", 404, '{"message":7,"code":false}', "Request failed (404)", "request_failed"],
  ];

  it.each(cases)("reads %s", async (_, status, body, message, code) => {
    useFetch(() => new Response(body, { status }));
    const events = watchEvents();
    const error = await failure(apiRequest("/api/v1/dens", {}, "tok"));
    events.stop();
    expect(error).toMatchObject({ message, status, code, name: "ApiError" });
    expect(error).toBeInstanceOf(Error);
    expect(events.seen).toEqual([]);
  });

  const upgradeBody = { code: "client_upgrade_required", minimumClientVersion: "0.2.0" };
  const eventCases = [
    {
      name: "the unauthorized event once",
      status: 401,
      body: { message: "Session expired", code: "unauthorized" },
      event: UNAUTHORIZED_EVENT,
      detail: { tokenTag: tokenTag("tok") },
      error: { status: 401, message: "Session expired", code: "unauthorized" },
    },
    {
      name: "the upgrade event with the parsed body",
      status: 426,
      body: upgradeBody,
      event: CLIENT_UPGRADE_REQUIRED_EVENT,
      detail: upgradeBody,
      error: { status: 426, message: "Request failed (426)", code: "client_upgrade_required" },
    },
  ];

  it.each(eventCases)("raises $name, before the caller sees the error", async ({ status, body, event, detail, error: want }) => {
    useFetch(() => jsonResponse(body, status));
    const events = watchEvents();
    const error = await failure(
      apiRequest("/api/v1/dens", {}, "tok").catch((caught: unknown) => {
        events.seen.push("caller");
        throw caught;
      }),
    );
    events.stop();
    expect(events.seen).toEqual([event, "caller"]);
    expect(events.details).toEqual([detail]);
    expect(error).toMatchObject(want);
  });

  it("raises the upgrade event with an empty record when the body is not JSON", async () => {
    useFetch(() => new Response("upgrade", { status: 426 }));
    const events = watchEvents();
    await failure(apiRequest("/api/v1/dens"));
    events.stop();
    expect(events.details).toEqual([{}]);
  });

  it.each([
    ["apiRequest", () => apiRequest("/api/v1/dens", {}, "tok")],
    ["fetchTransparency", () => fetchTransparency("/api/v1/transparency/config")],
  ])("%s fails a request that cannot be sent with the platform's own error and raises no event", async (_, call) => {
    const cause = new TypeError("Failed to fetch");
    useFetch(() => Promise.reject(cause));
    const events = watchEvents();
    await expect(call()).rejects.toBe(cause);
    events.stop();
    expect(events.seen).toEqual([]);
  });
});

describe("time-out and cancellation", () => {
  it("gives up on a service that never answers", async () => {
    vi.useFakeTimers();
    useFetch(hangingAnswer);
    const pending = failure(apiRequest("/api/v1/dens", {}, "tok"));
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS - 1);
    let settled = false;
    void pending.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending).toMatchObject({
      status: 0,
      code: "timeout",
      message: "The service did not answer within 30 seconds. Try again.",
    });
  });

  it("gives up on an answer whose body stalls after the headers", async () => {
    vi.useFakeTimers();
    useFetch((request) => {
      const stalled = new Response("never read", { status: 200 });
      vi.spyOn(stalled, "text").mockImplementation(() => hangingAnswer(request) as unknown as Promise<string>);
      return stalled;
    });
    const pending = failure(apiRequest("/api/v1/dens", { timeoutMs: 5_000 }, "tok"));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(await pending).toMatchObject({ code: "timeout" });
  });

  it.each([
    ["no body", undefined, REQUEST_TIMEOUT_MS],
    ["32,000 ASCII bytes", "a".repeat(32_000), REQUEST_TIMEOUT_MS + 1_000],
    ["16,000 two-byte characters", "é".repeat(16_000), REQUEST_TIMEOUT_MS + 1_000],
    ["10,000 three-byte characters", "€".repeat(10_000), REQUEST_TIMEOUT_MS + 938],
    ["8,000 four-byte characters", "😀".repeat(8_000), REQUEST_TIMEOUT_MS + 1_000],
  ])("gives a request with %s its upload time on top of the answer's", (_, body, want) => {
    expect(requestBudgetMs(body)).toBe(want);
  });

  // A 4 MiB attachment is about 8.4 MB on the wire: 262.5 s at the slowest rate allowed for.
  it("does not time out while a large body may still be uploading", async () => {
    vi.useFakeTimers();
    useFetch(hangingAnswer);
    const body = JSON.stringify({ payload: "A".repeat(8_400_000 - 14) });
    const pending = failure(apiRequest("/api/v1/rooms/r/messages", { method: "POST", body }, "tok"));
    let settled = false;
    void pending.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS + 262_499);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending).toMatchObject({
      code: "timeout",
      message: "The service did not answer within 293 seconds. Try again.",
    });
  });

  it("stops its clock once the answer is in", async () => {
    vi.useFakeTimers();
    useFetch(() => jsonResponse({ ok: true }));
    await apiRequest("/api/v1/dens", {}, "tok");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("passes the caller's own abort reason through unchanged", async () => {
    useFetch(hangingAnswer);
    const controller = new AbortController();
    const reason = new DOMException("Signed out", "AbortError");
    const pending = apiRequest("/api/v1/dens", { signal: controller.signal }, "tok");
    controller.abort(reason);
    await expect(pending).rejects.toBe(reason);
  });

  it("sends nothing when the caller has already cancelled", async () => {
    const recorder = useFetch(() => jsonResponse({}));
    const reason = new Error("gone");
    await expect(apiRequest("/api/v1/dens", { signal: AbortSignal.abort(reason) })).rejects.toBe(reason);
    expect(recorder.requests).toHaveLength(0);
  });
});

describe("fetchTransparency", () => {
  it("sends the two protocol headers and nothing else", async () => {
    const recorder = useFetch(() => jsonResponse({ treeSize: 9 }));
    await expect(fetchTransparency("/api/v1/transparency/checkpoint/latest")).resolves.toEqual({ treeSize: 9 });
    expect(recorder.requests[0]).toMatchObject({
      url: `${apiBaseUrl}/api/v1/transparency/checkpoint/latest`,
      method: "GET",
      body: undefined,
    });
    expect(recorder.requests[0]!.headers).toEqual({ "x-moxary-protocol-epoch": "2", "x-moxary-client-version": "0.1.0" });
    expect(recorder.requests[0]!.signal).toBeInstanceOf(AbortSignal);
  });

  it.each([503, 401, 426])("fails on %i with its own message, no event and the body unread", async (status) => {
    const answer = jsonResponse({ message: "ignored", code: "ignored" }, status);
    const read = vi.spyOn(answer, "text");
    useFetch(() => answer);
    const events = watchEvents();
    const error = await failure(fetchTransparency("/api/v1/transparency/config"));
    events.stop();
    expect(error).toMatchObject({ message: `Transparency service failed (${status})`, status, code: "request_failed" });
    expect(events.seen).toEqual([]);
    expect(read).not.toHaveBeenCalled();
  });

  it("builds the consistency path from a whole tree size only", () => {
    expect(transparencyConsistencyPath(1024)).toBe("/api/v1/transparency/consistency?firstSize=1024");
    expect(() => transparencyConsistencyPath(-3)).toThrow(RangeError);
    expect(() => transparencyConsistencyPath(Number.POSITIVE_INFINITY)).toThrow(RangeError);
  });
});

describe("service addresses", () => {
  it.each([
    ["https://api.example.org/", "https://api.example.org"],
    ["https://api.example.org", "https://api.example.org"],
    [" http://localhost:8080/ ", "http://localhost:8080"],
    ["/", ""],
    ["", undefined],
    ["  ", undefined],
    [undefined, undefined],
  ])("normalises %j to %j", (value, want) => {
    expect(normaliseBaseUrl(value)).toBe(want);
  });

  it("builds the socket address on an https base with a form-encoded ticket", () => {
    expect(apiBaseUrl).toBe("https://api.moxary.test");
    expect(websocketUrl("a b/c&d=é")).toBe(
      "wss://api.moxary.test/api/v1/ws?ticket=a+b%2Fc%26d%3D%C3%A9&protocolEpoch=2&clientVersion=0.1.0",
    );
  });

  // No address is built in: without the setting nothing is sent anywhere, and
  // the failure says why.
  it.each([["unset", undefined], ["blank", " "]])("a build with the setting %s sends nothing and says so", async (_, value) => {
    vi.stubEnv("VITE_API_BASE_URL", value);
    vi.resetModules();
    const api = await import("./api");
    const config = await import("./config");
    const recorder = useFetch(() => jsonResponse({}));
    expect(config.serviceConfigured).toBe(false);
    await expect(api.apiRequest("/api/v1/dens", {}, "tok")).rejects.toThrow(SERVICE_NOT_CONFIGURED_MESSAGE);
    await expect(api.fetchTransparency("/api/v1/transparency/config")).rejects.toThrow(SERVICE_NOT_CONFIGURED_MESSAGE);
    expect(() => api.websocketUrl("t")).toThrow(SERVICE_NOT_CONFIGURED_MESSAGE);
    expect(() => config.serviceUrl("/health")).toThrow(SERVICE_NOT_CONFIGURED_MESSAGE);
    expect(recorder.requests).toEqual([]);
  });

  it("takes the base from the build setting, with one slash before the path", async () => {
    vi.stubEnv("VITE_API_BASE_URL", "http://localhost:8080/");
    vi.resetModules();
    const api = await import("./api");
    const recorder = useFetch(() => jsonResponse([]));
    await api.apiRequest("/api/v1/dens", {}, "tok");
    expect(recorder.requests[0]!.url).toBe("http://localhost:8080/api/v1/dens");
    expect(api.websocketUrl("t")).toBe("ws://localhost:8080/api/v1/ws?ticket=t&protocolEpoch=2&clientVersion=0.1.0");
  });
});
