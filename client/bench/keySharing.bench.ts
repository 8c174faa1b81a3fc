// Figures for opening and sharing a room key in a Den of 80 members with 3 devices each,
// against the service double on loopback and the real security core. Each run's time is split
// into: network (wall time with at least one request in flight, answer bodies included, the
// double's own work too, as it runs in this process), JSON (parsing the answers, writing the
// core's inputs), core (the security core's verification, its input text excluded), envelope
// crypto (wall time with a seal or open running), directory (recording newly trusted devices,
// one after another as each decision needs the previous one), and what is left: the engine's
// own work (garbage collection outside the other clocks included). The engine's share is printed against core + crypto (the target is at most 10%).

import { afterAll, it, vi } from "vitest";

interface Clock {
  busy: number;
  running: number;
  since: number;
}

function newClock(): Clock {
  return { busy: 0, running: 0, since: 0 };
}

// Each clock counts the wall time during which at least one of its activities runs; `any`
// counts the time during which any activity of any clock runs, so overlaps (uploads sealing
// while others are in flight) are counted once when the engine's remainder is taken.
const clocks = {
  network: newClock(),
  json: newClock(),
  core: newClock(),
  crypto: newClock(),
  directory: newClock(),
  any: newClock(),
};
const counts = { bigParses: 0, jsonInCore: 0 };
let measuring = false;

function enter(clock: Clock): void {
  if (clock.running++ === 0) clock.since = performance.now();
  if (clock !== clocks.any) enter(clocks.any);
}

function leave(clock: Clock): void {
  if (--clock.running === 0) clock.busy += performance.now() - clock.since;
  if (clock !== clocks.any) leave(clocks.any);
}

async function timed<T>(clock: Clock, work: () => Promise<T>): Promise<T> {
  enter(clock);
  try {
    return await work();
  } finally {
    leave(clock);
  }
}

// JSON work of this side only: while a request is in flight the double (same process) is the
// one writing and reading its texts, and that belongs to the network figure.
function timedJson<F extends (...args: never[]) => unknown>(fn: F, isParse: boolean): F {
  return function (this: unknown, ...args: Parameters<F>) {
    if (!measuring || clocks.network.running > 0 || clocks.json.running > 0) return fn.apply(JSON, args);
    if (isParse && typeof args[0] === "string" && (args[0] as string).length > 1_000_000) counts.bigParses += 1;
    const start = performance.now();
    enter(clocks.json);
    try {
      return fn.apply(JSON, args);
    } finally {
      leave(clocks.json);
      if (clocks.core.running > 0) counts.jsonInCore += performance.now() - start;
    }
  } as F;
}
JSON.parse = timedJson(JSON.parse, true);
JSON.stringify = timedJson(JSON.stringify, false);

vi.mock("../security/securityCore", async (importOriginal) => {
  const real = await importOriginal<typeof import("../security/securityCore")>();
  // The bridge writes each input as JSON text before the core runs; the JSON clock takes
  // that part, and it is taken out of the core figure.
  const core =
    <A extends unknown[], R>(fn: (...args: A) => Promise<R>) =>
    (...args: A): Promise<R> =>
      timed(clocks.core, () => fn(...args));
  return {
    ...real,
    objectHash: core(real.objectHash),
    verifyCheckpointBundle: core(real.verifyCheckpointBundle),
    verifyConsistency: core(real.verifyConsistency),
    verifyRoomAdmission: core(real.verifyRoomAdmission),
    verifyDirectAdmission: core(real.verifyDirectAdmission),
  };
});

vi.mock("../security/roomKeys", async (importOriginal) => {
  const real = await importOriginal<typeof import("../security/roomKeys")>();
  return {
    ...real,
    sealKeyEnvelope: (...args: Parameters<typeof real.sealKeyEnvelope>) => timed(clocks.crypto, () => real.sealKeyEnvelope(...args)),
    openKeyEnvelope: (...args: Parameters<typeof real.openKeyEnvelope>) => timed(clocks.crypto, () => real.openKeyEnvelope(...args)),
  };
});

vi.mock("../engine/trustedDevices", async (importOriginal) => {
  const real = await importOriginal<typeof import("../engine/trustedDevices")>();
  return {
    ...real,
    trustDevice: (...args: Parameters<typeof real.trustDevice>) => timed(clocks.directory, () => real.trustDevice(...args)),
  };
});

const { addTestDevice, admitMember, createTestAccount, createTestDen, roomFor, serviceDouble } = await import(
  "../engine/testing/engineHarness"
);
const { ensureRoomKey } = await import("../engine/conversationKeys");

const MEMBERS = 80;
const DEVICES_PER_MEMBER = 3;

// Every request's answer is read whole inside the network clock; the engine then parses the
// text again (as it always does), which the JSON figure counts from the recorded texts.
const networkFetch = globalThis.fetch;
globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
  const response = await timed(clocks.network, () => networkFetch(input, init));
  const readText = response.text.bind(response);
  // The answer's body is read later by the transport; that read is network time too.
  return Object.assign(response, {
    text: () =>
      timed(clocks.network, async () => {
        const text = await readText();
        answerBytes += text.length;
        return text;
      }),
  });
}) as typeof fetch;

// Garbage collection, mostly after the large evidence answers: shown for reading the figures,
// not taken out (a collection runs inside the other clocks as often as between them).
let gcPause = 0;
const gcObserver = new PerformanceObserver((list) => {
  if (measuring) for (const entry of list.getEntries()) gcPause += entry.duration;
});
gcObserver.observe({ entryTypes: ["gc"] });
afterAll(() => {
  globalThis.fetch = networkFetch;
  gcObserver.disconnect();
});

// The double checks passwords with scrypt on its one thread: a few sign-ins at a time.
async function inBatches<T>(jobs: (() => Promise<T>)[], size = 4): Promise<T[]> {
  const results: T[] = [];
  for (let i = 0; i < jobs.length; i += size) results.push(...(await Promise.all(jobs.slice(i, i + size).map((job) => job()))));
  return results;
}

let answerBytes = 0;

function resetFigures(): void {
  for (const clock of Object.values(clocks)) Object.assign(clock, newClock());
  counts.bigParses = 0;
  counts.jsonInCore = 0;
  answerBytes = 0;
  gcPause = 0;
}

async function measure(label: string, run: () => Promise<void>) {
  resetFigures();
  measuring = true;
  const start = performance.now();
  await run();
  const total = performance.now() - start;
  // Let the observer deliver this run's collections before reading them.
  await new Promise((resolve) => setTimeout(resolve, 50));
  measuring = false;
  const core = clocks.core.busy - counts.jsonInCore;
  const engine = total - clocks.any.busy;
  return {
    run: label,
    "total ms": total.toFixed(0),
    "network ms": clocks.network.busy.toFixed(0),
    "JSON ms": clocks.json.busy.toFixed(0),
    "core ms": core.toFixed(0),
    "crypto ms": clocks.crypto.busy.toFixed(0),
    "directory ms": clocks.directory.busy.toFixed(0),
    "GC ms": gcPause.toFixed(0),
    "engine ms": engine.toFixed(0),
    "engine / (core+crypto)": `${((engine / (core + clocks.crypto.busy)) * 100).toFixed(1)}%`,
    "answer MB": (answerBytes / 1e6).toFixed(2),
    "parses > 1 MB": counts.bigParses,
  };
}

it("ensureRoomKey in a Den of 80 members x 3 devices", { timeout: 900_000 }, async () => {
  const setupStart = performance.now();
  const owner = await createTestAccount("keeper");
  const { den, room } = await createTestDen(owner, "Harbour");
  const members = await inBatches(Array.from({ length: MEMBERS - 1 }, (_, i) => () => createTestAccount(`member${i}`)));
  for (const member of members) await admitMember(owner, den.id, member);
  const everyone = [owner, ...members];
  await inBatches(everyone.flatMap((account) => Array.from({ length: DEVICES_PER_MEMBER - 1 }, () => () => addTestDevice(account))));
  const setup = performance.now() - setupStart;
  const ownerRoom = await roomFor(owner, den.id, room.id);

  const rows = [await measure("cold: key owner creates and shares", () => ensureRoomKey(owner.session, ownerRoom))];
  const delivered = serviceDouble.world.rooms.get(room.id)!.envelopes.size;
  for (let i = 1; i <= 5; i++) {
    rows.push(await measure(`warm ${i}: key in vault, nothing to share`, () => ensureRoomKey(owner.session, ownerRoom)));
  }
  const member = members[0]!;
  const memberRoom = await roomFor(member, den.id, room.id);
  rows.push(await measure("cold: member device opens its envelope", () => ensureRoomKey(member.session, memberRoom)));

  console.log(
    `\nensureRoomKey, Den of ${MEMBERS} members x ${DEVICES_PER_MEMBER} devices ` +
      `(setup ${(setup / 1000).toFixed(1)} s; ${delivered} envelopes after the cold run; log size ${serviceDouble.world.log.size})`,
  );
  console.table(rows);
});
