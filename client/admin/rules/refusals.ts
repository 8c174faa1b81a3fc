// What the management screens say when the service refuses a change: its refusal codes in
// words a person can act on. A code without an entry shows the service's own message.

import { ApiError } from "../../engine/api";
import { errorMessage } from "../../session/errorMessage";

export const REFUSAL_TEXTS: Readonly<Record<string, string>> = {
  moderation_denied: "Only a role ranked above this member's can remove, ban or time them out.",
  governance_role_denied: "Your role in this Den cannot sign that change.",
  role_state_mismatch: "That member's role changed meanwhile. Close the panel and open it again to see the current roles.",
  stale_governance: "The Den's membership changed at the same time. Try again.",
};

/** The text a management screen shows for a failure. */
export function refusalMessage(failure: unknown): string {
  if (failure instanceof ApiError && Object.hasOwn(REFUSAL_TEXTS, failure.code)) return REFUSAL_TEXTS[failure.code]!;
  return errorMessage(failure);
}
