// Pieces most sessions never use, each in a script file of its own that is
// fetched the first time it is needed, so the start-up script stays small.
// `ClientApp` hands them to the views through `LazyPiecesContext`, which also
// keeps them in the build until a view uses them; tests may provide stand-ins.

import { createContext, lazy } from "react";

/** The encrypted call panel; its loading fallback is the caller's `Suspense`. */
export const LazyCallPanel = lazy(() => import("../views/call/CallPanel").then((module) => ({ default: module.CallPanel })));

/** The QR decoder for camera frames, for platforms without a barcode detector. */
export async function loadQrDecoder(): Promise<typeof import("jsqr").default> {
  return (await import("jsqr")).default;
}

/** The desktop host's save dialog. */
export function loadSaveDialog(): Promise<typeof import("./hostFiles/saveDialog")> {
  return import("./hostFiles/saveDialog");
}

/** The desktop host's file writing (only to paths the user picked in the save dialog). */
export function loadFileWriter(): Promise<typeof import("./hostFiles/fileWriter")> {
  return import("./hostFiles/fileWriter");
}

let appShell: Promise<{ default: typeof import("../views/shell/AppShell").AppShell }> | undefined;

/**
 * The signed-in shell (rooms, conversations, administration), kept out of the start-up
 * script so the sign-in page parses and draws without it. Asked once: a preload while the
 * person types and the session's start share the same fetch.
 */
export function loadAppShell(): Promise<{ default: typeof import("../views/shell/AppShell").AppShell }> {
  const shell = (appShell ??= import("../views/shell/AppShell").then((module) => ({ default: module.AppShell })));
  // A failed fetch (offline, a new build deployed) is asked again by the next caller.
  shell.catch(() => {
    if (appShell === shell) appShell = undefined;
  });
  return shell;
}

export const LazyAppShell = lazy(loadAppShell);

export const LAZY_PIECES = Object.freeze({ LazyCallPanel, loadQrDecoder, loadSaveDialog, loadFileWriter });
export type LazyPieces = typeof LAZY_PIECES;

export const LazyPiecesContext = createContext<LazyPieces>(LAZY_PIECES);
