// Importing a Den template: the rooms the Den lacks, created one after another in position
// order. What can be known before the first change is checked first (the file's limits when it
// was read, the viewer's role, the Den's rooms as the service lists them now), so an import
// does not stop half-way on something it could have seen; one that stops for another reason
// says what it had already done, and importing again skips the rooms that now exist.

import { refusalMessage } from "./refusals";
import { roomsInCreationOrder, type DenTemplate, type DenTemplateRoom } from "./denTemplate";

export const IMPORT_TEXTS = {
  notAdministrator: "Only the Den's owner and administrators can import a template.",
  identityReplaced: "The Den's name, description and logo were replaced.",
  retry: "Import the template again to add the rest: rooms that exist are skipped.",
} as const;

export const importedText = (count: number) =>
  `Template imported. ${count} missing ${count === 1 ? "room" : "rooms"} created; existing names were left unchanged.`;

/** The failure's own text, then what the import had done before it. */
export function importStoppedText(reason: string, created: readonly string[], identityReplaced: boolean): string {
  if (created.length === 0 && !identityReplaced) return reason;
  const done = [
    identityReplaced ? IMPORT_TEXTS.identityReplaced : null,
    created.length > 0 ? `Rooms created before the import stopped: ${created.map((name) => `#${name}`).join(", ")}.` : null,
  ].filter((line): line is string => line !== null);
  return [reason, ...done, IMPORT_TEXTS.retry].join(" ");
}

export interface TemplateImportSteps {
  /** The Den's rooms as the service lists them now. */
  currentRooms(): Promise<readonly { name: string }[]>;
  replaceIdentity(identity: DenTemplate["den"]): Promise<void>;
  createRoom(room: DenTemplateRoom): Promise<void>;
}

/** The rooms to create: those whose name the Den (or an earlier room of the file) lacks in any case. */
export function missingRooms(template: DenTemplate, existingNames: Iterable<string>): DenTemplateRoom[] {
  const existing = new Set([...existingNames].map((name) => name.toLocaleLowerCase()));
  return roomsInCreationOrder(template).filter((room) => {
    const folded = room.name.toLocaleLowerCase();
    if (existing.has(folded)) return false;
    existing.add(folded);
    return true;
  });
}

/** Answers the number of rooms created. */
export async function importDenTemplate(
  template: DenTemplate,
  options: { replaceIdentity: boolean; mayAdminister: boolean },
  steps: TemplateImportSteps,
): Promise<number> {
  if (!options.mayAdminister) throw new Error(IMPORT_TEXTS.notAdministrator);
  const plan = missingRooms(template, (await steps.currentRooms()).map((room) => room.name));
  let identityReplaced = false;
  const created: string[] = [];
  try {
    if (options.replaceIdentity) {
      await steps.replaceIdentity(template.den);
      identityReplaced = true;
    }
    for (const room of plan) {
      await steps.createRoom(room);
      created.push(room.name);
    }
  } catch (failure) {
    throw new Error(importStoppedText(refusalMessage(failure), created, identityReplaced), { cause: failure });
  }
  return created.length;
}
