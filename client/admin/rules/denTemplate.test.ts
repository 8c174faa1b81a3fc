import { describe, expect, it } from "vitest";
import { DEN_TEMPLATE_MAX_BYTES, exportDenTemplate, parseDenTemplate, roomsInCreationOrder } from "./denTemplate";

const room = (name: string, extra: Record<string, unknown> = {}) => ({
  name,
  topic: "",
  motd: "",
  kind: "text",
  visibility: "open",
  minimumRole: "member",
  category: "",
  position: 0,
  ...extra,
});
const file = (overrides: Record<string, unknown> = {}, den: Record<string, unknown> = {}) =>
  JSON.stringify({
    version: 1,
    exportedAt: "2026-01-02T03:04:05.000Z",
    den: { name: "Copper Hollow", description: "", iconDataUrl: null, ...den },
    rooms: [room("general")],
    ...overrides,
  });

describe("parseDenTemplate: the first failing rule answers", () => {
  it.each<[string, string, string]>([
    ["not JSON", "{", "The selected file is not valid JSON."],
    ["an array", "[]", "This is not a Moxary Den template."],
    ["null", "null", "This is not a Moxary Den template."],
    ["a number", "3", "This is not a Moxary Den template."],
    ["version 2", file({ version: 2 }), "This template version is not supported."],
    ["den missing", file({ den: null }), "This template version is not supported."],
    ["rooms not a list", file({ rooms: {} }), "This template version is not supported."],
    ["blank Den name", file({}, { name: "   " }), "The template contains an invalid Den name or description."],
    ["Den name of 65", file({}, { name: "x".repeat(65) }), "The template contains an invalid Den name or description."],
    ["description of 513", file({}, { description: "x".repeat(513) }), "The template contains an invalid Den name or description."],
    ["GIF logo", file({}, { iconDataUrl: "data:image/gif;base64,AAAA" }), "The template contains an invalid Den logo."],
    ["logo of 350,001", file({}, { iconDataUrl: "data:image/png;base64," + "A".repeat(350_001 - 22) }), "The template contains an invalid Den logo."],
    ["no rooms", file({ rooms: [] }), "A Den template must contain between 1 and 100 rooms."],
    ["101 rooms", file({ rooms: Array.from({ length: 101 }, (_, i) => room(`r${i}`)) }), "A Den template must contain between 1 and 100 rooms."],
    ["room not an object", file({ rooms: [room("a"), null] }), "Room 2 is invalid."],
    ["name with a space", file({ rooms: [room("two words")] }), "Room 1 contains unsupported settings."],
    ["topic missing", file({ rooms: [{ ...room("a"), topic: undefined }] }), "Room 1 contains unsupported settings."],
    ["negative position", file({ rooms: [room("a", { position: -1 })] }), "Room 1 contains unsupported settings."],
    ["fractional position", file({ rooms: [room("a", { position: 1.5 })] }), "Room 1 contains unsupported settings."],
    ["position past the service's 1,000,000", file({ rooms: [room("a"), room("b", { position: 2_000_000 })] }), "Room 2 contains unsupported settings."],
    ["position 1e21", file({ rooms: [room("a", { position: 1e21 })] }), "Room 1 contains unsupported settings."],
    ["a logo whose data is not base64", file({}, { iconDataUrl: "data:image/png;base64,!!!!" }), "The template contains an invalid Den logo."],
    ["a logo decoding past 256 KiB", file({}, { iconDataUrl: "data:image/webp;base64," + "A".repeat(349_532) }), "The template contains an invalid Den logo."],
    ["unknown kind", file({ rooms: [room("a", { kind: "forum" })] }), "Room 1 contains unsupported settings."],
    ["name of 49 code points", file({ rooms: [room("ж".repeat(49))] }), "Room 1 contains unsupported settings."],
    ["repeated name", file({ rooms: [room("General"), room("general")] }), "The template repeats the room name general."],
    // Both a bad logo and no rooms: the logo rule comes first.
    ["several faults", file({ rooms: [] }, { iconDataUrl: 7 }), "The template contains an invalid Den logo."],
  ])("%s", (_name, text, message) => {
    expect(() => parseDenTemplate(text)).toThrow(message);
  });

  it("reads 100 rooms, Unicode names, absent motd and category, an absent exportedAt as the epoch, and drops unknown members", () => {
    const rooms = Array.from({ length: 98 }, (_, i) => room(`r${i}`));
    const text = JSON.stringify({
      version: 1,
      den: { name: "Den", description: "", extra: true },
      rooms: [...rooms, { name: "Κήπος", topic: "t", kind: "voice", visibility: "hidden", minimumRole: "owner", position: 3, secret: 1 }, room("кот")],
    });
    const template = parseDenTemplate(text);
    expect(template.exportedAt).toBe("1970-01-01T00:00:00.000Z");
    expect(template.den).toEqual({ name: "Den", description: "", iconDataUrl: null });
    expect(template.rooms).toHaveLength(100);
    expect(template.rooms[98]).toEqual({
      name: "Κήπος",
      topic: "t",
      motd: "",
      kind: "voice",
      visibility: "hidden",
      minimumRole: "owner",
      category: "",
      position: 3,
    });
  });

  it("orders creation by position, keeping file order on ties", () => {
    const template = parseDenTemplate(file({ rooms: [room("c", { position: 2 }), room("a", { position: 0 }), room("b", { position: 0 })] }));
    expect(roomsInCreationOrder(template).map((r) => r.name)).toEqual(["a", "b", "c"]);
  });

  it("round-trips an export", () => {
    const exported = exportDenTemplate({ name: "Den", description: "d", iconDataUrl: null }, [room("general") as never]);
    expect(parseDenTemplate(JSON.stringify(exported))).toEqual(exported);
    expect(DEN_TEMPLATE_MAX_BYTES).toBe(786_432);
  });
});
