import { describe, expect, it } from "vitest";
import type { DenMember } from "../engine/apiTypes";
import { badgeText, errorMessage, expiresInDays, groupMembersByRole, initials, presenceLabel, roleGroupLabel, truncateText } from "./utilities";

describe("shared utilities", () => {
  it.each([
    ["   ", "M"],
    ["", "M"],
    ["ada lovelace byron", "AL"],
    ["  grace  ", "G"],
    ["élise ünal", "ÉÜ"],
  ])("initials(%j) = %s", (name, want) => expect(initials(name)).toBe(want));

  it("truncateText keeps 71 characters and an ellipsis of 80, and folds white space", () => {
    const long = "x".repeat(80);
    expect(truncateText(long)).toBe(`${"x".repeat(71)}…`);
    expect(truncateText("  a \n\t b  ")).toBe("a b");
    expect(truncateText("abcdef", 4)).toBe("abc…");
  });

  it.each([
    [99, "99"],
    [100, "99+"],
    [0, "0"],
  ])("badgeText(%d) = %s", (count, want) => expect(badgeText(count)).toBe(want));

  it.each([
    ["two hours ahead", 2 * 3_600_000, "in 1 day"],
    ["already past", -5 * 86_400_000, "in 1 day"],
    ["a day and a minute ahead", 86_400_000 + 60_000, "in 2 days"],
    ["exactly three days", 3 * 86_400_000, "in 3 days"],
  ])("expiresInDays: %s", (_name, offset, want) => {
    const now = Date.parse("2026-01-01T00:00:00.000Z");
    expect(expiresInDays(now + offset, now)).toBe(want);
  });

  it("errorMessage takes an error's message and falls back otherwise", () => {
    expect(errorMessage(new Error("Nope"))).toBe("Nope");
    expect(errorMessage("Nope")).toBe("The request could not be completed");
    expect(errorMessage(new Error(""))).toBe("The request could not be completed");
  });

  it("groups members by role in rank order, keeping list order and leaving out empty roles", () => {
    const member = (accountId: string, role: DenMember["role"]) => ({ accountId, role }) as DenMember;
    const groups = groupMembersByRole([member("a", "member"), member("b", "owner"), member("c", "member"), member("d", "moderator")]);
    expect(groups.map((g) => [g.role, g.members.map((m) => m.accountId)])).toEqual([
      ["owner", ["b"]],
      ["moderator", ["d"]],
      ["member", ["a", "c"]],
    ]);
  });

  it.each([
    ["owner", "Keeper"],
    ["administrator", "Administrators"],
    ["moderator", "Moderators"],
    ["guest", "Members"],
  ])("roleGroupLabel(%s) = %s", (role, want) => expect(roleGroupLabel(role)).toBe(want));

  it.each([
    ["dnd", "Do not disturb"],
    ["online", "Online"],
    ["invisible", "Invisible"],
  ])("presenceLabel(%s) = %s", (value, want) => expect(presenceLabel(value)).toBe(want));
});
