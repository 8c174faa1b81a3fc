export function inviteLink(webBaseUrl: string, code: string): string {
  return `${webBaseUrl.replace(/\/+$/, "")}/join/${code}`;
}

export function linkWithoutScheme(link: string): string {
  return link.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "");
}

export const INVITE_COPIED = "Invite link copied.";
export const INVITE_COPY_FAILED = "The invite link could not be copied. Select and copy it by hand.";
