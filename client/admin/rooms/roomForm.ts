// The room creation form's values and the record it hands on.

import type { DenRole, RoomKind, RoomVisibility } from "../../engine/apiTypes";

import { firstProblem, LIMITS, ROOM_NAME_REFUSAL, textProblem } from "../rules/fieldRules";

/**
 * ASCII letters, digits, "_" and "-". Browsers compile `pattern` with the `v` flag, under which
 * a bare "-" in a class is a syntax error that makes them ignore the pattern; so it is escaped.
 */
export const ROOM_NAME_PATTERN = "[A-Za-z0-9_\\-]+";
const ROOM_NAME = new RegExp(`^(?:${ROOM_NAME_PATTERN})$`, "v");

/** ASCII letters, digits, "_" and "-": the form's own rule, stricter than the template's. */
export function isRoomFormName(name: string): boolean {
  return ROOM_NAME.test(name);
}

/** Why the form will not create a room of this name, or null. */
export function roomNameProblem(name: string): string | null {
  return firstProblem(textProblem(name, LIMITS.roomName), isRoomFormName(name) ? null : ROOM_NAME_REFUSAL);
}

export interface RoomFormValues {
  name: string;
  topic: string;
  motd: string;
  category: string;
  allowedUserTypeIds: string[];
  visibility: RoomVisibility;
  minimumRole: DenRole;
}

/** What `createRoomInDen` receives: empty optional texts are left out, never sent empty. */
export interface RoomForm {
  name: string;
  topic?: string;
  motd?: string;
  category?: string;
  allowedUserTypeIds: string[];
  visibility: RoomVisibility;
  minimumRole: DenRole;
  /** Set only by a template import; the form itself carries neither. */
  kind?: RoomKind;
  position?: number;
}

export function roomFormRecord(values: RoomFormValues): RoomForm {
  const form: RoomForm = {
    name: values.name,
    allowedUserTypeIds: [...values.allowedUserTypeIds],
    visibility: values.visibility,
    minimumRole: values.minimumRole,
  };
  if (values.topic !== "") form.topic = values.topic;
  if (values.motd !== "") form.motd = values.motd;
  if (values.category !== "") form.category = values.category;
  return form;
}

export const VISIBILITY_LABELS: ReadonlyArray<[RoomVisibility, string]> = [
  ["open", "Open"],
  ["locked", "Locked listing"],
  ["hidden", "Hidden"],
];

export const MINIMUM_ROLE_LABELS: ReadonlyArray<[DenRole, string]> = [
  ["member", "Member+"],
  ["moderator", "Moderator+"],
  ["administrator", "Administrator+"],
  ["owner", "Owner"],
];

/** A choice as shown: every "_" becomes a space. */
export function choiceLabel(choice: string): string {
  return choice.replaceAll("_", " ");
}
