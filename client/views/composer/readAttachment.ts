import type { Attachment } from "../../engine/eventPayload";

/** A chosen file larger than this is refused before it is read. */
export const ATTACHMENT_LIMIT_BYTES = 4_194_304;
export const ATTACHMENT_NAME_LIMIT = 180;
export const MESSAGE_TEXT_LIMIT = 8_000;

export const ATTACHMENT_TOO_LARGE = "Encrypted attachments are limited to 4 MiB in this build.";
export const ATTACHMENT_UNREADABLE = "The attachment could not be read";

/** Reads a chosen file into the record that travels inside the encrypted payload. */
export function readAttachment(file: File): Promise<Attachment> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onerror = () => reject(new Error(ATTACHMENT_UNREADABLE));
    reader.onload = () => {
      if (typeof reader.result !== "string") {
        reject(new Error(ATTACHMENT_UNREADABLE));
        return;
      }
      resolve({
        name: file.name.slice(0, ATTACHMENT_NAME_LIMIT),
        mime: file.type || "application/octet-stream",
        size: file.size,
        dataUrl: reader.result,
      });
    };
    try {
      reader.readAsDataURL(file);
    } catch {
      reject(new Error(ATTACHMENT_UNREADABLE));
    }
  });
}
