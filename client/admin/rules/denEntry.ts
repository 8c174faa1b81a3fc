import { formatCount } from "../../ui/formatting";

// Input rules of the small Den entry forms: invite codes and the discovery search.

export const INVITE_CODE_MAX_LENGTH = 9;

/** Invite codes are shown and sent upper-cased; a pasted tail past the limit is dropped. */
export function normaliseInviteCode(typed: string): string {
  return typed.toUpperCase().slice(0, INVITE_CODE_MAX_LENGTH);
}

/**
 * The invite dialog hands out links ("…/join/CODE"), so a person pastes a whole link where the
 * code goes; the code is taken from it. Anything that is not such a link gives null and is pasted
 * as typed text would be.
 */
export function inviteCodeFromLink(pasted: string): string | null {
  let url: URL;
  try {
    url = new URL(pasted.trim());
  } catch {
    return null;
  }
  if (url.protocol !== "https:" && url.protocol !== "http:") return null;
  const match = /\/join\/([^/]+)\/?$/.exec(url.pathname);
  const segment = match?.[1];
  if (segment === undefined) return null;
  let code: string;
  try {
    code = decodeURIComponent(segment);
  } catch {
    return null;
  }
  return normaliseInviteCode(code);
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
