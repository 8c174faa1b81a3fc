// One signed-in session's life. Work started under a session (loads, key opens, pin
// refreshes, socket refreshes, loaders) may finish after it ended: a sign-out, a forced
// sign-out or the next account's sign-in happened meanwhile. Such work must write nothing:
// not the old account's messages into the signed-out window, not its keys into the next
// account's vault, not its split-view block or its 401 into the next account's session.
// Each session gets a generation; ending it cancels the requests still running under it
// (they carry its signal) and makes every write guarded by it a no-op.

import type { EngineVault } from "../engine/engineSession";

/** The reason work of an ended session stops with; nobody needs to be told about it. */
export class SessionEndedError extends Error {
  override readonly name = "SessionEndedError";
  constructor() {
    super("The session ended before this finished");
  }
}

export function isSessionEnded(error: unknown): boolean {
  return error instanceof SessionEndedError;
}

export interface SessionGeneration {
  /** Aborted when the session ends; requests started under it carry it. */
  readonly signal: AbortSignal;
  readonly ended: boolean;
  /** Ends the session's generation (again: nothing). */
  end(): void;
  /** Fails with `SessionEndedError` once ended. */
  throwIfEnded(): void;
}

export function createSessionGeneration(): SessionGeneration {
  const controller = new AbortController();
  return {
    signal: controller.signal,
    get ended() {
      return controller.signal.aborted;
    },
    end() {
      if (!controller.signal.aborted) controller.abort(new SessionEndedError());
    },
    throwIfEnded() {
      if (controller.signal.aborted) throw new SessionEndedError();
    },
  };
}

/** `write`, made a no-op once the generation has ended. */
export function whileCurrent<A extends unknown[]>(
  generation: SessionGeneration,
  write: (...args: A) => void,
): (...args: A) => void {
  return (...args) => {
    if (!generation.ended) write(...args);
  };
}

/**
 * The account vault as seen by one session: an operation started after the session ended
 * fails, and one that finishes after it ended answers nothing (it fails too). The open vault
 * may by then be the next account's, which the old session must neither read nor write.
 */
export function generationVault(generation: SessionGeneration, vault: EngineVault): EngineVault {
  const guarded = async <T>(operation: () => Promise<T>): Promise<T> => {
    generation.throwIfEnded();
    const answer = await operation();
    generation.throwIfEnded();
    return answer;
  };
  return {
    secureGet: (key) => guarded(() => vault.secureGet(key)),
    secureSet: (key, value, options) => guarded(() => vault.secureSet(key, value, options)),
    secureRemove: (key, options) => guarded(() => vault.secureRemove(key, options)),
    ...(vault.secureFlush && { secureFlush: () => guarded(() => vault.secureFlush!()) }),
    ...(vault.changeMark && {
      changeMark: (key: string) => {
        generation.throwIfEnded();
        return vault.changeMark!(key);
      },
    }),
  };
}
