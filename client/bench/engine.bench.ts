// Figures for the hot paths of the conversation engine: reducing a loaded timeline, searching
// the local archive on every keystroke, and writing one vault value. Reduction is one pass over
// the list, so the time per event should stay flat from 1,000 to 10,000 events. Where a figure
// has a natural floor it is printed beside it (project / anchor / ratio), measured in the same
// run, interleaved.

import { IDBFactory } from "fake-indexeddb";
import { it } from "vitest";
import { closeSecureVault, currentVaultBackend, openSecureVault, secureSet } from "../security/secureVault";
import {
  indexConversation,
  parseSearchArchive,
  SEARCH_ARCHIVE_MAX_ENTRIES,
  searchArchive,
  serializeSearchArchive,
  type SearchArchiveEntry,
} from "../engine/searchArchive";
import {
  aggregateReactions,
  applyTimelineState,
  reduceTimelineEvents,
  type TimelineMessage,
} from "../engine/timeline";

// Small deterministic generator so that runs compare.
function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

const WORDS = ["harbour", "ferry", "lunch", "noon", "tide", "rope", "keeper", "lamp", "north", "storm"];

function timeline(size: number): TimelineMessage[] {
  const next = random(size);
  const accounts = Array.from({ length: 20 }, (_, i) => `acc-${i}`);
  const shown: TimelineMessage[] = [];
  const polls: TimelineMessage[] = [];
  const list: TimelineMessage[] = [];
  for (let i = 0; i < size; i++) {
    const sender = accounts[Math.floor(next() * accounts.length)]!;
    const base = { id: `ev-${i}`, senderAccountId: sender, createdAt: new Date(Date.UTC(2024, 0, 1) + i * 1000).toISOString() };
    const pick = next();
    const target = shown[Math.floor(next() * shown.length)];
    let message: TimelineMessage;
    if (pick < 0.4 || !target) {
      message = { ...base, kind: "message", plaintext: `${WORDS[i % WORDS.length]} message ${i}` };
      shown.push(message);
    } else if (pick < 0.55) {
      message = { ...base, kind: "reaction", plaintext: "", reaction: { targetId: target.id, emoji: ["👍", "🎉", "❤️"][i % 3]!, action: next() < 0.8 ? "add" : "remove" } };
    } else if (pick < 0.65) {
      message = { ...base, senderAccountId: target.senderAccountId, kind: "edit", plaintext: "", edit: { targetId: target.id, text: `edited ${i}` } };
    } else if (pick < 0.7) {
      message = { ...base, kind: "redaction", plaintext: "", redaction: { targetId: target.id } };
    } else if (pick < 0.75) {
      message = { ...base, kind: "pin", plaintext: "", pin: { targetId: target.id, action: "add" } };
    } else if (pick < 0.8 || polls.length === 0) {
      message = {
        ...base,
        kind: "poll",
        plaintext: "",
        poll: { question: `poll ${i}`, options: Array.from({ length: 4 }, (_, o) => ({ id: `ev-${i}-o${o}`, label: `option ${o}` })) },
      };
      shown.push(message);
      polls.push(message);
    } else {
      const poll = polls[Math.floor(next() * polls.length)]!;
      const option = poll.poll!.options[Math.floor(next() * 4)]!;
      message = { ...base, kind: "poll_vote", plaintext: "", pollVote: { pollId: poll.id, optionId: option.id, action: next() < 0.85 ? "add" : "remove" } };
    }
    list.push(message);
  }
  return list;
}

function medianMs(runs: number, work: () => void): number {
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    work();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)]!;
}

const fmt = (ms: number) => `${ms.toFixed(3)} ms`;

/** Each figure under its own column: headers, then rows, every column padded to its widest cell. */
function table(title: string, headers: readonly string[], rows: readonly (readonly string[])[]): string {
  const widths = headers.map((header, c) => Math.max(header.length, ...rows.map((row) => (row[c] ?? "").length)));
  // The first column is a label (left-aligned); the rest are figures (right-aligned).
  const line = (cells: readonly string[]) =>
    cells.map((cell, c) => (c === 0 ? cell.padEnd(widths[c]!) : cell.padStart(widths[c]!))).join("   ").trimEnd();
  return [title, `  ${line(headers)}`, ...rows.map((row) => `  ${line(row)}`)].join("\n");
}

const ratio = (project: number, anchor: number) => `${(project / anchor).toFixed(2)}x`;

/** Medians of two timings taken in alternating rounds, so drifting load hits both alike. */
async function interleavedMedians(rounds: number, a: () => Promise<unknown>, b: () => Promise<unknown>): Promise<[number, number]> {
  const times: [number[], number[]] = [[], []];
  for (let i = 0; i < rounds; i++) {
    for (const [slot, work] of [[0, a], [1, b]] as const) {
      const start = performance.now();
      await work();
      times[slot].push(performance.now() - start);
    }
  }
  const median = (list: number[]) => list.sort((x, y) => x - y)[Math.floor(list.length / 2)]!;
  return [median(times[0]), median(times[1])];
}

it("timeline reduction", () => {
  const moderators = new Set(["acc-0", "acc-1"]);
  const reduceAll = (list: TimelineMessage[]) => () => {
    const reduction = reduceTimelineEvents(list, "acc-3", moderators);
    for (const message of list) applyTimelineState(message, reduction);
    aggregateReactions(list, "acc-3");
  };
  const reduceOnly = (list: TimelineMessage[]) => () => {
    reduceTimelineEvents(list, "acc-3", moderators);
  };
  const rows: string[][] = [];
  for (const [label, work] of [
    ["reduceTimelineEvents alone", reduceOnly],
    ["reduce + apply to every row + reactions", reduceAll],
  ] as const) {
    const ms = [1_000, 10_000].map((size) => {
      const list = timeline(size);
      medianMs(5, work(list)); // warm-up
      return medianMs(31, work(list));
    }) as [number, number];
    rows.push([
      label,
      fmt(ms[0]),
      `${ms[0].toFixed(3)} µs`,
      fmt(ms[1]),
      `${(ms[1] / 10).toFixed(3)} µs`,
      (ms[1] / ms[0]).toFixed(2),
    ]);
  }
  console.log(
    table(
      "timeline reduction, median of 31 runs (10k / 1k ratio: linear = 10):",
      ["", "1,000 events", "per event", "10,000 events", "per event", "10k / 1k"],
      rows,
    ),
  );
});

it("search archive", () => {
  const next = random(7);
  const entries: SearchArchiveEntry[] = Array.from({ length: SEARCH_ARCHIVE_MAX_ENTRIES }, (_, i) => ({
    resourceKind: i % 3 === 0 ? "direct" : "room",
    resourceId: `res-${i % 40}`,
    resourceName: `room ${WORDS[i % WORDS.length]}`,
    ...(i % 3 === 0 ? {} : { denId: "den-1", denName: "Harbour Den" }),
    messageId: `m-${i}`,
    senderDisplayName: `Sender ${i % 50}`,
    plaintext: Array.from({ length: 40 }, () => WORDS[Math.floor(next() * WORDS.length)]).join(" "),
    createdAt: new Date(Date.UTC(2024, 0, 1) + (SEARCH_ARCHIVE_MAX_ENTRIES - i) * 60_000).toISOString(),
  }));
  const text = serializeSearchArchive(entries);
  const parsed = parseSearchArchive(text);

  const firstSearch = medianMs(1, () => searchArchive(parsed, "keeper lamp"));
  const queries = ["h", "ha", "har", "harb", "harbour", "harbour t", "harbour ti", "zzz"];
  const keystroke = medianMs(31, () => {
    for (const q of queries) searchArchive(parsed, q);
  }) / queries.length;
  // The floor of a keystroke: a plain scan of the same lower-cased texts for the same queries.
  const texts = parsed.map((e) => [e.senderDisplayName, e.plaintext, e.resourceName, e.denName ?? ""].join(" ").toLocaleLowerCase());
  const plainScan = medianMs(31, () => {
    for (const q of queries) {
      const needle = q.trim().toLocaleLowerCase();
      const found: number[] = [];
      for (let i = 0; i < texts.length && found.length < 50; i++) if (texts[i]!.includes(needle)) found.push(i);
    }
  }) / queries.length;
  const timelineForIndex: TimelineMessage[] = Array.from({ length: 200 }, (_, i) => ({
    id: `new-${i}`,
    senderAccountId: "acc-1",
    senderDisplayName: "Ana",
    createdAt: new Date(Date.UTC(2025, 0, 1) + i * 1000).toISOString(),
    kind: "message",
    plaintext: `fresh ${WORDS[i % WORDS.length]}`,
  }));
  const resource = { resourceKind: "room", resourceId: "res-1", resourceName: "room one", denId: "den-1", denName: "Harbour Den" } as const;
  const indexed = indexConversation(parsed, resource, timelineForIndex);
  const reindex = medianMs(31, () => indexConversation(indexed, resource, timelineForIndex));
  const parse = medianMs(11, () => parseSearchArchive(text));

  console.log(
    table(
      `search archive of ${entries.length.toLocaleString("en")} entries (${(text.length / 1024).toFixed(0)} KiB stored):`,
      ["", "time"],
      [
        ["first search (builds the lower-cased texts)", fmt(firstSearch)],
        ["re-index 200 unchanged messages", fmt(reindex)],
        ["parse the stored archive", fmt(parse)],
      ],
    ),
  );
  console.log(
    table("search archive, one keystroke (median of 31 rounds of 8 queries):", ["", "project", "anchor", "ratio"], [
      ["searchArchive / plain scan of the texts", fmt(keystroke), fmt(plainScan), ratio(keystroke, plainScan)],
    ]),
  );
});

// One vault write against its floor: the back end's own write of the same value (one AES-GCM
// encryption and one IndexedDB put, here on fake-indexeddb), in a vault whose index already
// lists 300 keys.
it("vault write", async () => {
  (globalThis as { indexedDB?: IDBFactory }).indexedDB = new IDBFactory();
  try {
    await openSecureVault("bench@example.test", "bench password");
    const value = JSON.stringify({ nonce: "n".repeat(16), ciphertext: "c".repeat(64) });
    for (let i = 0; i < 300; i++) await secureSet(`moxary.room-key.v1.room-${i}`, value);
    const backend = currentVaultBackend();
    let fresh = 0;
    const [existing, existingFloor] = await interleavedMedians(
      101,
      () => secureSet("moxary.room-key.v1.room-7", value),
      () => backend.set("moxary.room-key.v1.room-7", value),
    );
    const [added, addedFloor] = await interleavedMedians(
      101,
      () => secureSet(`moxary.room-key.v1.new-${fresh++}`, value),
      () => backend.set("moxary.room-key.v1.floor", value),
    );
    console.log(
      table("vault write (median of 101 interleaved rounds):", ["", "project", "anchor", "ratio"], [
        ["secureSet, existing key / AES-GCM + put", fmt(existing), fmt(existingFloor), ratio(existing, existingFloor)],
        ["secureSet, new key / AES-GCM + put", fmt(added), fmt(addedFloor), ratio(added, addedFloor)],
      ]),
    );
  } finally {
    await closeSecureVault();
    delete (globalThis as { indexedDB?: IDBFactory }).indexedDB;
  }
});
