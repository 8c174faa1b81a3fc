import { safeImageDataUrl } from "../../ui/safeImage";
import { initialsOf } from "../rules/initials";

/**
 * A Den's logo, or its initials: the image address came from the service, so it is drawn only
 * when the safe data-URL check passes it (a raster image inside the page, never an address).
 */
export function DenLogo({ dataUrl, name, alt = "" }: Readonly<{ dataUrl: string | null | undefined; name: string; alt?: string }>) {
  const logo = safeImageDataUrl(dataUrl);
  return logo ? <img src={logo} alt={alt} /> : <>{initialsOf(name)}</>;
}
