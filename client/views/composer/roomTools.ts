// The rules of the room tools form, apart from its drawing.

export const POLL_QUESTION_LIMIT = 300;
export const POLL_OPTIONS_TEXT_LIMIT = 1_800;
export const POLL_OPTIONS_SENT = 10;
export const EVENT_TITLE_LIMIT = 300;
export const EVENT_DESCRIPTION_LIMIT = 2_000;

/** One option per line, trimmed, blank lines dropped. */
export function pollOptions(text: string): string[] {
  return text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

/** A poll is ready with a question and at least two options. */
export function pollReady(question: string, optionsText: string): boolean {
  return question.trim() !== "" && pollOptions(optionsText).length >= 2;
}

/** A `datetime-local` value (local wall time) as ISO-8601 UTC text; undefined when empty or unreadable. */
export function localTimeToIso(value: string): string | undefined {
  if (value.trim() === "") return undefined;
  const time = new Date(value);
  return Number.isNaN(time.getTime()) ? undefined : time.toISOString();
}
