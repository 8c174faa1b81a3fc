// The Den Recovery Secret as the creator saves and confirms it: the text file's
// name and exact content, and the three-word check that proves it was saved.

/** The 1-based positions of the words the creator types back. */
export const CONFIRMATION_WORD_POSITIONS = [3, 7, 10] as const;

export const CONFIRMATION_MISMATCH = "Those confirmation words do not match. Check the saved secret and try again.";
/** What "Download .txt" says: the first only once the file is written. */
export const RECOVERY_SECRET_FILE_TEXTS = {
  saved: "Recovery Secret text file downloaded.",
  notSaved: "The Recovery Secret text file was not saved.",
} as const;

/** Edge hyphens stay: the slug names one Den's file, it is not a display name. */
export function recoverySecretFileName(denName: string): string {
  const slug = denName.toLocaleLowerCase().replace(/[^a-z0-9]+/g, "-");
  return `moxary-${slug}-recovery-secret.txt`;
}

/** Eleven lines joined by LF, the last one empty, so the file ends with a line feed. */
export function recoverySecretFileText(denName: string, secret: string, now: Date): string {
  return [
    "MOXARY DEN RECOVERY SECRET",
    `Den: ${denName}`,
    `Created: ${now.toISOString()}`,
    "",
    "This ten-word secret decrypts an encrypted backup of this Den's room keys.",
    "Moxary's service stores only the encrypted backup and cannot use this file or these words to read room content.",
    "Store this file somewhere separate from your signed-in devices. Do not send these words in chat.",
    "",
    "RECOVERY SECRET",
    secret,
    "",
  ].join("\n");
}

/** Trimmed, lower-cased, inner white space collapsed: how typed words are compared. */
export function normaliseWords(typed: string): string {
  return typed.trim().toLocaleLowerCase().replace(/\s+/g, " ");
}

export function expectedConfirmation(secret: string): string {
  const words = secret.toLocaleLowerCase().split(" ");
  return CONFIRMATION_WORD_POSITIONS.map((position) => words[position - 1] ?? "").join(" ");
}

export function confirmationMatches(secret: string, typed: string): boolean {
  return normaliseWords(typed) === expectedConfirmation(secret);
}
