// Which actions a user may start on one message. The engine still decides what
// counts (the timeline reduction ignores a pin or removal without authority); these
// rules only decide which buttons are drawn.

import type { DenRole } from "../../engine/apiTypes";
import type { TimelineMessage } from "../../engine/timeline";

export interface MessageActionRights {
  edit: boolean;
  remove: boolean;
  pin: boolean;
  vote: boolean;
}

/** Room messages: edit own text messages; remove own or as a moderator; pin as a moderator; vote on polls. */
export function roomMessageRights(message: TimelineMessage, accountId: string, role: DenRole | undefined): MessageActionRights {
  const own = message.senderAccountId === accountId;
  const moderates = role !== undefined && role !== "member";
  const live = !message.redacted;
  return {
    edit: own && live && message.kind === "message",
    remove: live && (own || moderates),
    pin: live && moderates,
    vote: message.kind === "poll",
  };
}

/** Direct messages: edit and remove only one's own; no pins or votes. */
export function directMessageRights(message: TimelineMessage, accountId: string): MessageActionRights {
  const own = message.senderAccountId === accountId;
  const live = !message.redacted;
  return { edit: own && live && message.kind === "message", remove: own && live, pin: false, vote: false };
}
