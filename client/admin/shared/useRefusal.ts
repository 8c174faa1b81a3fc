// A form's own refusal: the sentence saying why a submit did not go ahead, shown until the
// user changes something or submits again.

import { useCallback, useState } from "react";

export interface Refusal {
  refusal: string | null;
  /** Shows the problem, or clears the line when there is none; answers whether to go on. */
  check(problem: string | null): boolean;
  clear(): void;
}

export function useRefusal(): Refusal {
  const [refusal, setRefusal] = useState<string | null>(null);
  const check = useCallback((problem: string | null) => {
    setRefusal(problem);
    return problem === null;
  }, []);
  const clear = useCallback(() => setRefusal(null), []);
  return { refusal, check, clear };
}
