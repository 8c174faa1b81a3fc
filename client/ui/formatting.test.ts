import { describe, expect, it } from "vitest";
import { memberCountText } from "../admin/rules/denEntry";
import { plural } from "../admin/panel/panelFrame";
import { badgeText, expiresInDays } from "../session/utilities";
import { formatBytes, formatCount, formatDate, formatDateTime, formatTime, machineTime, UNKNOWN_VALUE } from "./formatting";

// Times a peer or the service may hand over: every one must format without throwing.
const HOSTILE_TIMES: readonly unknown[] = [
  "not a date",
  "",
  "2030-05-04T25:00Z",
  "2030-02-30",
  "2030-05-04T10:00:60Z",
  "+275760-09-13T00:00:00.001Z",
  "May 4, 2030",
  "1e21",
  Number.NaN,
  Number.POSITIVE_INFINITY,
  -Number.MAX_VALUE,
  8.64e15 + 1,
  new Date(Number.NaN),
  null,
  undefined,
  {},
  [],
  true,
  Symbol("time"),
  10n,
];

const DATE_TIME = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });
const TIME_OF_DAY = new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit" });

describe("total formatters", () => {
  it.each(HOSTILE_TIMES.map((time) => [String(typeof time === "symbol" ? "symbol" : time), time]))(
    "a time of %s shows the placeholder in every time formatter",
    (_name, time) => {
      for (const format of [formatTime, formatDateTime, formatDate]) expect(format(time)).toBe(UNKNOWN_VALUE);
      expect(machineTime(time)).toBeUndefined();
    },
  );

  // ISO 8601 forms that JavaScript engines read differently or not at all: the instant is
  // read by our own reader, so every engine shows the same time.
  it.each([
    ["2030-05-04T18:30+01", Date.UTC(2030, 4, 4, 17, 30)],
    ["2030-05-04T10:00:00,5Z", Date.UTC(2030, 4, 4, 10, 0, 0, 500)],
    ["2030-05-04T10:00-00", Date.UTC(2030, 4, 4, 10, 0)],
    ["2030-05-04T10:00:00.123456789+05:30", Date.UTC(2030, 4, 4, 4, 30, 0, 123)],
    ["2030-05-04", Date.UTC(2030, 4, 4)],
  ])("%s formats as the instant it names", (text, instant) => {
    expect(formatDateTime(text)).toBe(DATE_TIME.format(instant));
    expect(formatTime(text)).toBe(TIME_OF_DAY.format(instant));
    expect(machineTime(text)).toBe(new Date(instant).toISOString());
  });

  it("an instant, a Date and the text of the same moment format alike", () => {
    const instant = Date.UTC(2026, 2, 1, 10, 5);
    const text = "2026-03-01T10:05:00.000Z";
    expect(formatDateTime(instant)).toBe(DATE_TIME.format(instant));
    expect(formatDateTime(new Date(instant))).toBe(formatDateTime(text));
    expect(formatTime(instant)).toBe(formatTime(text));
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KiB"],
    [1_048_576, "1.0 MiB"],
    [-1, UNKNOWN_VALUE],
    [1.5, UNKNOWN_VALUE],
    [Number.NaN, UNKNOWN_VALUE],
    [Number.POSITIVE_INFINITY, UNKNOWN_VALUE],
    [2 ** 60, UNKNOWN_VALUE],
    ["1024", UNKNOWN_VALUE],
    [null, UNKNOWN_VALUE],
  ])("formatBytes(%s) = %s", (bytes, want) => expect(formatBytes(bytes)).toBe(want));

  it.each([
    [0, "0"],
    [25, "25"],
    [Number.MAX_SAFE_INTEGER, "9007199254740991"],
    [-3, UNKNOWN_VALUE],
    [2.5, UNKNOWN_VALUE],
    [1e300, UNKNOWN_VALUE],
    [Number.NaN, UNKNOWN_VALUE],
    ["7", UNKNOWN_VALUE],
    [undefined, UNKNOWN_VALUE],
  ])("formatCount(%s) = %s", (count, want) => expect(formatCount(count)).toBe(want));

  it.each([
    [Number.NaN, UNKNOWN_VALUE],
    [-4, UNKNOWN_VALUE],
    [1e300, "99+"],
    [7, "7"],
  ])("badgeText(%s) = %s", (count, want) => expect(badgeText(count)).toBe(want));

  it.each(["not a date", Number.NaN, undefined, "2030-13-01"])("expiresInDays(%s) shows the placeholder", (time) => {
    expect(expiresInDays(time as string, Date.UTC(2026, 0, 1))).toBe(UNKNOWN_VALUE);
  });
});

describe("count lines", () => {
  it.each([
    [1, "1 member"],
    [3, "3 members"],
    [Number.NaN, "— members"],
    [-2, "— members"],
  ])("a count of %s members reads %j in discovery and the administration", (count, want) => {
    expect(memberCountText(count)).toBe(want);
    expect(plural(count, "member")).toBe(want);
  });
});
