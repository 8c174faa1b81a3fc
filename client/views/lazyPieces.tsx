// Pieces most sessions never use, each in a script file of its own that is
// fetched the first time it is needed, so the start-up script stays small.
// `ClientApp` hands them to the views through `LazyPiecesContext`, which also
// keeps them in the build until a view uses them; tests may provide stand-ins.

import { createContext, lazy } from "react";
import { loadFileWriter, loadSaveDialog } from "../session/hostFiles/loaders";

/** The encrypted call panel; its loading fallback is the caller's `Suspense`. */
export const LazyCallPanel = lazy(() => import("./call/CallPanel").then((module) => ({ default: module.CallPanel })));

/** The QR decoder for camera frames, for platforms without a barcode detector. */
export async function loadQrDecoder(): Promise<typeof import("jsqr").default> {
  return (await import("jsqr")).default;
}

export const LAZY_PIECES = Object.freeze({ LazyCallPanel, loadQrDecoder, loadSaveDialog, loadFileWriter });
export type LazyPieces = typeof LAZY_PIECES;

export const LazyPiecesContext = createContext<LazyPieces>(LAZY_PIECES);
