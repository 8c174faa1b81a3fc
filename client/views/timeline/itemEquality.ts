// The reduction builds fresh message and reaction objects on every change, so the
// list compares what an item shows rather than object identity: a new message then
// redraws that one item, not all of them.

import type { PollOptionResult, ReactionSummary, TimelineMessage } from "../../engine/timeline";

const SHOWN_FIELDS = [
  "id",
  "senderAccountId",
  "senderDisplayName",
  "senderHandle",
  "createdAt",
  "kind",
  "plaintext",
  "replyTo",
  "failedToDecrypt",
  "senderUnverified",
  "redacted",
  "editedAt",
  "pinned",
  "attachment",
  "poll",
  "calendarEvent",
] as const satisfies readonly (keyof TimelineMessage)[];

function samePollResults(a: readonly PollOptionResult[] | undefined, b: readonly PollOptionResult[] | undefined): boolean {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  return a.every((option, i) => {
    const other = b[i]!;
    return option.id === other.id && option.label === other.label && option.votes === other.votes && option.votedByMe === other.votedByMe;
  });
}

export function sameShownMessage(a: TimelineMessage, b: TimelineMessage): boolean {
  if (a === b) return true;
  return SHOWN_FIELDS.every((field) => a[field] === b[field]) && samePollResults(a.pollResults, b.pollResults);
}

export function sameReactions(a: readonly ReactionSummary[], b: readonly ReactionSummary[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  return a.every((reaction, i) => {
    const other = b[i]!;
    return reaction.emoji === other.emoji && reaction.count === other.count && reaction.reactedByMe === other.reactedByMe;
  });
}
