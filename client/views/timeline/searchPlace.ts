import type { SearchArchiveEntry } from "../../engine/searchArchive";

/** Where a search hit was written: "Den · #room" for a room, "Direct · name" for a conversation. */
export function searchPlace(entry: SearchArchiveEntry): string {
  if (entry.resourceKind === "direct") return `Direct · ${entry.resourceName}`;
  return `${entry.denName ? `${entry.denName} · ` : ""}#${entry.resourceName}`;
}

export const SEARCH_SNIPPET_LIMIT = 130;
