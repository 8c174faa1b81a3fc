import type { SearchArchiveEntry } from "../../engine/searchArchive";
import { shownName } from "../../ui/names";

/** Where a search hit was written: "Den · #room" for a room, "Direct · name" for a conversation. */
export function searchPlace(entry: SearchArchiveEntry): string {
  if (entry.resourceKind === "direct") return `Direct · ${shownName(entry.resourceName)}`;
  return `${entry.denName ? `${shownName(entry.denName)} · ` : ""}#${shownName(entry.resourceName)}`;
}

export const SEARCH_SNIPPET_LIMIT = 130;
