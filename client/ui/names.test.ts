import { describe, expect, it } from "vitest";
import { handleParts, hiddenCharacterIn, nameProblem, shownName } from "./names";

describe("names that hide or reorder", () => {
  it.each([
    ["a right-to-left override", "\u202Eevil", "U+202E", "evil"],
    ["an isolate", "ad\u2066min\u2069", "U+2066", "admin"],
    ["a direction mark", "admin\u200F", "U+200F", "admin"],
    ["a zero-width space", "ad\u200Bmin", "U+200B", "admin"],
    ["a zero-width joiner between Latin letters", "ad\u200Dmin", "U+200D", "admin"],
    ["a word joiner", "ad\u2060min", "U+2060", "admin"],
    ["a byte order mark", "\uFEFFadmin", "U+FEFF", "admin"],
    ["a soft hyphen", "ad\u00ADmin", "U+00AD", "admin"],
    ["a NUL", "ad\u0000min", "U+0000", "admin"],
    ["a line feed", "ad\nmin", "U+000A", "admin"],
    ["a C1 control", "ad\u0085min", "U+0085", "admin"],
    ["a line separator", "ad\u2028min", "U+2028", "admin"],
    ["a Hangul filler", "\u3164", "U+3164", ""],
    ["a variation selector after a letter", "admin\uFE0F", "U+FE0F", "admin"],
    ["a tag character outside a flag", "admin\u{E0041}", "U+E0041", "admin"],
    ["a tag sequence without its flag", "a\u{E0067}\u{E0062}\u{E007F}", "U+E0067", "a"],
  ])("%s is refused and dropped when shown", (_name, text, code, shown) => {
    expect(hiddenCharacterIn(text)).toBe(code);
    expect(nameProblem(text)).toBe(`Names cannot contain invisible or control characters; this one has ${code}.`);
    expect(shownName(text)).toBe(shown);
  });

  it.each([
    ["a plain name", "Copper Hollow"],
    ["accents", "Émile Ünal"],
    ["a right-to-left script", "שלום עליכם"],
    ["Arabic", "مرحبا"],
    ["a family emoji", "👨\u200D👩\u200D👧"],
    ["a heart with its presentation selector", "❤\uFE0F"],
    ["a heart on fire", "❤\uFE0F\u200D🔥"],
    ["a skin tone in a sequence", "👩🏽\u200D💻"],
    ["a keycap", "1\uFE0F\u20E3"],
    ["the flag of England", "🏴\u{E0067}\u{E0062}\u{E0065}\u{E006E}\u{E0067}\u{E007F}"],
    ["a Persian word with its non-joiner", "می\u200Cخواهم"],
    ["a Devanagari conjunct with a joiner", "क्\u200Dष"],
    ["an ideographic variation", "葛\u{E0100}"],
  ])("%s is a name", (_name, text) => {
    expect(hiddenCharacterIn(text)).toBeUndefined();
    expect(nameProblem(text)).toBeUndefined();
    expect(shownName(text)).toBe(text);
  });

  it("shows whatever is not text as nothing", () => {
    expect(shownName({ name: "x" })).toBe("");
    expect(shownName(undefined)).toBe("");
  });

  it.each([
    ["ada#0001", "ada", "0001"],
    ["a#b#0002", "a#b", "0002"],
    ["plain", "plain", undefined],
  ])("handleParts(%j)", (handle, name, discriminator) => {
    expect(handleParts(handle)).toEqual({ name, discriminator });
  });
});
