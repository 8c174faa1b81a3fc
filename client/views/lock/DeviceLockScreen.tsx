import { LockKeyhole } from "lucide-react";
import { useRef } from "react";
import { useDialogFocus } from "../../ui/useDialogFocus";

export interface DeviceLockScreenProps {
  method: string;
  busy: boolean;
  onUnlock: () => void;
}

/** Covers the whole window, title bar included; the views beneath stay mounted. */
export function DeviceLockScreen({ method, busy, onUnlock }: Readonly<DeviceLockScreenProps>) {
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  useDialogFocus(root, { initial: button });
  return (
    <div ref={root} className="device-lock-screen" role="dialog" aria-modal="true" aria-label="Moxary is locked" data-always-active="true">
      <div className="device-lock-card">
        <img src="/moxary-mark.svg" alt="" />
        <p className="eyebrow">Moxary is locked</p>
        <h1 className="display-heading">Protected on this device</h1>
        <p>{`Use ${method} to return to your encrypted conversations.`}</p>
        <button ref={button} type="button" className="primary-button" disabled={busy} onClick={onUnlock}>
          <LockKeyhole size={16} aria-hidden="true" />
          {busy ? "Checking…" : `Unlock with ${method}`}
        </button>
      </div>
    </div>
  );
}
