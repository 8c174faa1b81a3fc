import { describe, expect, it } from "vitest";
import { decodeEventPayload, encodeEventPayload, type Attachment, type EventPayload } from "./eventPayload";
import {
  editPayload,
  messagePayload,
  pinPayload,
  pollPayload,
  pollVotePayload,
  stampPayload,
  threadReplyPayload,
  toggleReactionPayload,
} from "./messagePayloads";
import type { TimelineMessage } from "./timeline";

const attachment: Attachment = { name: "a.txt", mime: "text/plain", size: 1, dataUrl: "data:text/plain;base64,QQ==" };
const message = (over: Partial<TimelineMessage> = {}): TimelineMessage => ({
  id: "m1",
  senderAccountId: "acc",
  createdAt: "2026-01-01T00:00:00.000Z",
  plaintext: "hello",
  kind: "message",
  ...over,
});
const checkpoint = {
  version: 1,
  protocolEpoch: 2,
  manifestGeneration: 1,
  manifestHash: "m".repeat(43),
  treeSize: 7,
  rootHash: "r".repeat(43),
  securityStateRoot: "s".repeat(43),
  timestamp: "2026-01-01T00:00:00.000Z",
};

describe("message payloads", () => {
  it.each([
    ["white space only", "   ", undefined, undefined],
    ["trimmed text", "  hi  ", undefined, { kind: "message", text: "hi" }],
    ["attachment without text", " ", attachment, { kind: "message", text: "", attachment }],
  ])("%s", (_name, text, att, want) => {
    expect(messagePayload(text, att)).toEqual(want);
  });

  it("a thread reply answers the root and belongs to it; none without an open thread", () => {
    expect(threadReplyPayload("x", undefined, "root")).toEqual({ kind: "message", text: "x", replyTo: "root", threadRoot: "root" });
    expect(threadReplyPayload("x", undefined, undefined)).toBeUndefined();
  });

  it.each([
    ["cancelled", null, undefined],
    ["empty", "  ", undefined],
    ["unchanged", " hello ", undefined],
    ["changed", " hello again ", { kind: "edit", text: "", edit: { targetId: "m1", text: "hello again" } }],
  ])("edit answer %s", (_name, answer, want) => {
    expect(editPayload(message(), answer)).toEqual(want);
  });

  it("toggles follow the current state", () => {
    expect(toggleReactionPayload("m1", { emoji: "👍", count: 2, reactedByMe: true }).reaction?.action).toBe("remove");
    expect(toggleReactionPayload("m1", { emoji: "👍", count: 2, reactedByMe: false }).reaction?.action).toBe("add");
    expect(pinPayload(message({ pinned: true })).pin).toEqual({ targetId: "m1", action: "remove" });
    expect(pollVotePayload(message({ id: "p" }), "o1", false).pollVote).toEqual({ pollId: "p", optionId: "o1", action: "add" });
  });

  it("poll options get distinct ids and the payload decodes after stamping", () => {
    const poll = pollPayload("Lunch?", ["Yes", "No", "Later"]);
    const ids = poll.poll!.options.map((o) => o.id);
    expect(new Set(ids).size).toBe(3);
    expect(poll.poll!.closesAt).toBeUndefined();
    const stamped = stampPayload(poll, checkpoint);
    const decoded = decodeEventPayload(encodeEventPayload(stamped));
    expect(decoded.kind).toBe("poll");
    expect(decoded.poll).toEqual(poll.poll);
    expect(decoded.checkpoint).toEqual({
      protocolEpoch: 2,
      manifestGeneration: 1,
      manifestHash: checkpoint.manifestHash,
      treeSize: 7,
      rootHash: checkpoint.rootHash,
      securityStateRoot: checkpoint.securityStateRoot,
    });
  });

  it("stamping writes the checkpoint last and replaces one already there", () => {
    const payload: EventPayload = { kind: "message", text: "x", checkpoint: { ...checkpoint, treeSize: 1 } };
    const text = encodeEventPayload(stampPayload(payload, checkpoint));
    expect(Object.keys(JSON.parse(text))).toEqual(["v", "kind", "text", "checkpoint"]);
    expect(JSON.parse(text).checkpoint.treeSize).toBe(7);
  });
});
