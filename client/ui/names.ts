// Names people give themselves and their Dens, rooms, groups and bots are shown to everyone
// else, so they must not be able to hide anything or rearrange what is drawn around them.
// The characters that can are refused where this client creates a name and dropped where a
// name from someone else is shown: controls (C0, DEL, C1, line and paragraph separators) and
// every character Unicode says to draw as nothing (zero-width spaces and joiners, direction
// marks, embeddings, overrides and isolates, soft hyphens, fillers, tags, variation
// selectors…). A "\u202Eevil" would otherwise show as "live" and turn "evil#0000" into
// "0000#live".
//
// Writing needs a few of them in their place, and those are kept there: a zero-width joiner
// or non-joiner inside a word of a script that shapes with them (Arabic, the Indic scripts),
// the joiner and emoji presentation selectors inside an emoji sequence (👩‍💻, ❤️), an
// ideographic variation selector after a Han character, and the tag characters of a flag
// such as England's.

const SUSPECT = /[\p{Cc}\p{Default_Ignorable_Code_Point}\u2028\u2029]/gu;

const ZWNJ = "\u200C";
const ZWJ = "\u200D";
const JOINING_SCRIPT =
  /[\p{Script=Arabic}\p{Script=Syriac}\p{Script=Nko}\p{Script=Devanagari}\p{Script=Bengali}\p{Script=Gurmukhi}\p{Script=Gujarati}\p{Script=Oriya}\p{Script=Tamil}\p{Script=Telugu}\p{Script=Kannada}\p{Script=Malayalam}\p{Script=Sinhala}\p{Script=Myanmar}\p{Script=Khmer}][\p{M}]*$/u;
const LETTER = /^[\p{L}\p{M}]/u;
const EMOJI_PART_BEFORE = /[\p{Extended_Pictographic}\p{Emoji_Modifier}\uFE0F]$/u;
const PICTOGRAPH_AFTER = /^\p{Extended_Pictographic}/u;
const PRESENTATION_BASE = /[\p{Extended_Pictographic}0-9#*]$/u;
const IDEOGRAPH_BEFORE = /\p{Script=Han}$/u;
const FLAG_TAGS = /\u{1F3F4}([\u{E0020}-\u{E007E}]+\u{E007F})/gu;

function isIdeographicSelector(code: number): boolean {
  return (code >= 0xfe00 && code <= 0xfe0d) || (code >= 0xe0100 && code <= 0xe01ef);
}

/** Whether the character at `index` (one of SUSPECT) does a job there that writing needs. */
function neededAt(text: string, index: number, char: string, flagTags: ReadonlySet<number>): boolean {
  if (flagTags.has(index)) return true;
  const before = text.slice(Math.max(0, index - 8), index);
  const after = text.slice(index + char.length, index + char.length + 2);
  const code = char.codePointAt(0)!;
  if (char === ZWJ && EMOJI_PART_BEFORE.test(before) && PICTOGRAPH_AFTER.test(after)) return true;
  if ((char === ZWJ || char === ZWNJ) && JOINING_SCRIPT.test(before) && LETTER.test(after)) return true;
  if ((code === 0xfe0f || code === 0xfe0e) && PRESENTATION_BASE.test(before)) return true;
  return isIdeographicSelector(code) && IDEOGRAPH_BEFORE.test(before);
}

function flagTagPositions(text: string): Set<number> {
  const positions = new Set<number>();
  for (const match of text.matchAll(FLAG_TAGS)) {
    let at = match.index + 2; // past the black flag's two code units
    for (const tag of match[1]!) {
      positions.add(at);
      at += tag.length;
    }
  }
  return positions;
}

interface Hidden {
  index: number;
  char: string;
}

function hiddenCharacters(text: string): Hidden[] {
  const flags = flagTagPositions(text);
  const found: Hidden[] = [];
  for (const match of text.matchAll(SUSPECT)) {
    if (!neededAt(text, match.index, match[0], flags)) found.push({ index: match.index, char: match[0] });
  }
  return found;
}

/** The first character of a name that would hide something or reorder its neighbours, as "U+202E"; undefined when there is none. */
export function hiddenCharacterIn(name: string): string | undefined {
  const first = hiddenCharacters(name)[0];
  if (!first) return undefined;
  return `U+${first.char.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}`;
}

/** The field error of a name this client is about to create, or undefined when it may be used. */
export function nameProblem(name: string): string | undefined {
  const code = hiddenCharacterIn(name);
  return code === undefined ? undefined : `Names cannot contain invisible or control characters; this one has ${code}.`;
}

/** A name someone else chose, as it is shown: without the characters that hide or reorder. */
export function shownName(name: unknown): string {
  if (typeof name !== "string") return "";
  const hidden = hiddenCharacters(name);
  if (hidden.length === 0) return name;
  let shown = "";
  let from = 0;
  for (const { index, char } of hidden) {
    shown += name.slice(from, index);
    from = index + char.length;
  }
  return shown + name.slice(from);
}

/** A handle "name#0042" split at its last "#", so the name can be isolated from the number. */
export function handleParts(handle: string): { name: string; discriminator: string | undefined } {
  const at = handle.lastIndexOf("#");
  return at < 0 ? { name: handle, discriminator: undefined } : { name: handle.slice(0, at), discriminator: handle.slice(at + 1) };
}
