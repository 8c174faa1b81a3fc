// The payload of every user action in a room or direct conversation, before the sender stamps
// it with its checkpoint. The senders in messages.ts and direct.ts encrypt and upload what
// these answer; a builder that answers undefined means "nothing to send". Only the edit and
// the removal ask the user first.

import type { Attachment, CheckpointReference, EventPayload, ToggleAction } from "./eventPayload";
import type { ReactionSummary, TimelineMessage } from "./timeline";

export const EDIT_PROMPT_TEXT = "Edit message";
export const REDACTION_CONFIRM_TEXT =
  "Remove this message from the conversation? Connected clients will show a signed tombstone.";

/** The two questions some actions ask; the window's own dialogs unless a caller gives others. */
export interface Dialogs {
  prompt(message: string, initial: string): string | null | Promise<string | null>;
  confirm(message: string): boolean | Promise<boolean>;
}

export const windowDialogs: Dialogs = {
  prompt: (message, initial) => window.prompt(message, initial),
  confirm: (message) => window.confirm(message),
};

/** The six members of a verified checkpoint (a `Checkpoint` payload has them all). */
export function checkpointReference(checkpoint: CheckpointReference): CheckpointReference {
  return {
    protocolEpoch: checkpoint.protocolEpoch,
    manifestGeneration: checkpoint.manifestGeneration,
    manifestHash: checkpoint.manifestHash,
    treeSize: checkpoint.treeSize,
    rootHash: checkpoint.rootHash,
    securityStateRoot: checkpoint.securityStateRoot,
  };
}

/** The payload with its checkpoint last, as every client of this version writes it. */
export function stampPayload(payload: EventPayload, checkpoint: CheckpointReference): EventPayload {
  const { checkpoint: _replaced, ...members } = payload;
  return { ...members, checkpoint: checkpointReference(checkpoint) };
}

export interface TextOptions {
  replyTo?: string | undefined;
  threadRoot?: string | undefined;
}

/** A message; undefined when the trimmed text is empty and there is no attachment. */
export function messagePayload(
  text: string,
  attachment: Attachment | undefined,
  options: TextOptions = {},
): EventPayload | undefined {
  const trimmed = text.trim();
  if (trimmed === "" && !attachment) return undefined;
  const payload: EventPayload = { kind: "message", text: trimmed };
  if (attachment) payload.attachment = attachment;
  if (options.replyTo !== undefined) payload.replyTo = options.replyTo;
  if (options.threadRoot !== undefined) payload.threadRoot = options.threadRoot;
  return payload;
}

/** A reply inside a thread: it answers the root and belongs to it. */
export function threadReplyPayload(
  text: string,
  attachment: Attachment | undefined,
  threadRootId: string | undefined,
): EventPayload | undefined {
  if (threadRootId === undefined) return undefined;
  return messagePayload(text, attachment, { replyTo: threadRootId, threadRoot: threadRootId });
}

export function reactionPayload(targetId: string, emoji: string, action: ToggleAction): EventPayload {
  return { kind: "reaction", text: "", reaction: { targetId, emoji, action } };
}

/** Pressing an existing reaction takes the own one back, or adds it. */
export function toggleReactionPayload(targetId: string, summary: ReactionSummary): EventPayload {
  return reactionPayload(targetId, summary.emoji, summary.reactedByMe ? "remove" : "add");
}

/** What the message acted on signed, when it proved its sender (the sender adds it otherwise, from its list). */
function about(message: TimelineMessage): Pick<EventPayload, "targetEvent"> {
  return message.signedEvent ? { targetEvent: message.signedEvent } : {};
}

/** The answer of the edit prompt; undefined when cancelled, empty or unchanged. */
export function editPayload(message: TimelineMessage, answer: string | null | undefined): EventPayload | undefined {
  if (answer === null || answer === undefined) return undefined;
  const text = answer.trim();
  if (text === "" || text === message.plaintext) return undefined;
  return { kind: "edit", text: "", edit: { targetId: message.id, text }, ...about(message) };
}

/** Asks for the new text with the message's own filled in; answers the edit, if any. */
export async function askEditPayload(message: TimelineMessage, dialogs: Dialogs): Promise<EventPayload | undefined> {
  return editPayload(message, await dialogs.prompt(EDIT_PROMPT_TEXT, message.plaintext));
}

export function redactionPayload(targetId: string): EventPayload {
  return { kind: "redaction", text: "", redaction: { targetId } };
}

/** Asks before a removal; answers it only when the user agreed. */
export async function askRedactionPayload(message: TimelineMessage, dialogs: Dialogs): Promise<EventPayload | undefined> {
  return (await dialogs.confirm(REDACTION_CONFIRM_TEXT)) ? { ...redactionPayload(message.id), ...about(message) } : undefined;
}

export function pinPayload(message: TimelineMessage): EventPayload {
  return { kind: "pin", text: "", pin: { targetId: message.id, action: message.pinned ? "remove" : "add" }, ...about(message) };
}

export function pollVotePayload(poll: TimelineMessage, optionId: string, alreadyVoted: boolean): EventPayload {
  return {
    kind: "poll_vote",
    text: "",
    pollVote: { pollId: poll.id, optionId, action: alreadyVoted ? "remove" : "add" },
    ...about(poll),
  };
}

/** Each option gets its own random id; `closesAt` only when given. */
export function pollPayload(question: string, labels: readonly string[], closesAt?: string): EventPayload {
  const poll: NonNullable<EventPayload["poll"]> = {
    question,
    options: labels.map((label) => ({ id: crypto.randomUUID(), label })),
  };
  if (closesAt !== undefined) poll.closesAt = closesAt;
  return { kind: "poll", text: "", poll };
}

export function calendarEventPayload(title: string, description: string, startsAt: string): EventPayload {
  return { kind: "event", text: "", calendarEvent: { title, description, startsAt } };
}
