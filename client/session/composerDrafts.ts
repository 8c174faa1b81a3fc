// What a person has typed or attached but not sent, one draft per conversation, for as
// long as the session lasts. Each composer reads and writes only the draft of its own
// conversation, so text written for one room can never be sent in another; a send
// that finishes after the person moved on settles the draft it was started from.

import type { Attachment } from "../engine/eventPayload";

export interface ComposerDraft {
  readonly text: string;
  readonly attachment: Attachment | null;
  /** A send of this draft is on its way; the composer takes no second one meanwhile. */
  readonly sending: boolean;
}

export const EMPTY_DRAFT: ComposerDraft = Object.freeze({ text: "", attachment: null, sending: false });

/** The draft key of a room, a direct conversation, or the thread under one root message. */
export function draftKey(kind: "room" | "direct" | "thread", id: string): string {
  return `${kind}:${id}`;
}

export class ComposerDrafts {
  private readonly drafts = new Map<string, ComposerDraft>();
  private readonly listeners = new Set<() => void>();

  /** The same object until the draft changes, as `useSyncExternalStore` needs. */
  get(key: string): ComposerDraft {
    return this.drafts.get(key) ?? EMPTY_DRAFT;
  }

  update(key: string, patch: Partial<ComposerDraft>): void {
    const next = { ...this.get(key), ...patch };
    if (next.text === "" && next.attachment === null && !next.sending) this.drafts.delete(key);
    else this.drafts.set(key, Object.freeze(next));
    this.notify();
  }

  /**
   * After a successful send: drops what was sent. Text typed or a file chosen while the
   * send was on its way is newer than what was sent, and stays.
   */
  settleSent(key: string, sent: Pick<ComposerDraft, "text" | "attachment">): void {
    const now = this.get(key);
    this.update(key, {
      text: now.text === sent.text ? "" : now.text,
      attachment: now.attachment === sent.attachment ? null : now.attachment,
      sending: false,
    });
  }

  /** Every draft goes (sign-out). */
  clear(): void {
    this.drafts.clear();
    this.notify();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private notify(): void {
    for (const listener of this.listeners) listener();
  }
}
