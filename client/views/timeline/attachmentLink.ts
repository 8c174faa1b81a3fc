// How a peer's attachment is offered: a download of opaque bytes under a name that
// cannot disguise its type, never a page the window navigates to.

import { attachmentFileName } from "../../engine/eventPayloadAttachment";

// Direction overrides and isolates, marks and other invisible format characters can
// make "invoice\u202Efdp.exe" read as "invoiceexe.pdf".
const INVISIBLE_FORMAT = /[\u061c\u200b-\u200f\u202a-\u202e\u2060-\u2069\ufeff]/g;
const DEVICE_NAME = /^(con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³])(\..*)?$/i;

/** The name a download is saved under. */
export function downloadFileName(name: string): string {
  const cleaned = attachmentFileName(name.replace(INVISIBLE_FORMAT, ""));
  return DEVICE_NAME.test(cleaned) ? `_${cleaned}` : cleaned;
}

/**
 * The data URL relabelled as opaque bytes: even when something opens the link
 * instead of saving it, nothing renders the sender's declared type.
 */
export function opaqueDataUrl(dataUrl: string): string {
  const comma = dataUrl.indexOf(",");
  if (!dataUrl.toLowerCase().startsWith("data:") || comma < 0) return "data:application/octet-stream,";
  const base64 = dataUrl.slice(5, comma).toLowerCase().split(";").includes("base64");
  return `data:application/octet-stream${base64 ? ";base64" : ""},${dataUrl.slice(comma + 1)}`;
}
