import { describe, expect, it } from "vitest";
import type { NotificationState } from "../engine/apiTypes";
import { mentionsUser, notificationLevelFor } from "./notifications";

describe("mentionsUser", () => {
  it.each([
    ["hello @ada", true],
    ["@ADA can you look", true],
    ["(@ada)", true],
    ["email me at x@ada", false],
    ["hi @ada_", false],
    ["hi @adam", false],
    ["hi @ada2", false],
    ["@ada.", true],
    ["no mention here", false],
    ["@ad a", false],
    ["first @adam then @ada", true],
    // "İ" lower-cases to two code units; the neighbours are those of the text as written.
    ["İa@ada", false],
    ["İİ @ada", true],
    ["İ@ada", true],
    ["@adaİ", true],
  ])("%j → %s", (text, want) => {
    expect(mentionsUser(text, "ada")).toBe(want);
  });

  it("takes the username's characters literally", () => {
    expect(mentionsUser("hi @a.b", "a.b")).toBe(true);
    expect(mentionsUser("hi @axb", "a.b")).toBe(false);
  });
});

describe("notificationLevelFor", () => {
  const state: NotificationState = {
    unread: [],
    roomLevel: "mentions",
    directLevel: "none",
    denOverrides: [{ scopeId: "den-1", level: "all" }],
    roomOverrides: [{ scopeId: "room-quiet", level: "none" }],
  };
  it.each([
    ["no state", null, "room", "room-1", "den-1", "all"],
    ["a room override wins over its Den's", state, "room", "room-quiet", "den-1", "none"],
    ["a Den override for rooms without their own", state, "room", "room-1", "den-1", "all"],
    ["the room level otherwise", state, "room", "room-1", "den-2", "mentions"],
    ["the room level without a Den", state, "room", "room-1", null, "mentions"],
    ["direct conversations take the direct level", state, "direct", "conversation-1", null, "none"],
  ] as const)("%s", (_name, value, kind, id, denId, want) => {
    expect(notificationLevelFor(value, kind, id, denId)).toBe(want);
  });
});
