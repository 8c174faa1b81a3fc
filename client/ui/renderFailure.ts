// What a view that could not be drawn leaves in the console: where it failed and the kind of
// error, once per boundary. Never the error's message or stack: a failure while drawing a
// message can quote what the message holds.

/** The one console line of a failed view. */
export function renderFailureLine(where: string, error: unknown): string {
  const kind = error instanceof Error ? error.name : typeof error;
  return `Moxary: the ${where} could not be drawn (${kind}).`;
}

export function reportRenderFailure(where: string, error: unknown): void {
  console.error(renderFailureLine(where, error));
}

/**
 * How the page's React root reports failures. React's own report of an error a boundary
 * caught prints the whole error (its message can quote a message) every time it happens;
 * the boundaries report once, without it, so React's is switched off. A failure no
 * boundary holds reaches the window's root boundary; anything past it is reported here.
 */
export const ROOT_FAILURE_OPTIONS = {
  onCaughtError: (): void => undefined,
  onUncaughtError: (error: unknown): void => reportRenderFailure("window", error),
  onRecoverableError: (error: unknown): void => reportRenderFailure("window", error),
} as const;
