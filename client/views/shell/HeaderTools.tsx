import { Bell, BellOff, MoreVertical, ShieldAlert, Wifi, WifiOff } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { badgeText } from "../../session/utilities";

export function NotificationButton({ enabled, totalUnread, onOpen }: Readonly<{ enabled: boolean; totalUnread: number; onOpen: () => void }>) {
  return (
    <button type="button" className="icon-button header-tool-button mobile-desktop-only" title="Notification settings" aria-label="Notification settings" onClick={onOpen}>
      {enabled ? <Bell size={17} aria-hidden="true" /> : <BellOff size={17} aria-hidden="true" />}
      {totalUnread > 0 && (
        <span className="header-unread-badge" aria-label={`${totalUnread} unread messages`}>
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

export interface OverflowEntry {
  label: string;
  run: () => void;
}

/** The phone layout's single menu for the header tools. */
export function HeaderOverflowMenu({ label, entries }: Readonly<{ label: string; entries: readonly OverflowEntry[] }>) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return undefined;
    const close = (event: Event) => {
      if (event instanceof KeyboardEvent ? event.key === "Escape" : !root.current?.contains(event.target as Node)) setOpen(false);
    };
    window.addEventListener("pointerdown", close);
    window.addEventListener("keydown", close);
    root.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
    return () => {
      window.removeEventListener("pointerdown", close);
      window.removeEventListener("keydown", close);
    };
  }, [open]);
  if (entries.length === 0) return null;
  return (
    <div className="mobile-header-overflow" ref={root}>
      <button type="button" className="icon-button" aria-label={label} title={label} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((was) => !was)}>
        <MoreVertical size={18} aria-hidden="true" />
      </button>
      {open && (
        <div className="mobile-header-overflow-menu" role="menu" aria-label={label}>
          {entries.map((entry) => (
            <button
              key={entry.label}
              type="button"
              role="menuitem"
              onClick={() => {
                setOpen(false);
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
