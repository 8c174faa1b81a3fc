// The Den template file (version 1): a Den's identity and room settings, never its
// members, invites, keys or messages.

import type { DenRole, RoomKind, RoomVisibility } from "../../engine/apiTypes";
import { isDenLogoDataUrl } from "./denLogo";
import { slugify } from "./files";
import { hiddenCharacterIn } from "../../ui/names";

export const DEN_TEMPLATE_MAX_BYTES = 786_432;
export const TEMPLATE_ICON_MAX_CHARS = 350_000;
/** The largest room position the service stores. */
export const ROOM_POSITION_MAX = 1_000_000;

export interface DenTemplateRoom {
  name: string;
  topic: string;
  motd: string;
  kind: RoomKind;
  visibility: RoomVisibility;
  minimumRole: DenRole;
  category: string;
  position: number;
}

export interface DenTemplate {
  version: 1;
  exportedAt: string;
  den: { name: string; description: string; iconDataUrl: string | null };
  rooms: DenTemplateRoom[];
}

export class DenTemplateError extends Error {}

const KINDS = ["text", "voice", "announcement"];
const VISIBILITIES = ["open", "locked", "hidden"];
const ROLES = ["owner", "administrator", "moderator", "member"];
/** Unicode letters and numbers, "_" and "-": rooms may carry names in any script. */
const TEMPLATE_ROOM_NAME = /^[\p{L}\p{N}_-]{1,48}$/u;

export function isBoundedText(value: unknown, min: number, max: number): value is string {
  return typeof value === "string" && value.trim().length >= min && value.length <= max;
}

export function denTemplateFileName(denName: string): string {
  return `${slugify(denName)}-den-template.json`;
}

export function exportDenTemplate(
  den: { name: string; description: string; iconDataUrl: string | null },
  rooms: readonly DenTemplateRoom[],
  now = new Date(),
): DenTemplate {
  return {
    version: 1,
    exportedAt: now.toISOString(),
    den: { name: den.name, description: den.description, iconDataUrl: den.iconDataUrl || null },
    rooms: rooms.map(({ name, topic, motd, kind, visibility, minimumRole, category, position }) => ({
      name,
      topic,
      motd,
      kind,
      visibility,
      minimumRole,
      category,
      position,
    })),
  };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function readRoom(value: unknown, number: number): DenTemplateRoom {
  if (!isObject(value)) throw new DenTemplateError(`Room ${number} is invalid.`);
  const motd = value.motd ?? "";
  const category = value.category ?? "";
  const { name, topic, kind, visibility, minimumRole, position } = value;
  const valid =
    typeof name === "string" &&
    TEMPLATE_ROOM_NAME.test(name) &&
    isBoundedText(topic, 0, 256) &&
    isBoundedText(motd, 0, 512) &&
    typeof kind === "string" &&
    KINDS.includes(kind) &&
    typeof visibility === "string" &&
    VISIBILITIES.includes(visibility) &&
    typeof minimumRole === "string" &&
    ROLES.includes(minimumRole) &&
    isBoundedText(category, 0, 48) &&
    Number.isInteger(position) &&
    (position as number) >= 0 &&
    (position as number) <= ROOM_POSITION_MAX;
  if (!valid) throw new DenTemplateError(`Room ${number} contains unsupported settings.`);
  const hidden = hiddenCharacterIn(name);
  if (hidden) throw new DenTemplateError(`Room ${number}'s name contains an invisible or control character (${hidden}).`);
  return {
    name,
    topic,
    motd,
    kind: kind as RoomKind,
    visibility: visibility as RoomVisibility,
    minimumRole: minimumRole as DenRole,
    category,
    position: position as number,
  };
}

/** Reads and checks a template; the first rule that fails gives the one message shown. */
export function parseDenTemplate(text: string): DenTemplate {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new DenTemplateError("The selected file is not valid JSON.");
  }
  if (!isObject(value)) throw new DenTemplateError("This is not a Moxary Den template.");
  if (value.version !== 1 || !value.den || !Array.isArray(value.rooms)) {
    throw new DenTemplateError("This template version is not supported.");
  }
  const den = (isObject(value.den) ? value.den : {}) as Record<string, unknown>;
  if (!isBoundedText(den.name, 1, 64) || !isBoundedText(den.description, 0, 512)) {
    throw new DenTemplateError("The template contains an invalid Den name or description.");
  }
  const hidden = hiddenCharacterIn(den.name);
  if (hidden) throw new DenTemplateError(`The template's Den name contains an invisible or control character (${hidden}).`);
  const icon = den.iconDataUrl;
  if (
    icon !== undefined &&
    icon !== null &&
    (typeof icon !== "string" || icon.length > TEMPLATE_ICON_MAX_CHARS || !isDenLogoDataUrl(icon))
  ) {
    throw new DenTemplateError("The template contains an invalid Den logo.");
  }
  if (value.rooms.length < 1 || value.rooms.length > 100) {
    throw new DenTemplateError("A Den template must contain between 1 and 100 rooms.");
  }
  const seen = new Set<string>();
  const rooms = value.rooms.map((entry, index) => {
    const room = readRoom(entry, index + 1);
    const folded = room.name.toLocaleLowerCase();
    if (seen.has(folded)) throw new DenTemplateError(`The template repeats the room name ${room.name}.`);
    seen.add(folded);
    return room;
  });
  return {
    version: 1,
    exportedAt: typeof value.exportedAt === "string" ? value.exportedAt : new Date(0).toISOString(),
    den: { name: den.name, description: den.description, iconDataUrl: (icon as string | null | undefined) ?? null },
    rooms,
  };
}

/** Ascending position; rooms of equal position keep their file order (the sort is stable). */
export function roomsInCreationOrder(template: DenTemplate): DenTemplateRoom[] {
  return [...template.rooms].sort((a, b) => a.position - b.position);
}
