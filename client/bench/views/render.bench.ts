// Rendering a room of 200 messages in Chromium (first render, then one message appended),
// timed with React's profiler (a profiling build of React DOM) and the wall clock, and the
// number of message items the append redraws: it should be the new one only.
//
// Part of `npm run bench` (and so of `make bench`).

import { mkdtemp, readFile, rm } from "node:fs/promises";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { expect, it } from "vitest";

const here = fileURLToPath(new URL(".", import.meta.url));
const ROUNDS = 7;

/** The list's MessageItem import resolves to the counting stand-in. */
function countItems(): Plugin {
  return {
    name: "count-message-items",
    enforce: "pre",
    resolveId(source, importer) {
      if (source === "./MessageItem" && importer?.endsWith("MessageList.tsx")) return join(here, "countingMessageItem.tsx");
      return null;
    },
  };
}

const TYPES: Record<string, string> = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".woff": "font/woff", ".svg": "image/svg+xml" };

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

async function main(): Promise<void> {
  const outDir = await mkdtemp(join(tmpdir(), "moxary-render-bench-"));
  await build({
    root: here,
    configFile: false,
    logLevel: "warn",
    plugins: [countItems(), react()],
    resolve: { alias: [{ find: /^react-dom\/client$/, replacement: "react-dom/profiling" }] },
    build: { outDir, emptyOutDir: true, rollupOptions: { input: join(here, "timelineBench.html") } },
  });
  const server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    try {
      const body = await readFile(join(outDir, path === "/" ? "timelineBench.html" : path));
      response.writeHead(200, { "content-type": TYPES[extname(path)] ?? "application/octet-stream" }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--no-first-run"],
  });
  try {
    const first: number[] = [];
    const firstWall: number[] = [];
    const append: number[] = [];
    const appendWall: number[] = [];
    const floor: number[] = [];
    let redrawn = 0;
    let drawn = 0;
    for (let round = 0; round < ROUNDS; round++) {
      const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
      await page.goto(`${origin}/timelineBench.html?messages=200`);
      await page.waitForFunction(() => (window as unknown as { __ready: boolean }).__ready);
      const result = await page.evaluate(() => {
        const w = window as unknown as { __itemRenders: number; __commits: { actualDuration: number }[]; __append: () => void; __mountWall: number };
        const mount = { profiler: w.__commits[0]!.actualDuration, wall: w.__mountWall, items: w.__itemRenders };
        w.__itemRenders = 0;
        const before = w.__commits.length;
        const t0 = performance.now();
        w.__append();
        const wall = performance.now() - t0;
        return { mount, append: { profiler: w.__commits.slice(before).reduce((s, c) => s + c.actualDuration, 0), wall, items: w.__itemRenders } };
      });
      first.push(result.mount.profiler);
      firstWall.push(result.mount.wall);
      append.push(result.append.profiler);
      appendWall.push(result.append.wall);
      drawn = result.mount.items;
      const plain = await browser.newPage({ viewport: { width: 1280, height: 800 } });
      await plain.goto(`${origin}/timelineBench.html?messages=200&floor=1`);
      await plain.waitForFunction(() => (window as unknown as { __ready: boolean }).__ready);
      floor.push(await plain.evaluate(() => (window as unknown as { __commits: { actualDuration: number }[] }).__commits[0]!.actualDuration));
      await plain.close();
      redrawn = result.append.items;
      await page.close();
    }
    const ms = (value: number) => `${value.toFixed(2)} ms`;
    console.log(`timeline render, 200 messages, Chromium, median of ${ROUNDS} page loads`);
    console.log(`  first render:   React profiler ${ms(median(first))}, wall ${ms(median(firstWall))}, ${drawn} items drawn`);
    console.log(`  floor:          ${ms(median(floor))} for 200 plain articles with the same text and buttons (first / floor ${(median(first) / median(floor)).toFixed(2)})`);
    console.log(`  one appended:   React profiler ${ms(median(append))}, wall ${ms(median(appendWall))}, ${redrawn} item(s) redrawn`);
    console.log(`  append / first: ${(median(append) / median(first)).toFixed(3)}`);
    // Not a time: a count. One new message must not redraw the list.
    expect(redrawn).toBeLessThanOrEqual(2);
  } finally {
    await browser.close();
    server.close();
    await rm(outDir, { recursive: true, force: true });
  }
}

it("timeline render of 200 messages in Chromium", main, 300_000);
