import { useCallback, useState, type FocusEvent, type KeyboardEvent } from "react";
import type { TimelineMessage } from "../../engine/timeline";

/** How many messages Page Up and Page Down move. */
const PAGE = 10;

export interface RovingMessages {
  /** The one message the Tab key stops at: the last one focused, else the newest. */
  tabStop: string | null;
  onFocus: (event: FocusEvent<HTMLElement>) => void;
  onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
}

function messageArticle(target: EventTarget | null, list: HTMLElement): HTMLElement | null {
  if (!(target instanceof Element)) return null;
  const article = target.closest<HTMLElement>("article.message");
  return article && list.contains(article) ? article : null;
}

/**
 * The message list as one stop in the Tab order: Tab enters at one message and goes on
 * into that message's actions; the arrow keys, Home, End, Page Up and Page Down move
 * between messages; Escape from an action goes back to its message.
 */
export function useRovingMessages(messages: readonly TimelineMessage[]): RovingMessages {
  const [chosen, setChosen] = useState<string | null>(null);
  const newest = messages.length > 0 ? messages[messages.length - 1]!.id : null;
  const tabStop = chosen !== null && messages.some((message) => message.id === chosen) ? chosen : newest;

  const onFocus = useCallback((event: FocusEvent<HTMLElement>) => {
    const article = messageArticle(event.target, event.currentTarget);
    if (article) setChosen(article.dataset.messageId ?? null);
  }, []);

  const onKeyDown = useCallback((event: KeyboardEvent<HTMLElement>) => {
    const list = event.currentTarget;
    const article = messageArticle(event.target, list);
    if (!article) return;
    if (event.target !== article) {
      if (event.key === "Escape") {
        event.preventDefault();
        article.focus();
      }
      return;
    }
    const articles = [...list.querySelectorAll<HTMLElement>("article.message")];
    const at = articles.indexOf(article);
    const last = articles.length - 1;
    const to: Record<string, number> = {
      ArrowDown: Math.min(last, at + 1),
      ArrowUp: Math.max(0, at - 1),
      PageDown: Math.min(last, at + PAGE),
      PageUp: Math.max(0, at - PAGE),
      Home: 0,
      End: last,
    };
    if (!(event.key in to) || event.altKey || event.ctrlKey || event.metaKey) return;
    event.preventDefault();
    const next = articles[to[event.key]!];
    if (!next || next === article) return;
    next.focus({ preventScroll: true });
    next.scrollIntoView({ block: "nearest" });
  }, []);

  return { tabStop, onFocus, onKeyDown };
}
