// An attachment arrives from another person: its `mime` and its data URL say whatever the
// sender chose. The views therefore never navigate to the data URL and never hand it to the
// page as a document. Only raster image types are previewed (no SVG, HTML or anything that
// can carry script), and only when the data URL itself declares that same type in base64;
// every file is offered as a download of opaque bytes.

import { base64Decode, utf8Encode } from "../security/encoding";
import type { Attachment } from "./eventPayload";

export const ATTACHMENT_PREVIEW_MIME_TYPES: readonly string[] = [
  "image/png",
  "image/jpeg",
  "image/gif",
  "image/webp",
];

const DATA_URL = /^data:([^,]*),/i;

interface DataUrlHeader {
  mediaType: string;
  base64: boolean;
  bodyStart: number;
}

function readDataUrlHeader(dataUrl: string): DataUrlHeader | null {
  const m = DATA_URL.exec(dataUrl);
  if (!m) return null;
  const params = (m[1] ?? "").split(";").map((p) => p.trim().toLowerCase());
  const mediaType = params[0] ?? "";
  return {
    mediaType,
    base64: params.slice(1).includes("base64"),
    bodyStart: m[0].length,
  };
}

function bareMime(mime: string): string {
  return (mime.split(";")[0] ?? "").trim().toLowerCase();
}

/**
 * The data URL to show as an inline image, or undefined when the attachment must not be
 * previewed: its declared type is not an allowed preview type, or the data URL claims
 * another type or is not base64.
 */
export function attachmentPreviewSource(attachment: Attachment): string | undefined {
  const mime = bareMime(attachment.mime);
  if (!ATTACHMENT_PREVIEW_MIME_TYPES.includes(mime)) return undefined;
  const header = readDataUrlHeader(attachment.dataUrl);
  if (!header || !header.base64 || header.mediaType !== mime) return undefined;
  return attachment.dataUrl;
}

// Characters that no file system of ours accepts in a name, and control characters.
const UNSAFE_NAME_CHARS = /[\u0000-\u001f\u007f/\\:*?"<>|]/g;
// Direction marks, embeddings, overrides and isolates: "invoice\u202Efdp.exe" shows as
// "invoiceexe.pdf". They are dropped, not replaced, so the name reads as it is.
const BIDI_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
// Windows opens a device instead of a file for these names, whatever the extension.
const RESERVED_DEVICE_NAME = /^(con|prn|aux|nul|conin\$|conout\$|com[0-9\u00b9\u00b2\u00b3]|lpt[0-9\u00b9\u00b2\u00b3])(\s*\.|\s*$)/i;

/**
 * A file name for saving that cannot climb out of the download folder, hide its type or
 * name a device.
 */
export function attachmentFileName(name: string): string {
  const cleaned = name
    .replace(BIDI_CONTROLS, "")
    .replace(UNSAFE_NAME_CHARS, "_")
    .replace(/^[\s.]+|[\s.]+$/g, "");
  if (cleaned === "") return "attachment";
  return RESERVED_DEVICE_NAME.test(cleaned) ? `_${cleaned}` : cleaned;
}

/** The attachment's bytes, or null when its data URL is malformed. */
export function attachmentBytes(attachment: Attachment): Uint8Array<ArrayBuffer> | null {
  const header = readDataUrlHeader(attachment.dataUrl);
  if (!header) return null;
  const body = attachment.dataUrl.slice(header.bodyStart);
  try {
    if (header.base64) return base64Decode(body);
    return utf8Encode(decodeURIComponent(body));
  } catch {
    return null;
  }
}

/**
 * What a download link is built from: a cleaned file name and a blob of opaque bytes, so the
 * browser saves the file instead of rendering whatever type the sender declared.
 */
export function attachmentDownload(
  attachment: Attachment,
): { fileName: string; blob: Blob } | null {
  const bytes = attachmentBytes(attachment);
  if (!bytes) return null;
  return {
    fileName: attachmentFileName(attachment.name),
    blob: new Blob([bytes], { type: "application/octet-stream" }),
  };
}
