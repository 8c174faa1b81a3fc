import { describe, expect, it } from "vitest";
import { LIMITS, textProblem } from "./fieldRules";

// Every field where this client creates a name refuses the characters that hide or reorder,
// with a sentence naming the field and the character.
describe("name fields", () => {
  const names = ["denName", "denNameEdit", "ownName", "groupName", "botName", "username", "denDisplayName"] as const;
  it.each(names)("%s refuses an override and a zero-width space, and takes a plain name", (field) => {
    const limit = LIMITS[field];
    expect(textProblem("\u202EHollow", limit)).toBe(`${limit.label} cannot contain invisible or control characters (U+202E).`);
    expect(textProblem("Hol\u200Blow", limit)).toBe(`${limit.label} cannot contain invisible or control characters (U+200B).`);
    expect(textProblem("Hollow", limit)).toBeNull();
  });

  it("a field that names nothing is not held to it", () => {
    expect(textProblem("ten words\u200B here and a few more", LIMITS.recoverySecret)).toBeNull();
  });
});
