// How a row that owns a context menu binds the pointer: right click opens it at
// once, a touch or pen press held 500 ms opens it, and the click that ends such a
// long press does not also run the row's ordinary action.

import type { MouseEvent as ReactMouseEvent, PointerEvent as ReactPointerEvent } from "react";
import type { ContextMenuTarget } from "../../session/clientState";
import type { MenuPointerEvent } from "../../session/clientContext";

/** A menu target without its position, one shape per kind. */
export type MenuSubject = ContextMenuTarget extends infer T ? (T extends unknown ? Omit<T, "x" | "y"> : never) : never;

export interface MenuBinding {
  openContextMenu(event: MenuPointerEvent, target: MenuSubject): void;
  startLongPress(event: MenuPointerEvent, target: MenuSubject): void;
  cancelLongPress(): void;
  consumeLongPressClick(): boolean;
}

/** The pointer handlers of one row; `onPress` runs only for a click that was not a long press. */
export function menuRowProps(binding: MenuBinding, target: MenuSubject, onPress?: () => void) {
  return {
    onContextMenu: (event: ReactMouseEvent) => binding.openContextMenu(event, target),
    onPointerDown: (event: ReactPointerEvent) => binding.startLongPress(event, target),
    onPointerUp: () => binding.cancelLongPress(),
    onPointerMove: () => binding.cancelLongPress(),
    onPointerCancel: () => binding.cancelLongPress(),
    onClick: () => {
      if (binding.consumeLongPressClick()) return;
      onPress?.();
    },
  };
}
