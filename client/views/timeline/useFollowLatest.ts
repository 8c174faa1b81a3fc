import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { TimelineMessage } from "../../engine/timeline";

/** How close to the end counts as reading the newest message, in pixels. */
const AT_END_SLACK = 48;

export interface FollowLatest {
  /** Attach to the element that scrolls. */
  scroller: (node: HTMLElement | null) => void;
  /** Messages from others that arrived while the reader was scrolled up. */
  unseen: number;
  /** Scrolls to the newest message and follows again; the keyboard lands on that message, as the button goes. */
  jumpToLatest: () => void;
}

interface Anchor {
  id: string;
  /** The anchor's top relative to the scroller's top when it was taken. */
  offset: number;
}

/**
 * The messages in view, top first: what the reader is looking at. Several, so that
 * when the top one leaves the loaded window (a new message pushes the oldest out),
 * the next one still holds the place.
 */
function visibleMessages(node: HTMLElement): Anchor[] {
  const box = node.getBoundingClientRect();
  const articles = node.querySelectorAll<HTMLElement>("article.message");
  // Messages are laid out top to bottom, so the first visible one is found by halving.
  let low = 0;
  let high = articles.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (articles[middle]!.getBoundingClientRect().bottom > box.top) high = middle;
    else low = middle + 1;
  }
  const anchors: Anchor[] = [];
  for (let i = low; i < articles.length; i++) {
    const top = articles[i]!.getBoundingClientRect().top;
    if (top > box.bottom) break;
    anchors.push({ id: articles[i]!.id, offset: top - box.top });
  }
  return anchors;
}

/**
 * Scrolls to the end unless already there. Setting the position even to where it is would
 * stop a smooth scroll on its way (a pin or a search hit being brought into view).
 */
function scrollToEnd(node: HTMLElement): void {
  const end = node.scrollHeight - node.clientHeight;
  if (Math.abs(node.scrollTop - end) > 1) node.scrollTop = end;
}

/** Keeps the end in view, or the first held anchor still there where it was. */
function settle(node: HTMLElement, atEnd: boolean, held: readonly Anchor[]): void {
  if (atEnd) {
    scrollToEnd(node);
    return;
  }
  for (const anchor of held) {
    const element = node.ownerDocument.getElementById(anchor.id);
    if (!element || !node.contains(element)) continue;
    const drift = element.getBoundingClientRect().top - node.getBoundingClientRect().top - anchor.offset;
    if (Math.abs(drift) >= 1) node.scrollTop += drift;
    return;
  }
}

/**
 * A conversation opens at its newest message and follows new ones while the reader is at
 * the end. Once the reader scrolls up, the view keeps what they are reading in place (also
 * when older messages leave the loaded window above it) and counts what arrives below; a
 * message of their own brings them back to the end, since they just sent it.
 */
export function useFollowLatest(messages: readonly TimelineMessage[], ownAccountId: string): FollowLatest {
  const [node, setNode] = useState<HTMLElement | null>(null);
  const atEnd = useRef(true);
  const anchor = useRef<readonly Anchor[]>([]);
  /** Where the scroller stood when this hook last looked: a change since means an unheard scroll. */
  const known = useRef({ top: 0, height: 0 });
  /** The newest message the reader has had in view. */
  const seenUpTo = useRef<string | null>(null);
  const shownLast = useRef<string | null>(null);
  const [unseen, setUnseen] = useState(0);

  const newest = messages.length > 0 ? messages[messages.length - 1]!.id : null;

  const remember = (scroller: HTMLElement) => {
    known.current = { top: scroller.scrollTop, height: scroller.scrollHeight };
  };

  /** Reads where the reader is, against the content height they scrolled in. */
  const read = useCallback((scroller: HTMLElement, height: number) => {
    atEnd.current = height - scroller.scrollTop - scroller.clientHeight <= AT_END_SLACK;
    if (atEnd.current) {
      anchor.current = [];
      seenUpTo.current = shownLast.current;
      setUnseen(0);
    } else {
      anchor.current = visibleMessages(scroller);
    }
    remember(scroller);
  }, []);

  const toEnd = useCallback(() => {
    if (!node) return;
    atEnd.current = true;
    anchor.current = [];
    scrollToEnd(node);
    remember(node);
  }, [node]);

  // After every draw: stay at the end, or keep the anchor where it was. A scroll whose
  // event has not come yet (the keyboard moved to a message) is read first, so the draw
  // that follows it does not pull the reader back to the end.
  useLayoutEffect(() => {
    if (!node) return;
    if (node.scrollTop !== known.current.top) read(node, known.current.height);
    settle(node, atEnd.current, anchor.current);
    remember(node);
  });

  // New messages: a reader at the end has seen them; one scrolled up is told how many.
  useLayoutEffect(() => {
    const previous = shownLast.current;
    shownLast.current = newest;
    if (newest === null || newest === previous) return;
    const arrived = previous === null ? [] : messages.slice(messages.findIndex((message) => message.id === previous) + 1);
    if (atEnd.current || arrived.some((message) => message.senderAccountId === ownAccountId)) {
      seenUpTo.current = newest;
      setUnseen(0);
      toEnd();
      return;
    }
    const from = messages.findIndex((message) => message.id === seenUpTo.current);
    setUnseen(messages.slice(from + 1).filter((message) => message.senderAccountId !== ownAccountId).length);
  }, [messages, newest, ownAccountId, toEnd]);

  useEffect(() => {
    if (!node) return undefined;
    const onScroll = () => read(node, node.scrollHeight);
    // The scroller changes size (the window, a reply bar under it) and images finish
    // loading: the end stays the end, and a held anchor stays put.
    const keep = () => {
      settle(node, atEnd.current, anchor.current);
      remember(node);
    };
    const resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(keep);
    resize?.observe(node);
    node.addEventListener("scroll", onScroll, { passive: true });
    node.addEventListener("load", keep, true);
    return () => {
      resize?.disconnect();
      node.removeEventListener("scroll", onScroll);
      node.removeEventListener("load", keep, true);
    };
  }, [node, read]);

  const jumpToLatest = useCallback(() => {
    seenUpTo.current = shownLast.current;
    setUnseen(0);
    toEnd();
    if (shownLast.current !== null) node?.ownerDocument.getElementById(`message-${shownLast.current}`)?.focus({ preventScroll: true });
  }, [toEnd, node]);

  return { scroller: setNode, unseen, jumpToLatest };
}
