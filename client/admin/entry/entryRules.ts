// Field rules of the account entry pages.

/** Tokens from e-mail links are at least this long; shorter text is still being typed. */
export const ENTRY_TOKEN_MIN_LENGTH = 32;
export const ENTRY_PASSWORD_MIN_LENGTH = 12;
export const ENTRY_EMAIL_MIN_LENGTH = 3;

/** Token fields drop surrounding white space on every change (pasted links often carry some). */
export function trimToken(text: string): string {
  return text.trim();
}

/** The reset page asks for a new password only once a full token is present. */
export function passwordResetMode(token: string): "reset" | "request" {
  return token.length >= ENTRY_TOKEN_MIN_LENGTH ? "reset" : "request";
}
