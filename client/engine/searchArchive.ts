// Search runs on the device because the service holds only ciphertext. Every opened
// conversation is indexed from its decrypted, reduced timeline into a bounded archive that
// the vault encrypts at rest. The bound keeps it small enough to hold in memory, scan on
// every keystroke and rewrite whole.

import { readStoredJson, secureGet, secureSet, type SecureWriteOptions } from "../security/secureVault";
import { dateTimeValue, isDateTimeText } from "./eventPayload";
import type { TimelineMessage } from "./timeline";

export const SEARCH_ARCHIVE_KEY = "moxary.local-search-archive.v1";
export const SEARCH_ARCHIVE_VERSION = 1;
export const SEARCH_ARCHIVE_MAX_ENTRIES = 2_500;
export const SEARCH_ARCHIVE_TEXT_LIMIT = 4_000;
export const SEARCH_RESULTS_DEFAULT_LIMIT = 50;

const ID_MAX = 200;
const NAME_MAX = 300;

export type SearchResourceKind = "room" | "direct";

export interface SearchArchiveEntry {
  resourceKind: SearchResourceKind;
  resourceId: string;
  resourceName: string;
  denId?: string;
  denName?: string;
  messageId: string;
  senderDisplayName: string;
  plaintext: string;
  createdAt: string;
  threadRoot?: string;
}

export type SearchResource =
  | { resourceKind: "room"; resourceId: string; resourceName: string; denId: string; denName: string }
  | { resourceKind: "direct"; resourceId: string; resourceName: string };

const ENTRY_MEMBERS = [
  "resourceKind",
  "resourceId",
  "resourceName",
  "denId",
  "denName",
  "messageId",
  "senderDisplayName",
  "plaintext",
  "createdAt",
  "threadRoot",
] as const satisfies readonly (keyof SearchArchiveEntry)[];

function isTextOfLength(value: unknown, max: number): value is string {
  return typeof value === "string" && value.length >= 1 && value.length <= max;
}

function isOptionalText(value: unknown, max: number): boolean {
  return value === undefined || isTextOfLength(value, max);
}

/** An optional member is absent or valid; null or empty is not absent. */
export function isSearchArchiveEntry(value: unknown): value is SearchArchiveEntry {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const e = value as Record<string, unknown>;
  return (
    (e.resourceKind === "room" || e.resourceKind === "direct") &&
    isTextOfLength(e.resourceId, ID_MAX) &&
    isTextOfLength(e.resourceName, NAME_MAX) &&
    isOptionalText(e.denId, ID_MAX) &&
    isOptionalText(e.denName, NAME_MAX) &&
    isTextOfLength(e.messageId, ID_MAX) &&
    isTextOfLength(e.senderDisplayName, NAME_MAX) &&
    isTextOfLength(e.plaintext, SEARCH_ARCHIVE_TEXT_LIMIT) &&
    isDateTimeText(e.createdAt) &&
    isOptionalText(e.threadRoot, ID_MAX)
  );
}

/** A copy holding only the entry's own members, absent ones left out. */
function cleanEntry(entry: SearchArchiveEntry): SearchArchiveEntry {
  const out: Record<string, unknown> = {};
  for (const name of ENTRY_MEMBERS) {
    if (entry[name] !== undefined) out[name] = entry[name];
  }
  return out as unknown as SearchArchiveEntry;
}

function sameEntry(a: SearchArchiveEntry, b: SearchArchiveEntry): boolean {
  return ENTRY_MEMBERS.every((name) => a[name] === b[name]);
}

function isIndexable(message: TimelineMessage): boolean {
  return (
    !message.failedToDecrypt &&
    !message.senderUnverified &&
    !message.redacted &&
    (message.kind === undefined || message.kind === "message") &&
    message.plaintext.trim() !== ""
  );
}

function entryFor(resource: SearchResource, message: TimelineMessage): SearchArchiveEntry {
  const entry: Record<string, unknown> = {
    resourceKind: resource.resourceKind,
    resourceId: resource.resourceId,
    resourceName: resource.resourceName,
  };
  // Optional members are absent rather than empty.
  if (resource.resourceKind === "room") {
    if (resource.denId) entry.denId = resource.denId;
    if (resource.denName) entry.denName = resource.denName;
  }
  entry.messageId = message.id;
  entry.senderDisplayName = message.senderDisplayName;
  entry.plaintext = message.plaintext.slice(0, SEARCH_ARCHIVE_TEXT_LIMIT);
  entry.createdAt = message.createdAt;
  if (message.threadRoot) entry.threadRoot = message.threadRoot;
  return entry as unknown as SearchArchiveEntry;
}

// Each entry's instant, read from its text once per entry object; entries are never mutated.
const entryTimes = new WeakMap<SearchArchiveEntry, number>();

function timeOf(entry: SearchArchiveEntry): number {
  let time = entryTimes.get(entry);
  if (time === undefined) {
    time = dateTimeValue(entry.createdAt);
    entryTimes.set(entry, time);
  }
  return time;
}

function newestFirst(entries: readonly SearchArchiveEntry[]): SearchArchiveEntry[] {
  // Array.prototype.sort is stable, but the index makes equal times keep their order explicitly.
  const decorated = entries.map((entry, index) => ({ entry, time: timeOf(entry), index }));
  decorated.sort((a, b) => b.time - a.time || a.index - b.index);
  return decorated.map((d) => d.entry);
}

// Lists this module built newest first, with their search texts once the first search asked
// for them. The lists are frozen, so they stay in that order, and a search over one can stop
// at its limit instead of scanning and sorting every match.
const newestFirstLists = new WeakMap<readonly SearchArchiveEntry[], string[] | undefined>();

function keptNewestFirst(list: SearchArchiveEntry[]): SearchArchiveEntry[] {
  newestFirstLists.set(Object.freeze(list), undefined);
  return list;
}

/**
 * Re-indexes one conversation: its earlier entries are replaced by the messages of this
 * timeline. Hands back the very same list when nothing changed, so that no save follows.
 * A message whose entry would not pass the stored form's rules (a missing sender name, an
 * unreadable time) is left out rather than stored and then dropped at the next sign-in.
 */
export function indexConversation(
  entries: SearchArchiveEntry[],
  resource: SearchResource,
  timeline: readonly TimelineMessage[],
): SearchArchiveEntry[] {
  const kept = entries.filter(
    (e) => e.resourceKind !== resource.resourceKind || e.resourceId !== resource.resourceId,
  );
  const fresh: SearchArchiveEntry[] = [];
  for (const message of timeline) {
    if (!isIndexable(message)) continue;
    const entry = entryFor(resource, message);
    if (isSearchArchiveEntry(entry)) fresh.push(entry);
  }
  const next = newestFirst([...kept, ...fresh]).slice(0, SEARCH_ARCHIVE_MAX_ENTRIES);
  if (next.length === entries.length && next.every((e, i) => sameEntry(e, entries[i]!))) {
    return entries;
  }
  return keptNewestFirst(next);
}

// Lower-cased search text per entry object, built on first use; entries are never mutated.
const searchTexts = new WeakMap<SearchArchiveEntry, string>();

function searchTextOf(entry: SearchArchiveEntry): string {
  let text = searchTexts.get(entry);
  if (text === undefined) {
    text = [entry.senderDisplayName, entry.plaintext, entry.resourceName, entry.denName ?? ""]
      .join(" ")
      .toLocaleLowerCase();
    searchTexts.set(entry, text);
  }
  return text;
}

export function searchArchive(
  entries: readonly SearchArchiveEntry[],
  query: string,
  limit: number = SEARCH_RESULTS_DEFAULT_LIMIT,
): SearchArchiveEntry[] {
  const needle = query.trim().toLocaleLowerCase();
  const max = Math.floor(limit);
  if (needle === "" || !(max > 0)) return [];
  if (newestFirstLists.has(entries)) {
    let texts = newestFirstLists.get(entries);
    if (!texts) newestFirstLists.set(entries, (texts = entries.map(searchTextOf)));
    const found: SearchArchiveEntry[] = [];
    for (let i = 0; i < texts.length; i++) {
      if (texts[i]!.includes(needle) && found.push(entries[i]!) === max) break;
    }
    return found;
  }
  const matches = entries.filter((entry) => searchTextOf(entry).includes(needle));
  // The archive is kept newest first, so the matches usually are already: one pass over
  // their cached times confirms it, and only a list out of order is sorted.
  let ordered = true;
  for (let i = 1; ordered && i < matches.length; i++) ordered = !(timeOf(matches[i]!) > timeOf(matches[i - 1]!));
  return (ordered ? matches : newestFirst(matches)).slice(0, max);
}

export function serializeSearchArchive(entries: readonly SearchArchiveEntry[]): string {
  return JSON.stringify({
    version: SEARCH_ARCHIVE_VERSION,
    entries: entries.slice(0, SEARCH_ARCHIVE_MAX_ENTRIES),
  });
}

/**
 * The valid entries of a stored archive, newest first (as they were written); anything
 * unreadable reads as an empty archive. The list is frozen.
 */
export function parseSearchArchive(text: string | null | undefined): SearchArchiveEntry[] {
  const parsed = readStoredJson(text);
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return [];
  const record = parsed as Record<string, unknown>;
  if (record.version !== SEARCH_ARCHIVE_VERSION || !Array.isArray(record.entries)) return [];
  return keptNewestFirst(
    newestFirst(record.entries.filter(isSearchArchiveEntry).slice(0, SEARCH_ARCHIVE_MAX_ENTRIES).map(cleanEntry)),
  );
}

/** The vault operations the archive needs; the open account vault unless a test gives one. */
export interface ArchiveVault {
  secureGet(key: string): Promise<string | undefined>;
  secureSet(key: string, value: string, options?: SecureWriteOptions): Promise<void>;
}

const openVault: ArchiveVault = { secureGet, secureSet };

export async function loadSearchArchive(vault: ArchiveVault = openVault): Promise<SearchArchiveEntry[]> {
  return parseSearchArchive(await vault.secureGet(SEARCH_ARCHIVE_KEY));
}

/** One archive write. The session runs these through its save chain so the last state wins. */
export async function saveSearchArchive(
  entries: readonly SearchArchiveEntry[],
  vault: ArchiveVault = openVault,
): Promise<void> {
  // The archive is rebuilt from the conversations as they are read again: it is saved behind the page.
  await vault.secureSet(SEARCH_ARCHIVE_KEY, serializeSearchArchive(entries), { durable: false });
}
