import { describe, expect, it } from "vitest";
import type { DenRole } from "./apiTypes";
import { mayChangeRole, mayModerate, roleRank } from "./denRoles";

describe("Den roles", () => {
  it.each([
    ["owner", 4],
    ["administrator", 3],
    ["moderator", 2],
    ["member", 1],
    ["bot", 1],
  ])("roleRank(%s) = %d", (role, rank) => expect(roleRank(role)).toBe(rank));

  it.each<[string, DenRole, { role: DenRole; isBot?: boolean; accountId?: string }, boolean]>([
    ["moderator on a member", "moderator", { role: "member" }, true],
    ["moderator on a moderator", "moderator", { role: "moderator" }, false],
    ["moderator on an administrator", "moderator", { role: "administrator" }, false],
    ["administrator on a moderator", "administrator", { role: "moderator" }, true],
    ["administrator on an administrator", "administrator", { role: "administrator" }, false],
    ["administrator on the owner", "administrator", { role: "owner" }, false],
    ["owner on an administrator", "owner", { role: "administrator" }, true],
    ["owner on a bot", "owner", { role: "member", isBot: true }, false],
    ["owner on themselves", "owner", { role: "member", accountId: "me" }, false],
    ["member on a member", "member", { role: "member" }, false],
  ])("moderation, %s: %s", (_name, viewerRole, target, want) => {
    expect(mayModerate({ accountId: "me", role: viewerRole }, { accountId: "x", isBot: false, ...target })).toBe(want);
  });

  it.each<[DenRole, DenRole, DenRole, boolean]>([
    ["owner", "moderator", "administrator", true],
    ["owner", "administrator", "member", true],
    ["owner", "member", "administrator", true],
    ["administrator", "member", "moderator", true],
    ["administrator", "moderator", "member", true],
    ["administrator", "moderator", "administrator", false],
    ["administrator", "administrator", "member", false],
    ["administrator", "administrator", "moderator", false],
    ["moderator", "member", "moderator", false],
    ["member", "member", "moderator", false],
  ])("a role change by the %s of a %s to %s: %s", (viewer, from, to, want) => {
    expect(mayChangeRole(viewer, from, to)).toBe(want);
  });
});
