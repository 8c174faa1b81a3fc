// What a socket frame asks of the double, in order: the open room's messages alone first (the
// message a person waits for does not queue behind the lists), then every list and the room's
// key sharing, so everything is still fresh after each frame.
import { createTestClient, newDeviceAccount } from "./testing/clientHarness";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { ensureRoomKey } from "../engine/conversationKeys";
import { createDenAndKeys } from "../engine/governance";
import { socketRefresh } from "./useRealtime";

const client = createTestClient();
let events: string[] = [];

/** What a request asks for, by the last part of its path. */
function what(method: string, path: string): string {
  const known = ["messages", "dens", "direct-conversations", "notifications", "rooms", "members", "admission-requests", "latest", "config"];
  const last = path.split("/").at(-1)!;
  return `${method} ${known.includes(last) ? last : "other"}`;
}

beforeAll(async () => {
  await client.register(newDeviceAccount("ada"));
  const engine = client.engine()!;
  await client.signInRefresh;
  const { den, room } = await createDenAndKeys(engine, "Harbor", "ada");
  client.context.update({ selectedDenId: den.id });
  await ensureRoomKey(engine, room);
  // What the window keeps current for the socket and the timers.
  client.refs.roomsRef.current = [room];
  client.refs.roomKeyRef.current = client.state().roomKey;
  expect(client.refs.roomKeyRef.current).not.toBeNull();
}, 120_000);

afterEach(() => vi.unstubAllGlobals());

describe("a socket frame", () => {
  it("reloads the open room's messages before it asks for any list, then every list", async () => {
    events = [];
    const network = globalThis.fetch;
    vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = new URL(input instanceof Request ? input.url : String(input));
      const request = what(init?.method ?? "GET", url.pathname);
      events.push(`start ${request}`);
      const answer = await network(input, init);
      events.push(`end ${request}`);
      return answer;
    });
    await socketRefresh(client.store, client.engine()!, client.actions);

    expect(events[0]).toBe("start GET messages");
    const lists = ["GET dens", "GET direct-conversations", "GET notifications", "GET rooms", "GET members"];
    const firstList = events.findIndex((event) => lists.some((list) => event === `start ${list}`));
    expect(events.indexOf("end GET messages")).toBeLessThan(firstList);
    for (const list of lists) expect(events.filter((event) => event === `start ${list}`), list).toHaveLength(1);
    // The key sharing still refreshes the pin (its checkpoint), after the messages too.
    expect(events.indexOf("start GET latest")).toBeGreaterThan(events.indexOf("end GET messages"));
  });

  it("changes nothing when nothing changed: every list and message the same, the state the same object", async () => {
    await socketRefresh(client.store, client.engine()!, client.actions);
    const before = client.state();
    await socketRefresh(client.store, client.engine()!, client.actions);
    const after = client.state();
    const changed = (Object.keys(before) as (keyof typeof before)[]).filter((key) => before[key] !== after[key]);
    expect(changed).toEqual([]);
    expect(after).toBe(before);
  });
});
