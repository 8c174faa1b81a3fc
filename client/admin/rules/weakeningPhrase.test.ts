import { describe, expect, it } from "vitest";
import { weakeningConfirmed, weakeningPhrase, weakeningPrompt } from "./policy";

// The phrase is typed by a person reading the Den's name on screen: it asks for the name as
// shown, never for a character that cannot be seen or typed.
describe("the weakening phrase of a Den whose name hides characters", () => {
  it.each([
    ["a zero-width space", "Copper\u200BHollow", "WEAKEN CopperHollow"],
    ["a right-to-left override", "\u202ECopper Hollow", "WEAKEN Copper Hollow"],
    ["a control character", "Copper\u0007 Hollow", "WEAKEN Copper Hollow"],
    ["nothing hidden", "Copper Hollow", "WEAKEN Copper Hollow"],
  ])("with %s asks for what is shown", (_what, name, typed) => {
    expect(weakeningPhrase(name)).toBe(typed);
    expect(weakeningPrompt(name)).toContain(`“${typed}”`);
    expect(weakeningConfirmed(name, typed)).toBe(true);
    expect(weakeningConfirmed(name, typed.toLowerCase())).toBe(false);
    expect(weakeningConfirmed(name, null)).toBe(false);
  });
});
