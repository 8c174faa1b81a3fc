import { formatCount } from "../../ui/formatting";

// Input rules of the small Den entry forms: invite codes and the discovery search.

export const INVITE_CODE_MAX_LENGTH = 9;

/** Invite codes are shown and sent upper-cased; a pasted tail past the limit is dropped. */
export function normaliseInviteCode(typed: string): string {
  return typed.toUpperCase().slice(0, INVITE_CODE_MAX_LENGTH);
}

export const DISCOVERY_QUERY_MIN = 3;
export const DISCOVERY_QUERY_MAX = 64;

/** The search may run once the trimmed query has at least three code points (three emoji count as three). */
export function discoveryQueryReady(query: string): boolean {
  return Array.from(query.trim()).length >= DISCOVERY_QUERY_MIN;
}

/** The empty-list text: this one counts UTF-16 code units, as the list's own hint always has. */
export function discoveryEmptyText(query: string): string {
  return query.trim().length < DISCOVERY_QUERY_MIN
    ? "Enter at least 3 characters to search published Dens."
    : "No published Dens match that search.";
}

export function memberCountText(count: number): string {
  return `${formatCount(count)} ${count === 1 ? "member" : "members"}`;
}
