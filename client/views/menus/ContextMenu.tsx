import { useEffect, useRef } from "react";
import type { ContextMenuTarget } from "../../session/clientState";
import { menuEntries, menuPosition, menuTitle, type ContextMenuActions, type MenuRights } from "./contextMenuEntries";

export interface ContextMenuProps extends ContextMenuActions, MenuRights {
  menu: ContextMenuTarget;
  onClose: () => void;
}

/**
 * The menu of a Den, room or member. The window closes it on any press outside
 * and on Escape; presses inside stop here so they never reach that handler.
 */
export function ContextMenu(props: Readonly<ContextMenuProps>) {
  const { menu, onClose } = props;
  const root = useRef<HTMLDivElement>(null);
  const entries = menuEntries(menu, props, props);
  const title = menuTitle(menu);
  const { left, top } = menuPosition(menu.x, menu.y, window.innerWidth, window.innerHeight);

  useEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    root.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
    return () => {
      if (opener?.isConnected) opener.focus();
    };
  }, []);

  function onKeyDown(event: React.KeyboardEvent) {
    const items = [...(root.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      items[(at + step + items.length) % items.length]?.focus();
    } else if (event.key === "Escape" || event.key === "Tab") {
      event.preventDefault();
      onClose();
    }
  }

  // The menu floats over the window; its region keeps it inside the page's landmarks.
  return (
    <section className="context-menu-region" aria-label="Context menu">
      <div
        ref={root}
        className="moxary-context-menu"
        role="menu"
        aria-label={`${title} actions`}
        style={{ left, top }}
        onPointerDown={(event) => event.stopPropagation()}
        onMouseDown={(event) => event.stopPropagation()}
        onKeyDown={onKeyDown}
      >
        <p className="moxary-context-menu-title" role="presentation">
          {title}
        </p>
        {entries.length === 0 ? (
          <p className="moxary-context-menu-empty">No actions are available for this item.</p>
        ) : (
          entries.map((entry) => (
            <button
              key={entry.label}
              type="button"
              role="menuitem"
              tabIndex={-1}
              className={entry.danger ? "is-danger" : undefined}
              onClick={() => {
                onClose();
                entry.run();
              }}
            >
              {entry.label}
            </button>
          ))
        )}
      </div>
    </section>
  );
}
