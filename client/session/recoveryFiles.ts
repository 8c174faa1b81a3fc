// Saving a recovery bundle where the user chooses: the desktop host's save dialog and
// file writer, else the browser's save-file picker, else a download.

import { isDesktopHost } from "../security/hostBridge";
import { offerDownload } from "./savingFiles";
import { LAZY_PIECES, type LazyPieces } from "./lazyPieces";

export const RECOVERY_BUNDLE_FILE_TYPE = "Moxary recovery bundle";
const SAVE_TITLE = "Save Moxary recovery bundle";
const MOBILE = /Android|iPhone|iPad|iPod/;

export type SaveMethod = "native-picker" | "browser-picker" | "browser-download";
export type SaveResult = { saved: true; method: SaveMethod } | { saved: false };

interface SaveFilePicker {
  (options: {
    suggestedName: string;
    types: { description: string; accept: Record<string, string[]> }[];
  }): Promise<{ createWritable(): Promise<{ write(text: string): Promise<void>; close(): Promise<void> }> }>;
}

export interface SavePlatform {
  desktop: boolean;
  userAgent: string;
  pieces: Pick<LazyPieces, "loadSaveDialog" | "loadFileWriter">;
  picker?: SaveFilePicker;
  download(fileName: string, blob: Blob): void;
}

function browserPlatform(): SavePlatform {
  return {
    desktop: isDesktopHost(),
    userAgent: navigator.userAgent,
    pieces: LAZY_PIECES,
    picker: (window as { showSaveFilePicker?: SaveFilePicker }).showSaveFilePicker?.bind(window),
    // The object address lives until the download has started: it is released a turn later.
    download: (fileName, blob) => offerDownload(fileName, blob, "next-turn"),
  };
}

export async function saveRecoveryBundleFile(
  text: string,
  suggestedName: string,
  platform: SavePlatform = browserPlatform(),
): Promise<SaveResult> {
  if (platform.desktop) {
    const [{ showSaveDialog }, { writeTextFile }] = await Promise.all([
      platform.pieces.loadSaveDialog(),
      platform.pieces.loadFileWriter(),
    ]);
    const extensions = MOBILE.test(platform.userAgent) ? ["application/json"] : ["json"];
    const path = await showSaveDialog({
      title: SAVE_TITLE,
      defaultPath: suggestedName,
      filters: [{ name: RECOVERY_BUNDLE_FILE_TYPE, extensions }],
    });
    if (path === null) return { saved: false };
    await writeTextFile(path, text);
    return { saved: true, method: "native-picker" };
  }
  if (platform.picker) {
    try {
      const handle = await platform.picker({
        suggestedName,
        types: [{ description: RECOVERY_BUNDLE_FILE_TYPE, accept: { "application/json": [".json"] } }],
      });
      const writable = await handle.createWritable();
      await writable.write(text);
      await writable.close();
      return { saved: true, method: "browser-picker" };
    } catch (error) {
      if (error instanceof DOMException && error.name === "AbortError") return { saved: false };
      throw error;
    }
  }
  platform.download(suggestedName, new Blob([text], { type: "application/json" }));
  return { saved: true, method: "browser-download" };
}
