import { attachmentPreviewSource } from "../engine/eventPayloadAttachment";

/** An image data URL another person chose (a Den logo), when it is one of the raster types we show. */
export function safeImageDataUrl(dataUrl: string | null | undefined): string | undefined {
  if (!dataUrl) return undefined;
  const mime = /^data:([^;,]*)/i.exec(dataUrl)?.[1] ?? "";
  return attachmentPreviewSource({ name: "", mime, size: 0, dataUrl });
}
