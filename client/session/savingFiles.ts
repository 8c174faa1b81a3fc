// Putting what the user keeps outside the app: a file saved where the user chooses, or the
// clipboard. Every download the client offers comes here (the recovery bundle, the Den Recovery
// Secret, the Den template, a bot's configuration, a received attachment): in the desktop
// window through the host's save dialog and file writer, which is the only way a file lands
// there; in a browser through its save picker where asked for, else a download. A caller
// learns whether the file was saved, so it never reports a save the user cancelled.

import { isDesktopHost } from "../security/hostBridge";
import { HOST_FILE_LOADERS, type HostFileLoaders } from "./hostFiles/loaders";

export const COPY_BLOCKED = "Your device blocked copying. Select and save the words manually.";

export const RECOVERY_BUNDLE_FILE_TYPE = "Moxary recovery bundle";
const RECOVERY_BUNDLE_TITLE = "Save Moxary recovery bundle";
const MOBILE = /Android|iPhone|iPad|iPod/;

export type SaveMethod = "native-picker" | "browser-picker" | "browser-download";
/** `fileName` is the name the user chose in the desktop window's dialog (elsewhere the browser's). */
export type SaveResult = { saved: true; method: SaveMethod; fileName?: string } | { saved: false };

interface SaveFilePicker {
  (options: {
    suggestedName: string;
    types: { description: string; accept: Record<string, string[]> }[];
  }): Promise<{ createWritable(): Promise<{ write(data: string | Uint8Array<ArrayBuffer>): Promise<void>; close(): Promise<void> }> }>;
}

export interface SavePlatform {
  desktop: boolean;
  userAgent: string;
  pieces: HostFileLoaders;
  picker?: SaveFilePicker;
  download(fileName: string, blob: Blob): void;
}

/** One file to save. */
export interface FileOffer {
  /** The name suggested to the user. */
  fileName: string;
  /** Its media type (browser downloads and pickers). */
  type: string;
  contents: string | Uint8Array<ArrayBuffer>;
  /** The save dialog's title and its one filter. */
  title: string;
  filter?: { name: string; extensions: string[] };
  /** Offer the browser's save picker where it has one, before a plain download. */
  picker?: boolean;
}

function browserPlatform(): SavePlatform {
  return {
    desktop: isDesktopHost(),
    userAgent: navigator.userAgent,
    pieces: HOST_FILE_LOADERS,
    picker: (window as { showSaveFilePicker?: SaveFilePicker }).showSaveFilePicker?.bind(window),
    // The object address lives until the download has started: it is released a turn later.
    download: (fileName, blob) => offerDownload(fileName, blob, "next-turn"),
  };
}

/**
 * Saves the file where the user chooses. Answers `{saved: false}` when the user cancelled
 * (nothing was written); a failed write rejects with the host's or the browser's error.
 */
export async function saveFile(offer: FileOffer, platform: SavePlatform = browserPlatform()): Promise<SaveResult> {
  if (platform.desktop) {
    const [{ showSaveDialog }, { writeFile }] = await Promise.all([
      platform.pieces.loadSaveDialog(),
      platform.pieces.loadFileWriter(),
    ]);
    const path = await showSaveDialog({
      title: offer.title,
      defaultPath: offer.fileName,
      filters: offer.filter ? [offer.filter] : [],
    });
    if (path === null) return { saved: false };
    await writeFile(path, offer.contents);
    return { saved: true, method: "native-picker", fileName: path.split(/[\\/]/).pop() || offer.fileName };
  }
  if (offer.picker && platform.picker) {
    try {
      const extensions = (offer.filter?.extensions ?? []).map((extension) => `.${extension}`);
      const handle = await platform.picker({
        suggestedName: offer.fileName,
        types: [{ description: offer.filter?.name ?? offer.title, accept: { [offer.type]: extensions } }],
      });
      const writable = await handle.createWritable();
      await writable.write(offer.contents);
      await writable.close();
      return { saved: true, method: "browser-picker" };
    } catch (error) {
      if (error instanceof DOMException && error.name === "AbortError") return { saved: false };
      throw error;
    }
  }
  platform.download(offer.fileName, new Blob([offer.contents], { type: offer.type }));
  return { saved: true, method: "browser-download" };
}

/** The recovery bundle: a JSON file, with the browser's save picker where there is one. */
export function saveRecoveryBundleFile(
  text: string,
  suggestedName: string,
  platform: SavePlatform = browserPlatform(),
): Promise<SaveResult> {
  // A mobile shell's dialog filters by media type.
  const extensions = platform.desktop && MOBILE.test(platform.userAgent) ? ["application/json"] : ["json"];
  return saveFile(
    {
      fileName: suggestedName,
      type: "application/json",
      contents: text,
      title: RECOVERY_BUNDLE_TITLE,
      filter: { name: RECOVERY_BUNDLE_FILE_TYPE, extensions },
      picker: true,
    },
    platform,
  );
}

/** A UTF-8 plain-text file (the Den Recovery Secret). */
export function saveTextFile(fileName: string, text: string, title: string, platform?: SavePlatform): Promise<SaveResult> {
  return saveFile(
    { fileName, type: "text/plain;charset=utf-8", contents: text, title, filter: { name: "Text file", extensions: ["txt"] } },
    platform,
  );
}

/** A JSON file (the Den template, a bot's configuration). */
export function saveJsonFile(fileName: string, text: string, title: string, platform?: SavePlatform): Promise<SaveResult> {
  return saveFile(
    { fileName, type: "application/json", contents: text, title, filter: { name: "JSON file", extensions: ["json"] } },
    platform,
  );
}

/**
 * Offers a blob as a file download through a temporary link (browsers only). The object
 * address is released right after the click, or on the next turn of the event loop when asked.
 */
export function offerDownload(fileName: string, blob: Blob, release: "at-once" | "next-turn"): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.style.display = "none";
  document.body.append(link);
  link.click();
  link.remove();
  if (release === "at-once") URL.revokeObjectURL(url);
  else setTimeout(() => URL.revokeObjectURL(url), 0);
}

export const ATTACHMENT_SAVE_TEXTS = {
  saved: (name: string) => `${name} saved.`,
  cancelled: (name: string) => `${name} was not saved.`,
} as const;
export const SAVE_FAILED = "The file could not be saved.";

/** What a failed save says: the host refuses with its text alone, a browser with an error. */
export function saveFailureText(error: unknown): string {
  if (typeof error === "string" && error !== "") return error;
  if (error instanceof Error && error.message !== "") return error.message;
  return SAVE_FAILED;
}

/** The bytes of a `data:` address, or null when it is not one. */
export function dataUrlBytes(address: string): Uint8Array<ArrayBuffer> | null {
  const comma = address.indexOf(",");
  if (!/^data:/i.test(address) || comma < 0) return null;
  const base64 = address.slice(5, comma).toLowerCase().split(";").includes("base64");
  const body = address.slice(comma + 1);
  try {
    if (base64) {
      const binary = atob(body);
      const bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
      return bytes;
    }
    return new TextEncoder().encode(decodeURIComponent(body));
  } catch {
    return null;
  }
}

/**
 * In the desktop window, a link that downloads a `data:` address (a received attachment) is
 * saved through the host's save dialog instead: the window has no download of its own.
 * `report` gets the text to show once the file is written, the user cancelled, or the write
 * failed. Answers the listener's removal; outside the desktop window it does nothing.
 */
export function saveDesktopDownloads(report: (text: string) => void, platform: SavePlatform = browserPlatform()): () => void {
  if (!platform.desktop) return () => undefined;
  const onClick = (event: MouseEvent) => {
    const link = event.target instanceof Element ? event.target.closest("a[download]") : null;
    if (!(link instanceof HTMLAnchorElement)) return;
    const bytes = dataUrlBytes(link.getAttribute("href") ?? "");
    if (!bytes) return;
    event.preventDefault();
    const name = link.getAttribute("download") || "download";
    saveFile({ fileName: name, type: "application/octet-stream", contents: bytes, title: "Save attachment" }, platform).then(
      // A save names the file as the user named it in the dialog, not as it was offered.
      (result) => report(result.saved ? ATTACHMENT_SAVE_TEXTS.saved(result.fileName ?? name) : ATTACHMENT_SAVE_TEXTS.cancelled(name)),
      (error: unknown) => report(saveFailureText(error)),
    );
  };
  document.addEventListener("click", onClick, true);
  return () => document.removeEventListener("click", onClick, true);
}

/** The clipboard when the platform offers it; otherwise a hidden text area and the copy command. */
export async function copyText(text: string): Promise<void> {
  if (navigator.clipboard?.writeText) {
    await navigator.clipboard.writeText(text);
    return;
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.append(area);
  area.select();
  const copied = document.execCommand("copy");
  area.remove();
  if (!copied) throw new Error(COPY_BLOCKED);
}
