// What a room send asks of the service, and in what order: it still refreshes the pin and
// proves admission before every message, but reads the transparency configuration once and
// asks for the evidence while the latest checkpoint is on its way (at the size already
// pinned, which the log mostly still has). When the log grew meanwhile, that early answer is
// not the one the new checkpoint calls for: the send asks again at the new size. The evidence,
// the longest of the reads, leaves first, and the pin the approval checks rest on is read
// while it is on its way.
import "./testing/serviceDouble";
import { admitMember, createTestAccount, createTestDen, roomFor, serviceDouble, type TestAccount } from "./testing/engineHarness";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ensureRoomKey } from "./conversationKeys";
import type { Room } from "./apiTypes";
import { sendRoomText } from "./messages";
import { TRANSPARENCY_PIN_KEY } from "./transparency";

const { world } = serviceDouble;

let owner: TestAccount;
let room: Room;
/** Requests as they start and as their answers arrive, in order. */
let events: string[] = [];
/** The tree sizes the evidence was asked for at. */
let evidenceSizes: number[] = [];
/** Whether the pin's vault reads are being watched (`watchPinReads`). */
let watching = false;

const pathOf = (input: RequestInfo | URL) => new URL(input instanceof Request ? input.url : String(input)).pathname;
const kind = (path: string) =>
  path.endsWith("/transparency/config")
    ? "config"
    : path.endsWith("/checkpoint/latest")
      ? "checkpoint"
      : path.endsWith("/admission-evidence")
        ? "evidence"
        : path.endsWith("/messages")
          ? "messages"
          : "other";

beforeAll(async () => {
  owner = await createTestAccount("keeper");
  const member = await createTestAccount("sailor");
  const created = await createTestDen(owner, "Fast Water");
  await admitMember(owner, created.den.id, member);
  room = await roomFor(owner, created.den.id, created.room.id);
  await ensureRoomKey(owner.session, room);
});

beforeEach(() => {
  events = [];
  evidenceSizes = [];
  const network = globalThis.fetch;
  vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
    const what = `${init?.method ?? "GET"} ${kind(pathOf(input))}`;
    events.push(`start ${what}`);
    if (what === "GET evidence") {
      evidenceSizes.push(Number(new URL(input instanceof Request ? input.url : String(input)).searchParams.get("pinnedTreeSize")));
    }
    // The latest checkpoint's answer waits until the evidence is asked for (or 2 s): a send
    // that waits for the checkpoint before asking for the evidence shows in the order.
    if (what === "GET checkpoint") await until(() => events.includes("start GET evidence"));
    // The evidence's answer waits until the pin has been read after the refresh (or 2 s): a
    // send that reads it only once the evidence is in shows in the order.
    if (what === "GET evidence" && watching) await until(() => events.lastIndexOf("read pin") > events.indexOf("end GET checkpoint") && events.includes("end GET checkpoint"));
    const answer = await network(input, init);
    events.push(`end ${what}`);
    return answer;
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  watching = false;
});

async function until(done: () => boolean): Promise<void> {
  const limit = Date.now() + 2_000;
  while (!done() && Date.now() < limit) await new Promise((resolve) => setTimeout(resolve, 5));
}

function watchPinReads(): void {
  watching = true;
  const vault = owner.session.vault;
  const read = vault.secureGet.bind(vault);
  vi.spyOn(vault, "secureGet").mockImplementation((key) => {
    if (key === TRANSPARENCY_PIN_KEY) events.push("read pin");
    return read(key);
  });
}

const count = (event: string) => events.filter((e) => e === event).length;

describe("a room send", () => {
  it("asks for the evidence while the checkpoint is on its way and reads the configuration once", async () => {
    await sendRoomText(owner.session, room, "Quick.", undefined);
    expect(count("start POST messages")).toBe(1);
    expect(count("start GET config")).toBe(1);
    expect(count("start GET checkpoint")).toBe(1);
    expect(count("start GET evidence")).toBe(1);
    expect(events.indexOf("start GET evidence")).toBeLessThan(events.indexOf("end GET checkpoint"));
    // The longest read leaves first.
    expect(events.indexOf("start GET evidence")).toBeLessThan(events.indexOf("start GET config"));
    // Admission was proved before the upload, as ever.
    expect(events.indexOf("end GET evidence")).toBeLessThan(events.indexOf("start POST messages"));
  });

  it("reads the pin for the approval checks while the evidence is on its way, after the refresh", async () => {
    watchPinReads();
    await sendRoomText(owner.session, room, "Pinned.", undefined);
    const afterRefresh = events.findIndex((e, i) => e === "read pin" && i > events.indexOf("end GET checkpoint"));
    expect(afterRefresh).toBeGreaterThan(-1);
    expect(afterRefresh).toBeLessThan(events.indexOf("end GET evidence"));
    expect(count("start POST messages")).toBe(1);
  });

  it("asks again at the new size when the log grew since the pin", async () => {
    const pinned = world.log.size;
    serviceDouble.grow();
    await sendRoomText(owner.session, room, "After growth.", undefined);
    expect(evidenceSizes).toEqual([pinned, pinned + 1]);
    expect(count("start POST messages")).toBe(1);
    expect(owner.session.state().roomMessages.some((m) => m.plaintext === "After growth." && !m.senderUnverified)).toBe(true);
  });
});
