// Turns the decoded events of one conversation (oldest first) into what the timeline shows.
// Authority is decided here, not by the sender's payload: edits count only from the
// target's sender, removals from the sender or a moderator, pins only from a moderator.

import type { EventKind, PayloadMembers, SignedEventRef } from "./eventPayload";

export const MESSAGE_REMOVED_TEXT = "Message removed";

export interface PollOptionResult {
  id: string;
  label: string;
  votes: number;
  votedByMe: boolean;
}

/** A fetched message with its decoded payload members and, after reduction, its state. */
export interface TimelineMessage extends PayloadMembers {
  id: string;
  senderAccountId: string;
  senderDisplayName?: string;
  senderHandle?: string;
  keyVersion?: number;
  conversationId?: string;
  createdAt: string;
  receivedAt?: string;
  nonce?: string;
  ciphertext?: string;

  plaintext: string;
  kind?: EventKind;
  failedToDecrypt?: boolean;
  /**
   * The message proves no sender (unsigned, or its signed statement does not hold): it
   * carries the mark as its text, no kind, no payload and no sender name or account.
   */
  senderUnverified?: boolean;
  /** The signed sender's Den role by the verified governance state (rooms only). */
  senderRole?: string;
  /** What the message signed as its account, device and client event id (proven messages only). */
  signedEvent?: SignedEventRef;

  editedAt?: string;
  redacted?: boolean;
  pinned?: boolean;
  pollResults?: PollOptionResult[];
}

export interface TimelineEdit {
  text: string;
  editedAt: string;
}

export interface TimelineReduction {
  edits: Map<string, TimelineEdit>;
  redacted: Set<string>;
  pinned: Set<string>;
  pollResults: Map<string, PollOptionResult[]>;
}

export interface ReactionSummary {
  emoji: string;
  count: number;
  reactedByMe: boolean;
}

const NO_MODERATORS: ReadonlySet<string> = new Set();

function isTarget(message: TimelineMessage): boolean {
  return (
    !message.failedToDecrypt &&
    (message.kind === "message" || message.kind === "poll" || message.kind === "event")
  );
}

/**
 * One pass over the list. `moderators` holds the account ids allowed to remove others'
 * messages and to pin; in a direct conversation it is empty.
 */
export function reduceTimelineEvents(
  messages: readonly TimelineMessage[],
  ownAccountId: string,
  moderators: ReadonlySet<string> = NO_MODERATORS,
): TimelineReduction {
  const targets = new Map<string, TimelineMessage>();
  for (const message of messages) {
    // The first row with an id is the one shown; a repeated id cannot take its place.
    if (isTarget(message) && !targets.has(message.id)) targets.set(message.id, message);
  }

  const edits = new Map<string, TimelineEdit>();
  const redacted = new Set<string>();
  const pinned = new Set<string>();
  // poll id → option id → sender → active
  const votes = new Map<string, Map<string, Map<string, boolean>>>();

  for (const message of messages) {
    if (message.failedToDecrypt) continue;
    const sender = message.senderAccountId;
    switch (message.kind) {
      case "edit": {
        const edit = message.edit;
        const target = edit && targets.get(edit.targetId);
        if (edit && target && target.kind === "message" && target.senderAccountId === sender) {
          edits.set(edit.targetId, { text: edit.text, editedAt: message.createdAt });
        }
        break;
      }
      case "redaction": {
        const target = message.redaction && targets.get(message.redaction.targetId);
        if (target && (target.senderAccountId === sender || moderators.has(sender))) {
          redacted.add(target.id);
        }
        break;
      }
      case "pin": {
        const pin = message.pin;
        if (pin && targets.has(pin.targetId) && moderators.has(sender)) {
          if (pin.action === "add") pinned.add(pin.targetId);
          else pinned.delete(pin.targetId);
        }
        break;
      }
      case "poll_vote": {
        const vote = message.pollVote;
        const poll = vote && targets.get(vote.pollId)?.poll;
        if (!vote || !poll || !poll.options.some((o) => o.id === vote.optionId)) break;
        let byOption = votes.get(vote.pollId);
        if (!byOption) votes.set(vote.pollId, (byOption = new Map()));
        let bySender = byOption.get(vote.optionId);
        if (!bySender) byOption.set(vote.optionId, (bySender = new Map()));
        bySender.set(sender, vote.action === "add");
        break;
      }
      default:
        break;
    }
  }

  const pollResults = new Map<string, PollOptionResult[]>();
  for (const [id, target] of targets) {
    if (!target.poll) continue;
    const byOption = votes.get(id);
    pollResults.set(
      id,
      target.poll.options.map((option) => {
        let count = 0;
        let votedByMe = false;
        for (const [voter, active] of byOption?.get(option.id) ?? []) {
          if (!active) continue;
          count++;
          if (voter === ownAccountId) votedByMe = true;
        }
        return { id: option.id, label: option.label, votes: count, votedByMe };
      }),
    );
  }

  return { edits, redacted, pinned, pollResults };
}

/** The message as the timeline shows it after reduction. */
export function applyTimelineState<M extends TimelineMessage>(
  message: M,
  reduction: TimelineReduction,
): M {
  const { attachment, editedAt: _editedAt, pollResults: _pollResults, ...rest } = message;
  const shown = { ...rest } as M;
  const results = reduction.pollResults.get(message.id);
  if (results) shown.pollResults = results;
  shown.pinned = reduction.pinned.has(message.id);
  if (reduction.redacted.has(message.id)) {
    // A removal wins over any edit, before or after it.
    shown.redacted = true;
    shown.plaintext = MESSAGE_REMOVED_TEXT;
    return shown;
  }
  shown.redacted = false;
  if (attachment !== undefined) shown.attachment = attachment;
  const edit = reduction.edits.get(message.id);
  if (edit) {
    shown.plaintext = edit.text;
    shown.editedAt = edit.editedAt;
  }
  return shown;
}

/**
 * Reaction counts per target. The last state of each (target, emoji, sender) counts; the
 * emoji of a target are listed in the order in which each first counted.
 */
export function aggregateReactions(
  messages: readonly TimelineMessage[],
  ownAccountId: string,
): Map<string, ReactionSummary[]> {
  // Keyed by a JSON triple so that no id or emoji can run into its neighbour.
  const states = new Map<string, { targetId: string; emoji: string; sender: string; active: boolean }>();
  for (const message of messages) {
    if (message.kind !== "reaction" || !message.reaction || message.failedToDecrypt) continue;
    const { targetId, emoji, action } = message.reaction;
    const sender = message.senderAccountId;
    const key = JSON.stringify([targetId, emoji, sender]);
    const state = states.get(key);
    if (state) state.active = action === "add";
    else states.set(key, { targetId, emoji, sender, active: action === "add" });
  }

  const byTarget = new Map<string, Map<string, ReactionSummary>>();
  for (const state of states.values()) {
    if (!state.active) continue;
    let byEmoji = byTarget.get(state.targetId);
    if (!byEmoji) byTarget.set(state.targetId, (byEmoji = new Map()));
    let summary = byEmoji.get(state.emoji);
    if (!summary) byEmoji.set(state.emoji, (summary = { emoji: state.emoji, count: 0, reactedByMe: false }));
    summary.count++;
    if (state.sender === ownAccountId) summary.reactedByMe = true;
  }

  const result = new Map<string, ReactionSummary[]>();
  for (const [targetId, byEmoji] of byTarget) result.set(targetId, [...byEmoji.values()]);
  return result;
}
