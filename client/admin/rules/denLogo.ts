// The Den logo the overview accepts: small enough to travel inside the Den record.

export const DEN_LOGO_MAX_BYTES = 262_144;
export const DEN_LOGO_TYPES = ["image/png", "image/jpeg", "image/webp"] as const;
export const DEN_LOGO_ACCEPT = DEN_LOGO_TYPES.join(",");
export const DEN_LOGO_REFUSED = "Choose a PNG, JPEG, or WebP image no larger than 256 KiB.";

const LOGO_DATA_URL = /^data:image\/(png|jpeg|webp);base64,([A-Za-z0-9+/]*={0,2})$/;

/**
 * A logo carried as text (a template's): a base64 data URL of one of the accepted types whose
 * decoded image is at most 256 KiB, as the service will check it.
 */
export function isDenLogoDataUrl(text: string): boolean {
  const match = LOGO_DATA_URL.exec(text);
  if (!match) return false;
  const data = match[2]!;
  if (data.length % 4 !== 0) return false;
  const padding = data.endsWith("==") ? 2 : data.endsWith("=") ? 1 : 0;
  return (data.length / 4) * 3 - padding <= DEN_LOGO_MAX_BYTES;
}

export function denLogoAcceptable(file: { type: string; size: number }): boolean {
  return (DEN_LOGO_TYPES as readonly string[]).includes(file.type) && file.size <= DEN_LOGO_MAX_BYTES;
}

export function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("The file could not be read"));
    reader.readAsDataURL(file);
  });
}
