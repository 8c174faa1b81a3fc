import { describe, expect, it } from "vitest";
import type { TimelineMessage } from "../engine/timeline";
import { timelines } from "./derivedViews";

const message = (id: string, sender: string, extra: Partial<TimelineMessage> = {}): TimelineMessage => ({
  id,
  senderAccountId: sender,
  createdAt: "2030-01-01T00:00:00.000Z",
  plaintext: id,
  kind: "message",
  ...extra,
});
const removal = (id: string, sender: string, targetId: string, senderRole?: string): TimelineMessage =>
  message(id, sender, { kind: "redaction", plaintext: "", redaction: { targetId }, ...(senderRole ? { senderRole } : {}) });
const pin = (id: string, sender: string, targetId: string, senderRole?: string): TimelineMessage =>
  message(id, sender, { kind: "pin", plaintext: "", pin: { targetId, action: "add" }, ...(senderRole ? { senderRole } : {}) });

describe("who moderates the open room", () => {
  // The target is the reader's own message; the acting account's role as the load proved it.
  it.each([
    ["a moderator by the verified state", "moderator", true],
    ["an owner by the verified state", "owner", true],
    ["a member by the verified state", "member", false],
    ["an account whose role the load could not prove", undefined, false],
  ])("%s removes and pins others' messages: %s", (_name, role, applies) => {
    const list = [message("target", "reader"), removal("r", "actor", "target", role), message("other", "reader"), pin("p", "actor", "other", role)];
    const { roomTimeline } = timelines(list, [], "reader");
    expect(roomTimeline.map((m) => [m.id, m.redacted, m.pinned])).toEqual([
      ["target", applies, false],
      ["other", false, applies],
    ]);
  });
});
