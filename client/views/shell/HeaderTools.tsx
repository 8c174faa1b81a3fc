import { Bell, BellOff, MoreVertical, ShieldAlert, Wifi, WifiOff } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { LatchIcon } from "../LatchIcon";
import { badgeText } from "../../session/utilities";
import { unreadLabel } from "./headerLabels";

export function NotificationButton({ enabled, totalUnread, onOpen }: Readonly<{ enabled: boolean; totalUnread: number; onOpen: () => void }>) {
  return (
    <button
      type="button"
      className="icon-button header-tool-button mobile-desktop-only"
      title="Notification settings"
      aria-label={totalUnread > 0 ? `Notification settings, ${unreadLabel(totalUnread)}` : "Notification settings"}
      onClick={onOpen}
    >
      {enabled ? <Bell size={17} aria-hidden="true" /> : <BellOff size={17} aria-hidden="true" />}
      {totalUnread > 0 && (
        <span className="header-unread-badge" aria-hidden="true">
          {badgeText(totalUnread)}
        </span>
      )}
    </button>
  );
}

export function KeyApprovalButton({ count, onOpen }: Readonly<{ count: number; onOpen: () => void }>) {
  if (count === 0) return null;
  return (
    <button
      type="button"
      className="key-approval-button mobile-desktop-only"
      title="Review device keys"
      aria-label={`${count} device key approvals required`}
      onClick={onOpen}
    >
      <ShieldAlert size={16} aria-hidden="true" />
      <span>{count}</span>
    </button>
  );
}

export function RealtimeIndicator({ connected }: Readonly<{ connected: boolean }>) {
  const label = connected ? "Realtime connection active" : "Reconnecting";
  return (
    <span className={connected ? "socket-state state-dot--online" : "socket-state state-dot--offline"} title={label} role="status" aria-label={label}>
      {connected ? <Wifi size={16} aria-hidden="true" /> : <WifiOff size={16} aria-hidden="true" />}
    </span>
  );
}

export interface PadlockButtonProps {
  className?: string;
  label: string;
  sealed: boolean;
  expanded: boolean;
  onToggle: () => void;
  /** The popover's text. */
  children: ReactNode;
}

/**
 * The padlock and its popover. Opening it moves the keyboard into the popover, so it is
 * read; Escape closes it and the keyboard returns to the padlock.
 */
export function PadlockButton({ className = "icon-button", label, sealed, expanded, onToggle, children }: Readonly<PadlockButtonProps>) {
  const button = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  const wasExpanded = useRef(expanded);
  useEffect(() => {
    if (expanded && !wasExpanded.current) popover.current?.focus();
    wasExpanded.current = expanded;
  }, [expanded]);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || !expanded) return;
    event.preventDefault();
    event.stopPropagation();
    onToggle();
    button.current?.focus();
  };
  return (
    <div className="encryption-state" onKeyDown={onKeyDown}>
      <button ref={button} type="button" className={className} aria-label={label} title={label} aria-expanded={expanded} onClick={onToggle}>
        <LatchIcon state={sealed ? "sealed" : "waiting"} />
      </button>
      {expanded && (
        <div ref={popover} className="latch-popover" role="status" tabIndex={-1}>
          {children}
        </div>
      )}
    </div>
  );
}

export interface OverflowEntry {
  label: string;
  run: () => void;
  /** Shown, but not available now (it says so to assistive technology too). */
  disabled?: boolean;
}

/**
 * The phone layout's single menu for the header tools. The arrow keys, Home and End move
 * through it; Escape, or choosing an entry, closes it and the keyboard returns to its
 * button; a press outside or Tab closes it too.
 */
export function HeaderOverflowMenu({ label, entries }: Readonly<{ label: string; entries: readonly OverflowEntry[] }>) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!open) return undefined;
    const closeOutside = (event: Event) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    window.addEventListener("pointerdown", closeOutside);
    root.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
    return () => window.removeEventListener("pointerdown", closeOutside);
  }, [open]);
  if (entries.length === 0) return null;

  const close = () => {
    setOpen(false);
    button.current?.focus();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    const items = [...(root.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const to: Record<string, number> = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: items.length - 1 };
    if (event.key in to) {
      event.preventDefault();
      items[(to[event.key]! + items.length) % items.length]?.focus();
    } else if (event.key === "Escape") {
      event.preventDefault();
      close();
    } else if (event.key === "Tab") {
      setOpen(false);
    }
  };
  return (
    <div className="mobile-header-overflow" ref={root}>
      <button ref={button} type="button" className="icon-button" aria-label={label} title={label} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((was) => !was)}>
        <MoreVertical size={18} aria-hidden="true" />
      </button>
      {open && (
        <div className="mobile-header-overflow-menu" role="menu" aria-label={label} onKeyDown={onKeyDown}>
          {entries.map((entry) => (
            <button
              key={entry.label}
              type="button"
              role="menuitem"
              tabIndex={-1}
              aria-disabled={entry.disabled ? true : undefined}
              onClick={() => {
                if (entry.disabled) return;
                close();
                entry.run();
              }}
            >
              {entry.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
