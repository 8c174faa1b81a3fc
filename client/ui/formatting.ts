// The formatters every screen shows times, sizes and counts with. Each is total: whatever
// it is given (a value another person or the service chose, of any type) it answers a text
// and never throws; a value it cannot show reads as the neutral placeholder.
//
// A time is read once where it enters (the payload decoder keeps the instant it accepted;
// the service reader checks the service's texts); these take that instant, or a text, which
// they read with the same strict ISO 8601 reader, never with the platform's own date parser
// (JavaScriptCore and V8 read many texts differently, and an unreadable one throws later).

import { dateTimeValue } from "../engine/eventPayload";

/** What a formatter shows for a value it cannot show. */
export const UNKNOWN_VALUE = "—";

/** A time as it may reach a view: an instant in milliseconds, a date-time text, or nothing. */
export type TimeValue = number | string | Date | null | undefined;

// The range of instants a Date can hold (±100,000,000 days around the epoch).
const LAST_INSTANT = 8.64e15;

/** The instant of a time value, or undefined when it has none the platform can show. */
export function instantOf(time: unknown): number | undefined {
  let value: number;
  if (typeof time === "number") value = time;
  else if (typeof time === "string") value = dateTimeValue(time);
  else if (time instanceof Date) value = time.getTime();
  else return undefined;
  return Number.isFinite(value) && Math.abs(value) <= LAST_INSTANT ? value : undefined;
}

/** The text of the date-time attribute of a `<time>` element, or undefined without an instant. */
export function machineTime(time: unknown): string | undefined {
  const instant = instantOf(time);
  return instant === undefined ? undefined : new Date(instant).toISOString();
}

// One formatter for every call: building one per call costs far more than formatting, and a
// timeline formats a time for each of its messages. Each is built on its first use, not when
// this module loads: the page's first date formatter loads the locale's calendar data (30-110 ms
// in a fresh Chromium page), which the sign-in page, showing no date, must not wait for.
function formatter(options: Intl.DateTimeFormatOptions): () => Intl.DateTimeFormat {
  let built: Intl.DateTimeFormat | undefined;
  return () => (built ??= new Intl.DateTimeFormat(undefined, options));
}

const TIME_OF_DAY = formatter({ hour: "numeric", minute: "2-digit" });
const DATE_TIME = formatter({ dateStyle: "medium", timeStyle: "short" });
const DATE = formatter({ dateStyle: "medium" });

function formatWith(format: () => Intl.DateTimeFormat, time: unknown): string {
  const instant = instantOf(time);
  if (instant === undefined) return UNKNOWN_VALUE;
  try {
    return format().format(instant);
  } catch {
    return UNKNOWN_VALUE;
  }
}

/** Local time of day: numeric hour, two-digit minute, in the platform's locale. */
export function formatTime(time: unknown): string {
  return formatWith(TIME_OF_DAY, time);
}

/** Local date with a medium date style and a short time style. */
export function formatDateTime(time: unknown): string {
  return formatWith(DATE_TIME, time);
}

/** Local date with a medium date style. */
export function formatDate(time: unknown): string {
  return formatWith(DATE, time);
}

/** A whole number of things as digits; anything else (negative, fractional, not a number) reads as the placeholder. */
export function formatCount(count: unknown): string {
  return typeof count === "number" && Number.isSafeInteger(count) && count >= 0 ? String(count) : UNKNOWN_VALUE;
}

/** A byte count: B below 1,024, KiB below 1,048,576, MiB above, one decimal for the larger units. */
export function formatBytes(bytes: unknown): string {
  if (typeof bytes !== "number" || !Number.isSafeInteger(bytes) || bytes < 0) return UNKNOWN_VALUE;
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / 1_048_576).toFixed(1)} MiB`;
}

const THIS_YEAR = formatter({ month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
const OTHER_YEAR = formatter({ year: "numeric", month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
const FULL = formatter({ dateStyle: "full", timeStyle: "short" });

export interface MessageTime {
  /** What the message shows: the time alone today, else the date with the time. */
  short: string;
  /** The whole date and time, for the tooltip and the accessible name; empty without a time. */
  full: string;
}

/** When a message was written, as it is shown; a time it cannot show reads as the placeholder. */
export function messageTime(time: unknown, now: Date = new Date()): MessageTime {
  const instant = instantOf(time);
  if (instant === undefined) return { short: UNKNOWN_VALUE, full: "" };
  const when = new Date(instant);
  const sameYear = when.getFullYear() === now.getFullYear();
  const today = sameYear && when.getMonth() === now.getMonth() && when.getDate() === now.getDate();
  return { short: formatWith(today ? TIME_OF_DAY : sameYear ? THIS_YEAR : OTHER_YEAR, instant), full: formatWith(FULL, instant) };
}
