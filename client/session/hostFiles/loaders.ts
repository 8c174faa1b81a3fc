// The desktop host's save dialog and file writer, each in a script file of its own that is
// fetched the first time a file is saved, so the start-up script stays small.

/** The desktop host's save dialog. */
export function loadSaveDialog(): Promise<typeof import("./saveDialog")> {
  return import("./saveDialog");
}

/** The desktop host's file writing (only to paths the user picked in the save dialog). */
export function loadFileWriter(): Promise<typeof import("./fileWriter")> {
  return import("./fileWriter");
}

export const HOST_FILE_LOADERS = Object.freeze({ loadSaveDialog, loadFileWriter });
export type HostFileLoaders = typeof HOST_FILE_LOADERS;
