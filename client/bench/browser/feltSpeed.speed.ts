// The speed a person feels, in Chromium against the service double, each figure beside a floor
// measured in the same run (a loaded machine moves both; their ratio holds):
//
// - send → visible: from the Enter key in one account's window to the message showing in the
//   other account's window (two browser contexts), against the double's own part: from the
//   sender's POST leaving to the receiver's socket frame arriving;
// - first contentful paint of the sign-in page against a bare page served by the same server,
//   with the scripts the entry page loads;
// - main-thread time of an idle open room over 60 s, as a share of one core (the page's task
//   time, and the CPU time /proc counts for its renderer, which a loaded machine does not
//   inflate), and the admission evidence requested meanwhile (the log does not grow).
//
// `make bench` runs it (scripts/bench.d/felt-speed.sh); nothing here is asserted.
// SPEED_BENCH_MESSAGES, SPEED_BENCH_PAINTS and SPEED_BENCH_IDLE_MS shorten a run.

import { mkdir, readFile, stat, writeFile } from "node:fs/promises";
import { join } from "node:path";
import type { Browser, BrowserContext, CDPSession, Page } from "@playwright/test";
import { putOffRecoveryReminder } from "../../tests/e2e/admin/denPages";
import { admitGuest, expect, hostDen, newAccount, registerAccount, test } from "../../tests/e2e/harness";
import { composer } from "../../tests/e2e/views/shellPages";

const DEN = "Bench Hollow";
const WELCOME = "First words.";
const VIEWPORT = { width: 1280, height: 800 };
const WARM_UP = 3;
const MESSAGES = Number(process.env.SPEED_BENCH_MESSAGES ?? 20);
const PAINT_ROUNDS = Number(process.env.SPEED_BENCH_PAINTS ?? 15);
const IDLE_MS = Number(process.env.SPEED_BENCH_IDLE_MS ?? 60_000);
const servedDir = process.env.MOXARY_E2E_DIST!;
/**
 * With SPEED_BENCH_PROFILE=1, CPU profiles of the two windows during the sends, and of the
 * receiving one while idle, are saved to $ARTIFACTS and their heaviest functions printed.
 */
const PROFILE = process.env.SPEED_BENCH_PROFILE === "1";
/**
 * With SPEED_BENCH_TRACE=1, a performance trace of the idle minute is saved to $ARTIFACTS and
 * each page's main-thread time printed by kind of work (self time), with the frames it drew.
 */
const TRACE = process.env.SPEED_BENCH_TRACE === "1";
const artifacts = process.env.ARTIFACTS ?? join(import.meta.dirname, "../../../artifacts");

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? Number.NaN;
};
const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] ?? Number.NaN;
};
const ms = (value: number) => `${value.toFixed(1)} ms`;
const ratio = (project: number, floor: number) => `${(project / floor).toFixed(2)}x`;

/**
 * Time stamps a page keeps for the bench, on the shared wall clock (time origin + now): every
 * socket frame, the last Enter key, and `__seen(text)`, which answers when a message with that
 * text is in the timeline and the next frame is being drawn.
 */
function instrument() {
  const stamp = () => performance.timeOrigin + performance.now();
  const w = window as unknown as Record<string, unknown>;
  const frames: number[] = [];
  w.__frames = frames;
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args: ConstructorParameters<typeof WebSocket>) {
      super(...args);
      this.addEventListener("message", () => frames.push(stamp()));
    }
  };
  document.addEventListener("keydown", (event) => {
    if (event.key === "Enter") w.__enterAt = stamp();
  }, true);
  w.__seen = (text: string) =>
    new Promise<number>((resolve) => {
      const shown = () => [...document.querySelectorAll("p.message-text")].some((p) => p.textContent === text);
      const done = () => requestAnimationFrame(() => resolve(stamp()));
      if (shown()) return done();
      const observer = new MutationObserver(() => {
        if (!shown()) return;
        observer.disconnect();
        done();
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    });
  performance.setResourceTimingBufferSize(100_000);
}

async function windowFor(browser: Browser): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext({ viewport: VIEWPORT });
  const page = await context.newPage();
  await page.addInitScript(instrument);
  await putOffRecoveryReminder(page);
  return { context, page };
}

interface Sample {
  project: number;
  floor: number;
  sender: number;
  /** Of the sender's part: Enter → the last read it waited on answered. */
  read: number;
  /** The reads it waited on: the first leaving → the last answered. */
  reads: number;
  receiver: number;
  /** Of the receiver's part: frame → its messages GET leaving, the GET itself, its answer → visible. */
  asked: number;
  answered: number;
  drawn: number;
}

async function sendAndSee(sender: Page, receiver: Page, text: string): Promise<Sample | undefined> {
  await sender.evaluate(() => performance.clearResourceTimings());
  const seen = receiver.evaluate((t) => (window as unknown as { __seen(t: string): Promise<number> }).__seen(t), text);
  const field = composer(sender);
  await field.fill(text);
  await field.press("Enter");
  const visibleAt = await seen;
  const { enterAt, postAt, readsDone, readsFrom } = await sender.evaluate(() => {
    const entries = performance.getEntriesByType("resource").map((entry) => entry as PerformanceResourceTiming);
    const posts = entries
      .filter((entry) => /\/api\/v1\/rooms\/[^/?]+\/messages$/.test(entry.name))
      .map((entry) => performance.timeOrigin + entry.startTime);
    const enter = (window as unknown as { __enterAt: number }).__enterAt;
    const post = Math.max(...posts);
    // The reads the send waited on: those that started after Enter and ended before the POST.
    const reads = entries
      .map((entry) => ({ start: performance.timeOrigin + entry.startTime, end: performance.timeOrigin + entry.responseEnd }))
      .filter((entry) => entry.start >= enter && entry.end <= post);
    const readsDone = Math.max(enter, ...reads.map((entry) => entry.end));
    return { enterAt: enter, postAt: post, readsDone, readsFrom: Math.min(readsDone, ...reads.map((entry) => entry.start)) };
  });
  const frameAt = await receiver.evaluate((after) => (window as unknown as { __frames: number[] }).__frames.find((t) => t >= after), postAt);
  if (!Number.isFinite(postAt)) throw new Error("no POST seen");
  // No frame after the POST (the socket reconnecting, say): the message came by the poll, and
  // the send is counted apart rather than measured.
  if (frameAt === undefined) {
    await receiver.evaluate(() => performance.clearResourceTimings());
    return undefined;
  }
  // The receiver's first messages GET after the frame: when it left and when its answer was in.
  const load = await receiver.evaluate((after) => {
    const entry = performance
      .getEntriesByType("resource")
      .map((e) => e as PerformanceResourceTiming)
      .filter((e) => /\/api\/v1\/rooms\/[^/?]+\/messages\?/.test(e.name) && performance.timeOrigin + e.startTime >= after)
      .sort((a, b) => a.startTime - b.startTime)[0];
    return entry && { start: performance.timeOrigin + entry.startTime, end: performance.timeOrigin + entry.responseEnd };
  }, frameAt);
  await receiver.evaluate(() => performance.clearResourceTimings());
  return {
    project: visibleAt - enterAt,
    floor: frameAt - postAt,
    sender: postAt - enterAt,
    read: readsDone - enterAt,
    reads: readsDone - readsFrom,
    receiver: visibleAt - frameAt,
    asked: load ? load.start - frameAt : Number.NaN,
    answered: load ? load.end - load.start : Number.NaN,
    drawn: load ? visibleAt - load.end : Number.NaN,
  };
}

async function sendToVisible(host: Page, guest: Page): Promise<void> {
  const samples: Sample[] = [];
  let unseen = 0;
  for (let i = 0; i < WARM_UP + MESSAGES; i++) {
    const sample = await sendAndSee(host, guest, `Bench message ${i} ${Math.random().toString(36).slice(2, 8)}`);
    if (i >= WARM_UP && sample) samples.push(sample);
    else if (i >= WARM_UP) unseen++;
    // Off the 4 s poll's beat, so sends meet it at every phase.
    await host.waitForTimeout(400 + Math.random() * 900);
  }
  const project = samples.map((s) => s.project);
  const floor = samples.map((s) => s.floor);
  if (unseen > 0) console.log(`  sends whose socket frame the receiver did not get after the POST, left out: ${unseen}`);
  console.log(`send → visible (median of ${samples.length}): project ${ms(median(project))} / floor ${ms(median(floor))} / ratio ${ratio(median(project), median(floor))}`);
  // What no client of this design can skip: the reads a send proves admission from, the
  // double's POST and frame, and the receiver's reload of the room; drawing not counted.
  const required = samples.map((s) => s.reads + s.floor + s.answered).filter(Number.isFinite);
  console.log(`  against the double's part with the reads a send waits for and the receiver's reload: project ${ms(median(project))} / floor ${ms(median(required))} / ratio ${ratio(median(project), median(required))}`);
  console.log(`  90th percentile: project ${ms(percentile(project, 0.9))} / floor ${ms(percentile(floor, 0.9))}`);
  console.log(`  of the project: Enter → POST ${ms(median(samples.map((s) => s.sender)))}, frame → visible ${ms(median(samples.map((s) => s.receiver)))} (medians)`);
  const part = (name: keyof Sample) => ms(median(samples.map((s) => s[name]).filter(Number.isFinite)));
  console.log(`  of Enter → POST: Enter → its reads answered ${part("read")}, then → POST ${ms(median(samples.map((s) => s.sender - s.read)))} (medians)`);
  console.log(`  of frame → visible: frame → messages GET ${part("asked")}, the GET ${part("answered")}, answer → visible ${part("drawn")} (medians)`);
}

interface ProfileNode {
  id: number;
  callFrame: { functionName: string; url: string; lineNumber: number };
}

async function startProfile(page: Page): Promise<CDPSession> {
  const session = await page.context().newCDPSession(page);
  await session.send("Profiler.enable");
  await session.send("Profiler.setSamplingInterval", { interval: 200 });
  await session.send("Profiler.start");
  return session;
}

/** Saves a CPU profile for the DevTools and prints the functions that took the most samples. */
async function saveProfile(session: CDPSession, name: string): Promise<void> {
  const { profile } = (await session.send("Profiler.stop")) as unknown as {
    profile: { nodes: ProfileNode[]; samples: number[]; timeDeltas: number[] };
  };
  await mkdir(artifacts, { recursive: true });
  await writeFile(join(artifacts, `${name}.cpuprofile`), JSON.stringify(profile));
  const byNode = new Map(profile.nodes.map((node) => [node.id, node]));
  const self = new Map<string, number>();
  profile.samples.forEach((id, i) => {
    const frame = byNode.get(id)!.callFrame;
    const where = `${frame.functionName || "(anonymous)"} ${frame.url.split("/").pop()}:${frame.lineNumber}`;
    self.set(where, (self.get(where) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
  });
  const top = [...self].filter(([where]) => !where.startsWith("(idle)")).sort((a, b) => b[1] - a[1]).slice(0, 25);
  console.log(`  ${name} profile (self time): ${top.map(([where, t]) => `${where} ${ms(t)}`).join("; ")}`);
}

const TRACE_CATEGORIES = ["devtools.timeline", "disabled-by-default-devtools.timeline", "disabled-by-default-devtools.timeline.frame", "blink", "v8", "loading", "toplevel"];

interface TraceEvent {
  name: string;
  ph: string;
  pid: number;
  tid: number;
  ts: number;
  dur?: number;
  args?: { name?: string };
}

/** Saves a trace and prints, per renderer main thread, self time by event name and the frames drawn. */
async function saveTrace(buffer: Buffer, name: string): Promise<void> {
  await mkdir(artifacts, { recursive: true });
  await writeFile(join(artifacts, `${name}.trace.json`), buffer);
  const { traceEvents } = JSON.parse(buffer.toString("utf8")) as { traceEvents: TraceEvent[] };
  const mains = new Set(traceEvents.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
  for (const main of mains) {
    const events = traceEvents.filter((e) => e.ph === "X" && `${e.pid}:${e.tid}` === main && e.dur !== undefined).sort((a, b) => a.ts - b.ts || b.dur! - a.dur!);
    const self = new Map<string, number>();
    const stack: { end: number; name: string }[] = [];
    let top = 0;
    for (const event of events) {
      while (stack.length && stack[stack.length - 1]!.end <= event.ts) stack.pop();
      const parent = stack[stack.length - 1];
      if (parent) self.set(parent.name, (self.get(parent.name) ?? 0) - event.dur!);
      else top += event.dur!;
      self.set(event.name, (self.get(event.name) ?? 0) + event.dur!);
      stack.push({ end: event.ts + event.dur!, name: event.name });
    }
    if (top === 0) continue;
    const frames = traceEvents.filter((e) => e.pid === Number(main.split(":")[0]) && (e.name === "BeginMainThreadFrame" || e.name === "Paint")).reduce((n, e) => ({ ...n, [e.name]: (n[e.name] ?? 0) + 1 }), {} as Record<string, number>);
    const heaviest = [...self].sort((a, b) => b[1] - a[1]).slice(0, 20);
    console.log(`  ${name} trace, renderer ${main}: top-level ${ms(top / 1000)}; ${JSON.stringify(frames)}; self: ${heaviest.map(([n, t]) => `${n} ${ms(t / 1000)}`).join("; ")}`);
  }
}

/** The renderer process that draws the page, as the browser's trace names it. */
async function rendererPid(page: Page): Promise<number | undefined> {
  const browser = page.context().browser()!;
  await browser.startTracing(page, { categories: ["disabled-by-default-devtools.timeline"] });
  const { traceEvents } = JSON.parse((await browser.stopTracing()).toString("utf8")) as {
    traceEvents: { name: string; args?: { data?: { frames?: { processId?: number; isOutermostMainFrame?: boolean }[] } } }[];
  };
  const started = traceEvents.find((e) => e.name === "TracingStartedInBrowser");
  return started?.args?.data?.frames?.find((f) => f.isOutermostMainFrame)?.processId;
}

/**
 * CPU time (user and system, in ms) of a process and of its main thread from /proc: unlike the
 * page's task durations, these do not grow when the loaded machine keeps the page waiting.
 */
async function cpuMs(pid: number): Promise<{ process: number; main: number }> {
  const ticks = (stat: string) => {
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return Number(fields[11]) + Number(fields[12]);
  };
  const tick = 1000 / 100; // USER_HZ
  return {
    process: ticks(await readFile(`/proc/${pid}/stat`, "utf8")) * tick,
    main: ticks(await readFile(`/proc/${pid}/task/${pid}/stat`, "utf8")) * tick,
  };
}

/**
 * The floor of the idle room's main-thread CPU: a bare page of the same server asking for the
 * same addresses as often over the same time (without the session's token, so the answers are
 * short refusals), measured the same way.
 */
async function requestFloor(browser: Browser, origin: string, asked: ReadonlyMap<string, number>, project: number): Promise<void> {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.goto(`${origin}/bare-page.html`);
    const pid = await rendererPid(page);
    if (pid === undefined) return;
    await page.evaluate(
      ([plan, idleMs]) => {
        for (const [url, times] of plan) {
          setInterval(() => void fetch(url, { headers: { "Content-Type": "application/json", "X-Moxary-Protocol-Epoch": "2" } }).then((r) => r.text()), idleMs / times);
        }
      },
      [[...asked], IDLE_MS] as const,
    );
    const before = await cpuMs(pid);
    await page.waitForTimeout(IDLE_MS);
    const after = await cpuMs(pid);
    const floor = after.main - before.main;
    console.log(
      `idle open room, renderer main-thread CPU: project ${ms(project)} / floor ${ms(floor)} (a bare page asking for the same ${[...asked.values()].reduce((a, b) => a + b, 0)} addresses) / ratio ${ratio(project, floor)}`,
    );
  } finally {
    await context.close();
  }
}

/** Main-thread time of the guest's open room while nobody writes, and what it requested. */
async function idleRoom(guest: Page): Promise<void> {
  const session = await guest.context().newCDPSession(guest);
  await session.send("Performance.enable");
  const metric = async () => {
    const { metrics } = await session.send("Performance.getMetrics");
    const value = (name: string) => metrics.find((m) => m.name === name)?.value ?? 0;
    return { task: value("TaskDuration"), script: value("ScriptDuration"), layout: value("LayoutDuration"), style: value("RecalcStyleDuration") };
  };
  // Whatever the last send started has ended by then.
  await guest.waitForTimeout(8_000);
  const requests = new Map<string, number>();
  const asked = new Map<string, number>();
  const count = (url: string) => {
    const path = new URL(url).pathname.replace(/\/[0-9a-f-]{36}/g, "/{id}");
    requests.set(path, (requests.get(path) ?? 0) + 1);
    asked.set(url, (asked.get(url) ?? 0) + 1);
  };
  const onRequest = (request: { url(): string }) => count(request.url());
  guest.on("request", onRequest);
  const pid = await rendererPid(guest);
  const profile = PROFILE ? await startProfile(guest) : undefined;
  const browser = guest.context().browser()!;
  if (TRACE) await browser.startTracing(guest, { categories: TRACE_CATEGORIES });
  const before = await metric();
  const cpuBefore = pid === undefined ? undefined : await cpuMs(pid);
  await guest.waitForTimeout(IDLE_MS);
  const after = await metric();
  const cpuAfter = pid === undefined ? undefined : await cpuMs(pid);
  if (profile) await saveProfile(profile, "idle-room");
  if (TRACE) await saveTrace(await browser.stopTracing(), "idle-room");
  guest.off("request", onRequest);
  const seconds = IDLE_MS / 1000;
  const taskMs = (after.task - before.task) * 1000;
  console.log(`idle open room over ${seconds} s: project ${ms(taskMs)} main-thread / floor ${ms(IDLE_MS)} (one core) / ratio ${((taskMs / IDLE_MS) * 100).toFixed(3)}% of one core`);
  console.log(
    `  script ${ms((after.script - before.script) * 1000)}, style ${ms((after.style - before.style) * 1000)}, layout ${ms((after.layout - before.layout) * 1000)}`,
  );
  if (cpuBefore && cpuAfter) {
    const share = (spent: number) => `${((spent / IDLE_MS) * 100).toFixed(3)}% of one core`;
    console.log(
      `  CPU from /proc: renderer main thread ${ms(cpuAfter.main - cpuBefore.main)} (${share(cpuAfter.main - cpuBefore.main)}), whole renderer ${ms(cpuAfter.process - cpuBefore.process)} (${share(cpuAfter.process - cpuBefore.process)})`,
    );
  }
  if (cpuBefore && cpuAfter) await requestFloor(guest.context().browser()!, new URL(guest.url()).origin, asked, cpuAfter.main - cpuBefore.main);
  const evidence = [...requests].filter(([path]) => path.endsWith("/admission-evidence")).reduce((sum, [, n]) => sum + n, 0);
  console.log(`  admission evidence requests: ${evidence}; all requests: ${[...requests].map(([path, n]) => `${path} ×${n}`).join(", ")}`);
}

/** First contentful paint of a fresh window on `path` (no cache, no service worker yet). */
async function firstPaint(browser: Browser, origin: string, path: string): Promise<{ paint: number; ready?: number }> {
  const context = await browser.newContext({ viewport: VIEWPORT });
  const page = await context.newPage();
  await page.addInitScript(() => {
    const w = window as unknown as { __formAt?: number };
    const look = () => {
      if (w.__formAt === undefined && document.querySelector("form.auth-form input")) w.__formAt = performance.now();
    };
    new MutationObserver(look).observe(document, { subtree: true, childList: true });
  });
  try {
    await page.goto(`${origin}${path}`);
    const paint = await page.evaluate(
      () =>
        new Promise<number>((resolve) => {
          new PerformanceObserver((list) => {
            const entry = list.getEntriesByName("first-contentful-paint")[0];
            if (entry) resolve(entry.startTime);
          }).observe({ type: "paint", buffered: true });
        }),
    );
    if (path !== "/") return { paint };
    await page.locator("form.auth-form input").first().waitFor();
    return { paint, ready: await page.evaluate(() => (window as unknown as { __formAt: number }).__formAt) };
  } finally {
    await context.close();
  }
}

async function entryScripts(): Promise<string> {
  const html = await readFile(join(servedDir, "index.html"), "utf8");
  const entry = /<script type="module"[^>]*src="([^"]+)"/.exec(html)?.[1];
  const preloads = [...html.matchAll(/<link rel="modulepreload"[^>]*href="([^"]+)"/g)].map((m) => m[1]!);
  const size = async (path: string) => (await stat(join(servedDir, path))).size;
  const kib = (bytes: number) => `${(bytes / 1024).toFixed(1)} KiB`;
  const parts = [`entry script ${entry} ${kib(await size(entry!))}`];
  let total = await size(entry!);
  for (const path of preloads) {
    const bytes = await size(path);
    total += bytes;
    parts.push(`preloaded ${path} ${kib(bytes)}`);
  }
  return `${parts.join(", ")}; all ${kib(total)} before gzip`;
}

async function signInPaint(browser: Browser, origin: string): Promise<void> {
  await writeFile(join(servedDir, "bare-page.html"), '<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>Moxary</title></head><body><p>Moxary</p></body></html>');
  const bare: number[] = [];
  const app: number[] = [];
  const ready: number[] = [];
  for (let i = 0; i < PAINT_ROUNDS; i++) {
    bare.push((await firstPaint(browser, origin, "/bare-page.html")).paint);
    const shown = await firstPaint(browser, origin, "/");
    app.push(shown.paint);
    ready.push(shown.ready!);
  }
  console.log(`first contentful paint (median of ${PAINT_ROUNDS}): project ${ms(median(app))} / floor ${ms(median(bare))} (bare page) / ratio ${ratio(median(app), median(bare))}`);
  // Each round's two pages are loaded back to back, under the same load: the ratio within a
  // round moves less with the machine's load than the ratio of the two medians.
  const paired = app.map((paint, i) => paint / bare[i]!);
  console.log(`  ratio within a round: median ${median(paired).toFixed(2)}x, quartiles ${percentile(paired, 0.25).toFixed(2)}x–${percentile(paired, 0.75).toFixed(2)}x`);
  console.log(`  sign-in form drawn ${ms(median(ready))}; ${await entryScripts()}`);
}

test("the speed a person feels", async ({ browser, app }) => {
  await signInPaint(browser, app.origin);
  // SPEED_BENCH_MESSAGES=0 with SPEED_BENCH_IDLE_MS=0 measures the first paint alone.
  if (MESSAGES === 0 && IDLE_MS === 0) return;

  const host = await windowFor(browser);
  const guest = await windowFor(browser);
  try {
    await registerAccount(host.page, app.origin, newAccount("host"));
    const code = await hostDen(host.page, DEN, WELCOME);
    const guestAccount = newAccount("guest");
    await registerAccount(guest.page, app.origin, guestAccount);
    await admitGuest(host.page, guest.page, guestAccount, code, DEN, WELCOME);
    await expect(composer(guest.page)).toBeEnabled();

    const sender = PROFILE ? await startProfile(host.page) : undefined;
    const receiver = PROFILE ? await startProfile(guest.page) : undefined;
    await sendToVisible(host.page, guest.page);
    if (sender) await saveProfile(sender, "sender");
    if (receiver) await saveProfile(receiver, "receiver");
    await idleRoom(guest.page);
  } finally {
    await host.context.close();
    await guest.context.close();
  }
});
