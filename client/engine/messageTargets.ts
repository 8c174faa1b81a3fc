// An action, a reply or a thread reply names the message it is about by the id the service
// gave that message, and the service gives every id: served under each other's ids, two
// messages would trade their removals, edits, pins, reactions, votes and replies. So the
// sender also signs which message it meant (`targetEvent`, what that message signed as its
// account, device and client event id), and a load points each reference at the message of
// its list that carries that signature, whatever id it is served under there.

import type { EventPayload, PayloadMembers, SignedEventRef } from "./eventPayload";
import type { TimelineMessage } from "./timeline";

/** The one message a payload refers to, by the id it was served under: its target, poll or thread root, or the message it answers. */
export function referencedId(payload: PayloadMembers): string | undefined {
  return (
    payload.reaction?.targetId ??
    payload.edit?.targetId ??
    payload.redaction?.targetId ??
    payload.pin?.targetId ??
    payload.pollVote?.pollId ??
    payload.threadRoot ??
    payload.replyTo
  );
}

/**
 * The payload with the signed identity of the message it refers to: the one its builder took
 * from the message acted on, else that of the message as the sender's own list shows it;
 * without one when neither has it (the message is not there or proved no sender).
 */
export function withTargetEvent(payload: EventPayload, shown: readonly TimelineMessage[]): EventPayload {
  const id = referencedId(payload);
  if (id === undefined || payload.targetEvent) return payload;
  const target = shown.find((message) => message.id === id)?.signedEvent;
  return target ? { ...payload, targetEvent: target } : payload;
}

const identity = (ref: SignedEventRef) => JSON.stringify([ref.accountId, ref.deviceId, ref.clientEventId]);

/**
 * Points each entry's references at the message its writer signed them for (`targets[i]`,
 * entry i's signed target). A reference goes to the id the list serves that message under;
 * when the list does not hold the message, a reference stays only if the list serves nothing
 * under its id (so it points at nothing shown). An action whose reference cannot stay is
 * left out; a message keeps its text and loses only the reply or thread it cannot prove.
 */
export function followSignedTargets(
  entries: readonly TimelineMessage[],
  targets: readonly (SignedEventRef | undefined)[],
): TimelineMessage[] {
  const servedUnder = new Map<string, string>();
  const served = new Set<string>();
  for (const entry of entries) {
    served.add(entry.id);
    const signed = entry.signedEvent && identity(entry.signedEvent);
    if (signed !== undefined && !servedUnder.has(signed)) servedUnder.set(signed, entry.id);
  }
  const followed: TimelineMessage[] = [];
  entries.forEach((entry, i) => {
    // The signature names one message: the one `referencedId` reads. Another reference of the
    // same entry (a reply inside a thread answering someone other than the root) proves nothing.
    const signedFor = referencedId(entry);
    const target = targets[i];
    const resolve = (id: string): string | undefined => {
      const at = target && id === signedFor ? servedUnder.get(identity(target)) : undefined;
      if (at !== undefined) return at;
      return served.has(id) ? undefined : id;
    };
    let next = entry;
    // A copy only when a reference moves, so an unchanged entry stays the object it was.
    const set = (change: (copy: TimelineMessage) => void) => {
      if (next === entry) next = { ...entry };
      change(next);
    };
    const action = (
      [
        ["reaction", "targetId"],
        ["edit", "targetId"],
        ["redaction", "targetId"],
        ["pin", "targetId"],
        ["pollVote", "pollId"],
      ] as const
    ).find(([member]) => entry[member] !== undefined);
    if (action) {
      const [member, field] = action;
      const current = (entry[member] as unknown as Record<string, string>)[field]!;
      const id = resolve(current);
      if (id === undefined) return;
      if (id !== current) set((copy) => ((copy as unknown as Record<string, unknown>)[member] = { ...entry[member], [field]: id }));
    }
    for (const field of ["replyTo", "threadRoot"] as const) {
      const current = entry[field];
      if (current === undefined) continue;
      const id = resolve(current);
      if (id === undefined) set((copy) => delete copy[field]);
      else if (id !== current) set((copy) => (copy[field] = id));
    }
    followed.push(next);
  });
  return followed;
}
