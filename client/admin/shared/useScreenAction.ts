// The management screens' action convention: one busy flag, the error line cleared
// when an action starts, its steps, then an optional after-step and the notice.

import { useCallback, useState } from "react";
import { refusalMessage } from "../rules/refusals";

export interface ScreenAction {
  busy: boolean;
  error: string | null;
  setError(text: string | null): void;
  fail(failure: unknown): void;
  /** The steps answer the notice, or null for none; busy is cleared in every case. */
  run(steps: () => Promise<string | null>): Promise<boolean>;
}

/** `after` runs once the steps succeeded and before the notice (the panel reloads the Den there). */
export function useScreenAction(onNotice: (text: string) => void, after?: () => Promise<void>): ScreenAction {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const fail = useCallback((failure: unknown) => setError(refusalMessage(failure)), []);
  const run = useCallback(
    async (steps: () => Promise<string | null>) => {
      setBusy(true);
      setError(null);
      try {
        const notice = await steps();
        if (after) await after();
        if (notice !== null) onNotice(notice);
        return true;
      } catch (failure) {
        fail(failure);
        return false;
      } finally {
        setBusy(false);
      }
    },
    [onNotice, after, fail],
  );
  return { busy, error, setError, fail, run };
}
