import { describe, expect, it } from "vitest";
import { codePointLength, integerProblem, limitCodePoints, LIMITS, POSITION_LIMIT, textProblem, type TextLimit } from "./fieldRules";

describe("field limits", () => {
  it.each<[string, string, TextLimit, string | null]>([
    ["a Den name of 2", "Ab", LIMITS.denName, null],
    ["a Den name of blanks", "   ", LIMITS.denName, "Den name must be 2 to 48 characters."],
    ["a Den name of 49", "x".repeat(49), LIMITS.denName, "Den name must be 2 to 48 characters."],
    ["an edited Den name of 64", "x".repeat(64), LIMITS.denNameEdit, null],
    ["an edited Den name of 65", "x".repeat(65), LIMITS.denNameEdit, "Den name must be 1 to 64 characters."],
    ["an own name of one blank", " ", LIMITS.ownName, "Your name in this Den must be 1 to 32 characters."],
    ["a room name of 100 emoji-free code points", "ж".repeat(100), LIMITS.roomName, null],
    ["a room name of 101", "ж".repeat(101), LIMITS.roomName, "Room name must be 1 to 100 characters."],
    ["no confirmation words", "", LIMITS.recoveryWords, "Enter words 3, 7, and 10 of the secret, in order."],
  ])("%s", (_name, value, limit, want) => expect(textProblem(value, limit)).toBe(want));

  it.each<[number, string | null]>([
    [0, null],
    [1_000_000, null],
    [-3, "Position must be a whole number from 0 to 1,000,000."],
    [1.5, "Position must be a whole number from 0 to 1,000,000."],
    [1_000_001, "Position must be a whole number from 0 to 1,000,000."],
    [Number.NaN, "Position must be a whole number from 0 to 1,000,000."],
  ])("position %d", (value, want) => expect(integerProblem(value, POSITION_LIMIT)).toBe(want));

  it("counts and cuts code points, never splitting a pair", () => {
    const emoji = "😀".repeat(40);
    expect([emoji.length, codePointLength(emoji)]).toEqual([80, 40]);
    expect(limitCodePoints("😀".repeat(70), 64)).toBe("😀".repeat(64));
    expect(limitCodePoints("ab", 64)).toBe("ab");
  });
});
