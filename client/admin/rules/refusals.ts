// What the management screens say when the service refuses a change: its refusal codes in
// words a person can act on. A code without an entry shows the service's own message.

import { ApiError } from "../../engine/api";
import { errorMessage } from "../../session/errorMessage";
import { DEN_LOGO_REFUSED } from "./denLogo";

export const REFUSAL_TEXTS: Readonly<Record<string, string>> = {
  moderation_denied: "Only a role ranked above this member's can remove, ban or time them out.",
  governance_role_denied: "Your role in this Den cannot sign that change.",
  role_state_mismatch: "That member's role changed meanwhile. Close the panel and open it again to see the current roles.",
  stale_governance: "The Den's membership changed at the same time. Try again.",
  stale_binding: "The room's security changed at the same time. Try again.",
  stale_policy: "The Den's policy changed at the same time. Open the policy section again and repeat the change.",
  invalid_logo: DEN_LOGO_REFUSED,
  invalid_room_name: "Room names are 1 to 100 letters, digits, _ or -.",
  room_name_taken: "This Den already has a room of that name (capitalization does not matter).",
  last_room: "A Den keeps at least one room.",
  user_type_exists: "This Den already has a user group of that name (capitalization does not matter).",
  unknown_user_type: "One of the chosen user groups no longer exists. Open the section again and choose again.",
  too_many_user_types: "A Den holds at most 100 user groups.",
  too_many_bots: "A Den holds at most 25 active bots.",
  bot_revoked: "This bot is already revoked.",
  display_name_taken: "Someone in this Den already uses that name (capitalization does not matter).",
};

/** The text a management screen shows for a failure. */
export function refusalMessage(failure: unknown): string {
  if (failure instanceof ApiError && Object.hasOwn(REFUSAL_TEXTS, failure.code)) return REFUSAL_TEXTS[failure.code]!;
  return errorMessage(failure);
}
