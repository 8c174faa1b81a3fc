import { describe, expect, it } from "vitest";
import { parseDenTemplate } from "./denTemplate";

const room = (name: string) => ({ name, topic: "", motd: "", kind: "text", visibility: "open", minimumRole: "member", category: "", position: 0 });
const template = (denName: string, roomName = "general") =>
  JSON.stringify({ version: 1, exportedAt: "2026-03-01T10:00:00.000Z", den: { name: denName, description: "", iconDataUrl: null }, rooms: [room(roomName)] });

// An imported template creates names that every member will see: the same characters are
// refused there as in the forms, with the reason.
describe("names in an imported template", () => {
  it.each([
    ["a Den name with an override", template("\u202ECopper Hollow"), "The template's Den name contains an invisible or control character (U+202E)."],
    ["a Den name with a zero-width space", template("Copper\u200BHollow"), "The template's Den name contains an invisible or control character (U+200B)."],
    ["a room name of a Hangul filler", template("Copper Hollow", "gen\u3164eral"), "Room 1's name contains an invisible or control character (U+3164)."],
  ])("%s is refused", (_what, text, message) => {
    expect(() => parseDenTemplate(text)).toThrow(message);
  });

  it("a name in another script is taken", () => {
    expect(parseDenTemplate(template("שלום", "общий")).rooms[0]!.name).toBe("общий");
  });
});
