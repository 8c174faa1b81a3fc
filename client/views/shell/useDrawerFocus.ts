import { useEffect, useRef, type RefObject } from "react";

const PHONE_LAYOUT = "(max-width: 720px)";

/**
 * The phone drawers (the Den rail and the room sidebar) while they are open: the keyboard
 * moves into them, the conversation and member list behind the backdrop are inert, Escape
 * closes them, and the keyboard returns to the button that opened them. Out of the phone
 * layout (a widened window) they are no drawers, so nothing behind them is inert there.
 */
export function useDrawerFocus(shell: RefObject<HTMLElement | null>, open: boolean, onClose: () => void): void {
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const root = shell.current;
    if (!open || !root) return undefined;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const drawers = [...root.querySelectorAll<HTMLElement>(":scope > .den-rail, :scope > .room-sidebar")];
    const behind = [...root.querySelectorAll<HTMLElement>(":scope > .conversation, :scope > .member-sidebar")].filter((node) => !node.hasAttribute("inert"));
    const layout = window.matchMedia?.(PHONE_LAYOUT);
    const applyLayout = () => {
      const phone = layout?.matches ?? true;
      for (const node of behind) node.toggleAttribute("inert", phone);
    };
    applyLayout();
    const rail = drawers[0];
    const first = rail?.querySelector<HTMLElement>('[aria-current="true"], [aria-current="page"]') ?? rail?.querySelector<HTMLElement>("button");
    // The drawers slide in from hidden: a frame may pass before they can take focus.
    let frame = 0;
    let tries = 0;
    const focusFirst = () => {
      first?.focus();
      if (first && document.activeElement !== first && (tries += 1) < 30) frame = requestAnimationFrame(focusFirst);
    };
    focusFirst();

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      event.preventDefault();
      close.current();
    };
    document.addEventListener("keydown", onKeyDown);
    layout?.addEventListener("change", applyLayout);
    return () => {
      cancelAnimationFrame(frame);
      document.removeEventListener("keydown", onKeyDown);
      layout?.removeEventListener("change", applyLayout);
      for (const node of behind) node.removeAttribute("inert");
      // Back to the opener unless something else (a dialog) has taken the keyboard meanwhile.
      const active = document.activeElement;
      const lost = !active || active === document.body || drawers.some((drawer) => drawer.contains(active));
      if (lost && opener?.isConnected) opener.focus();
    };
  }, [shell, open]);
}
