import { hiddenCharacterIn } from "../../ui/names";

// The limits of the management forms' fields and the sentence each refusal shows. They match
// the service's own limits, so a value the service would refuse is stopped in the form with a
// sentence naming the field, before anything is sent.

/** Unicode code points, the unit the search and name limits count in. */
export function codePointLength(text: string): number {
  let count = 0;
  for (const _ of text) count += 1;
  return count;
}

/** The text cut to at most `max` code points, never inside a surrogate pair. */
export function limitCodePoints(text: string, max: number): string {
  return codePointLength(text) <= max ? text : Array.from(text).slice(0, max).join("");
}

export interface TextLimit {
  label: string;
  /** Counted after trimming, so a value of blanks alone is refused. */
  min: number;
  max?: number;
  /** Code points rather than UTF-16 code units. */
  codePoints?: boolean;
  /** The sentence to show instead of the one made from the label and the numbers. */
  refusal?: string;
  /** A name others will see: control and invisible characters are refused too. */
  name?: boolean;
}

export function lengthRefusal({ label, min, max, refusal }: TextLimit): string {
  if (refusal) return refusal;
  if (max === undefined) return min <= 1 ? `${label} is required.` : `${label} must be at least ${min} characters.`;
  if (min <= 0) return `${label} must be at most ${max} characters.`;
  return `${label} must be ${min} to ${max} characters.`;
}

/** The refusal for a text outside its limit, or of a name with a character that hides or reorders; null when it may be used. */
export function textProblem(value: string, limit: TextLimit): string | null {
  const count = limit.codePoints ? codePointLength : (text: string) => text.length;
  const ok = count(value.trim()) >= limit.min && (limit.max === undefined || count(value) <= limit.max);
  if (!ok) return lengthRefusal(limit);
  const hidden = limit.name ? hiddenCharacterIn(value) : undefined;
  return hidden ? `${limit.label} cannot contain invisible or control characters (${hidden}).` : null;
}

export interface IntegerLimit {
  label: string;
  min: number;
  max: number;
}

export function integerRefusal({ label, min, max }: IntegerLimit): string {
  return `${label} must be a whole number from ${min.toLocaleString("en")} to ${max.toLocaleString("en")}.`;
}

export function integerProblem(value: number, limit: IntegerLimit): string | null {
  return Number.isInteger(value) && value >= limit.min && value <= limit.max ? null : integerRefusal(limit);
}

/** The first refusal of a form's checks, in field order. */
export function firstProblem(...problems: ReadonlyArray<string | null>): string | null {
  return problems.find((problem) => problem !== null) ?? null;
}

// The fields, with the service's limits where the service has one.
export const LIMITS = {
  denName: { label: "Den name", min: 2, max: 48, name: true },
  /** The overview names a Den up to the service's 64, as a template may. */
  denNameEdit: { label: "Den name", min: 1, max: 64, name: true },
  ownName: { label: "Your name in this Den", min: 1, max: 32, name: true },
  inviteCode: { label: "Invite code", min: 1, max: 9, refusal: "Enter the invite code you were given." },
  recoveryWords: { label: "Confirmation words", min: 1, refusal: "Enter words 3, 7, and 10 of the secret, in order." },
  recoverySecret: { label: "Den Recovery Secret", min: 20, refusal: "Enter the ten words of the Den Recovery Secret (at least 20 characters)." },
  roomName: { label: "Room name", min: 1, max: 100, codePoints: true, name: true },
  groupName: { label: "Group name", min: 1, max: 48, name: true },
  botName: { label: "Bot display name", min: 1, max: 48, name: true },
  username: { label: "Global username", min: 3, max: 32, name: true },
  denDisplayName: { label: "Name in this Den", min: 1, max: 32, name: true },
} as const satisfies Record<string, TextLimit>;

export const POSITION_LIMIT: IntegerLimit = { label: "Position", min: 0, max: 1_000_000 };

export const ROOM_NAME_REFUSAL = "Room names may use only the letters A–Z, digits, _ and -.";
