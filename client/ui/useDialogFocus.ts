import { useEffect, useRef, type RefObject } from "react";

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  'input:not([disabled]):not([type="hidden"])',
  "select:not([disabled])",
  "textarea:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
].join(",");

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

/** Marks every sibling of `node` inert and answers how to undo exactly that. */
function makeSiblingsInert(node: HTMLElement): () => void {
  const parent = node.parentElement;
  if (!parent) return () => undefined;
  const changed: HTMLElement[] = [];
  for (const sibling of parent.children) {
    if (sibling === node || !(sibling instanceof HTMLElement)) continue;
    // The lock screen always stays reachable: it lies above every dialog.
    if (sibling.hasAttribute("inert") || sibling.dataset.alwaysActive === "true") continue;
    sibling.setAttribute("inert", "");
    changed.push(sibling);
  }
  return () => {
    for (const sibling of changed) sibling.removeAttribute("inert");
  };
}

export interface DialogFocusOptions {
  /** Called on Escape; without it Escape does nothing here. */
  onEscape?: () => void;
  /** The element that receives focus first; else the first focusable one inside `content`, else the container. */
  initial?: RefObject<HTMLElement | null>;
  content?: RefObject<HTMLElement | null>;
  /** Set the container's siblings inert while it is shown. */
  inertSiblingsOf?: RefObject<HTMLElement | null>;
}

/**
 * Focus handling of one modal surface: focus moves in when it opens, Tab and
 * Shift+Tab stay inside, the rest of the window is inert, and focus returns to
 * whatever held it before once the surface goes away.
 */
export function useDialogFocus(container: RefObject<HTMLElement | null>, options: DialogFocusOptions = {}): void {
  const escape = useRef(options.onEscape);
  escape.current = options.onEscape;
  const { initial, content, inertSiblingsOf } = options;

  useEffect(() => {
    const root = container.current;
    if (!root) return undefined;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const restoreInert = makeSiblingsInert(inertSiblingsOf?.current ?? root);
    if (!root.contains(document.activeElement)) {
      const target =
        initial?.current ?? (content?.current ? focusables(content.current)[0] : undefined) ?? focusables(root)[0] ?? root;
      target.focus();
    }
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape" && escape.current) {
        event.stopPropagation();
        escape.current();
        return;
      }
      if (event.key !== "Tab") return;
      const items = focusables(root);
      if (items.length === 0) {
        event.preventDefault();
        return;
      }
      const first = items[0]!;
      const last = items[items.length - 1]!;
      const active = document.activeElement;
      if (event.shiftKey && (active === first || !root.contains(active))) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (active === last || !root.contains(active))) {
        event.preventDefault();
        first.focus();
      }
    };
    root.addEventListener("keydown", onKeyDown);
    return () => {
      root.removeEventListener("keydown", onKeyDown);
      restoreInert();
      if (opener?.isConnected) opener.focus();
    };
    // The surface sets up once per opening; later option changes are read through refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
