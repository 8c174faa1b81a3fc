// The parts of the client that are script files of their own, fetched once a session is near:
// the signed-in window and the session flows.

import { lazy } from "react";

/** One fetch for every caller; a failed fetch (offline, a new build deployed) is asked again by the next. */
function once<T>(fetch: () => Promise<T>): () => Promise<T> {
  let pending: Promise<T> | undefined;
  return () => {
    const current = (pending ??= fetch());
    current.catch(() => {
      if (pending === current) pending = undefined;
    });
    return current;
  };
}

/**
 * The signed-in window (the shell with rooms, conversations and administration, the engine
 * session, the loops and reactions of a session), kept out of the start-up script so the
 * sign-in page parses and draws without it. A preload while the person types and the
 * session's start share the same fetch.
 */
export const loadSignedInClient = once(() =>
  import("./SignedInClient").then((module) => ({ default: module.SignedInClient })),
);

export const LazySignedInClient = lazy(loadSignedInClient);

/** The session flows (sign-in, registration, recovery, device keys) with the engine and the security core. */
export const loadSessionFlows = once(() => import("./sessionFlows"));
