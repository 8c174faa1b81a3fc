import type { TimelineMessage } from "../../engine/timeline";
import { instantOf } from "../../ui/formatting";

/** Messages of one sender closer than this are drawn compact under the first. */
export const COMPACT_WINDOW_MS = 300_000;

/**
 * Which entries are drawn compact. In the main list: same sender as the entry
 * before and less than five minutes after it (an earlier time after a later one
 * counts too). In a thread the time does not matter. A message without a proven sender is
 * never drawn compact, nor makes the next one compact.
 */
export function compactFlags(messages: readonly TimelineMessage[], thread = false): boolean[] {
  return messages.map((message, index) => {
    const previous = index > 0 ? messages[index - 1] : undefined;
    if (!previous || previous.senderAccountId !== message.senderAccountId) return false;
    // Messages without a proven sender share no sender with anything.
    if (message.senderUnverified || previous.senderUnverified) return false;
    if (thread) return true;
    // A time that cannot be read never joins a group.
    const time = instantOf(message.createdAt);
    const previousTime = instantOf(previous.createdAt);
    return time !== undefined && previousTime !== undefined && time - previousTime < COMPACT_WINDOW_MS;
  });
}
