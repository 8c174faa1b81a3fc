// The signed-in shell in a script file of its own, fetched once a session is near.

import { lazy } from "react";

let appShell: Promise<{ default: typeof import("./AppShell").AppShell }> | undefined;

/**
 * The signed-in shell (rooms, conversations, administration), kept out of the start-up
 * script so the sign-in page parses and draws without it. Asked once: a preload while the
 * person types and the session's start share the same fetch.
 */
export function loadAppShell(): Promise<{ default: typeof import("./AppShell").AppShell }> {
  const shell = (appShell ??= import("./AppShell").then((module) => ({ default: module.AppShell })));
  // A failed fetch (offline, a new build deployed) is asked again by the next caller.
  shell.catch(() => {
    if (appShell === shell) appShell = undefined;
  });
  return shell;
}

export const LazyAppShell = lazy(loadAppShell);
