import { describe, expect, it } from "vitest";
import type { TimelineMessage } from "../../engine/timeline";
import { badgeText, expiresInDays, initials, truncateText } from "../../session/utilities";
import { downloadFileName, opaqueDataUrl } from "./attachmentLink";
import { formatBytes, formatDateTime } from "../../ui/formatting";
import { compactFlags } from "./grouping";
import { directMessageRights, roomMessageRights } from "./messageActions";

const T0 = Date.parse("2026-03-01T10:00:00Z");

function msg(sender: string, offsetMs: number, extra: Partial<TimelineMessage> = {}): TimelineMessage {
  return { id: `${sender}-${offsetMs}`, senderAccountId: sender, createdAt: new Date(T0 + offsetMs).toISOString(), plaintext: "hi", kind: "message", ...extra };
}

describe("compact grouping", () => {
  it.each([
    ["same sender 4:59 later", [msg("a", 0), msg("a", 299_000)], false, [false, true]],
    ["same sender exactly 5:00 later", [msg("a", 0), msg("a", 300_000)], false, [false, false]],
    ["another sender", [msg("a", 0), msg("b", 1_000)], false, [false, false]],
    ["an earlier time after a later one", [msg("a", 600_000), msg("a", 0)], false, [false, true]],
    ["thread replies an hour apart", [msg("a", 0), msg("a", 3_600_000)], true, [false, true]],
    ["thread, another sender", [msg("a", 0), msg("b", 10)], true, [false, false]],
    ["a time that cannot be read", [msg("a", 0), msg("a", 1_000, { createdAt: "not a date" }), msg("a", 2_000)], false, [false, false, false]],
    ["messages without a proven sender, in a row and between one sender's", [msg("", 0, { senderUnverified: true }), msg("", 10, { senderUnverified: true }), msg("a", 20), msg("", 30, { senderUnverified: true })], true, [false, false, false, false]],
  ])("%s", (_name, list, thread, want) => {
    expect(compactFlags(list, thread)).toEqual(want);
  });
});

describe("formatters", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KiB"],
    [1536, "1.5 KiB"],
    [1_048_575, "1024.0 KiB"],
    [1_048_576, "1.0 MiB"],
    [4_194_304, "4.0 MiB"],
  ])("formatBytes(%d) = %s", (bytes, want) => {
    expect(formatBytes(bytes)).toBe(want);
  });

  it("formatDateTime uses the locale's medium date and short time", () => {
    const time = "2026-03-01T10:05:00Z";
    const want = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }).format(new Date(time));
    expect(formatDateTime(time)).toBe(want);
  });

  it.each([
    ["   ", "M"],
    ["ada lovelace byron", "AL"],
    ["émile", "É"],
  ])("initials(%j) = %s", (name, want) => expect(initials(name)).toBe(want));

  it("truncateText and badgeText", () => {
    expect(truncateText("x".repeat(80))).toBe(`${"x".repeat(71)}…`);
    expect(truncateText("  a \n\t b  ")).toBe("a b");
    expect(badgeText(99)).toBe("99");
    expect(badgeText(100)).toBe("99+");
  });

  it.each([
    [2 * 3_600_000, "in 1 day"],
    [-5_000, "in 1 day"],
    [71 * 3_600_000, "in 3 days"],
  ])("expiresInDays %d ms ahead", (ahead, want) => {
    expect(expiresInDays(new Date(T0 + ahead).toISOString(), T0)).toBe(want);
  });
});

describe("message actions by role and ownership", () => {
  const own = msg("me", 0);
  const other = msg("them", 0);
  it.each([
    ["member, own message", own, "member", { edit: true, remove: true, pin: false, vote: false }],
    ["member, another's message", other, "member", { edit: false, remove: false, pin: false, vote: false }],
    ["moderator, another's message", other, "moderator", { edit: false, remove: true, pin: true, vote: false }],
    ["owner, own removed message", { ...own, redacted: true }, "owner", { edit: false, remove: false, pin: false, vote: false }],
    ["member, another's poll", { ...other, kind: "poll" as const }, "member", { edit: false, remove: false, pin: false, vote: true }],
    ["member, own poll (not editable)", { ...own, kind: "poll" as const }, "member", { edit: false, remove: true, pin: false, vote: true }],
  ] as const)("%s", (_name, message, role, want) => {
    expect(roomMessageRights(message, "me", role)).toEqual(want);
  });

  it("direct messages: only one's own may be edited or removed", () => {
    expect(directMessageRights(own, "me")).toEqual({ edit: true, remove: true, pin: false, vote: false });
    expect(directMessageRights(other, "me")).toEqual({ edit: false, remove: false, pin: false, vote: false });
  });
});

describe("attachment downloads", () => {
  it.each([
    ["invoice\u202Efdp.exe", "invoicefdp.exe"],
    ["a\u2066b\u2069.txt", "ab.txt"],
    ["CON", "_CON"],
    ["nul.txt", "_nul.txt"],
    ["com1.log", "_com1.log"],
    ["console.txt", "console.txt"],
    ["../../etc/passwd", "_.._etc_passwd"],
    ["\u202E", "attachment"],
  ])("downloadFileName(%j) = %j", (name, want) => {
    expect(downloadFileName(name)).toBe(want);
  });

  it.each([
    ["data:text/html;base64,PGI+", "data:application/octet-stream;base64,PGI+"],
    ["data:image/svg+xml,<svg onload=x>", "data:application/octet-stream,<svg onload=x>"],
    ["javascript:alert(1)", "data:application/octet-stream,"],
  ])("opaqueDataUrl(%j)", (url, want) => {
    expect(opaqueDataUrl(url)).toBe(want);
  });
});
