// The Den logo the overview accepts: small enough to travel inside the Den record.

export const DEN_LOGO_MAX_BYTES = 262_144;
export const DEN_LOGO_TYPES = ["image/png", "image/jpeg", "image/webp"] as const;
export const DEN_LOGO_ACCEPT = DEN_LOGO_TYPES.join(",");
export const DEN_LOGO_REFUSED = "Choose a PNG, JPEG, or WebP image no larger than 256 KiB.";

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
