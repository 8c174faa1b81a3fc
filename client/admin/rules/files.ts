// File names and downloads shared by the template export and the bot configuration.

import { saveJsonFile, type SaveResult } from "../../session/savingFiles";

/** Lower-cased, every run of other characters one "-", no edge hyphens; "bot" when nothing is left. */
export function slugify(text: string): string {
  const slug = text
    .toLowerCase()
    .replace(/[^a-z0-9_-]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return slug === "" ? "bot" : slug;
}

export function jsonFileText(value: unknown): string {
  return JSON.stringify(value, null, 2);
}

/** Saves a JSON file where the user chooses; `saved` is false when the user cancelled. */
export function downloadJson(fileName: string, value: unknown, title: string): Promise<SaveResult> {
  return saveJsonFile(fileName, jsonFileText(value), title);
}

/** The distinct ids in code-unit order. */
export function sortedUnique(ids: readonly string[]): string[] {
  return [...new Set(ids)].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export function sameIdSet(a: readonly string[], b: readonly string[]): boolean {
  const left = sortedUnique(a);
  const right = sortedUnique(b);
  return left.length === right.length && left.every((id, index) => id === right[index]);
}
