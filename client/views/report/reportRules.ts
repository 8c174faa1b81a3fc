import type { TimelineMessage } from "../../engine/timeline";

export const REPORT_CATEGORIES = [
  ["harassment", "Harassment"],
  ["threats", "Threats or violence"],
  ["spam", "Spam or scams"],
  ["impersonation", "Impersonation"],
  ["other", "Other"],
] as const;
export type ReportCategory = (typeof REPORT_CATEGORIES)[number][0];

export const DESCRIPTION_MIN = 10;
export const DESCRIPTION_MAX = 2_000;

/** A description can go to preview when its trimmed length is in range. */
export function descriptionReady(text: string): boolean {
  const length = text.trim().length;
  return length >= DESCRIPTION_MIN && length <= DESCRIPTION_MAX;
}

const EVIDENCE_KINDS = new Set(["message", "poll", "event"]);

/** The newest message, poll or event that opened on this device, whoever sent it. */
export function latestEvidence(messages: readonly TimelineMessage[]): TimelineMessage | undefined {
  for (let i = messages.length - 1; i >= 0; i--) {
    const message = messages[i]!;
    if (!message.failedToDecrypt && EVIDENCE_KINDS.has(message.kind ?? "")) return message;
  }
  return undefined;
}
