import { LatchIcon } from "../LatchIcon";

export interface DeviceLockSetupProps {
  method: string;
  reason: string | null;
  busy: boolean;
  error: string | null;
  onEnable: () => void;
  onNotNow: () => void;
  onDismiss: () => void;
}

export function DeviceLockSetup({ method, reason, busy, error, onEnable, onNotNow, onDismiss }: Readonly<DeviceLockSetupProps>) {
  return (
    <div className="device-unlock-setup">
      <span className="device-unlock-mark">
        <LatchIcon size={26} />
      </span>
      <h3 className="display-heading">{`Use ${method} to lock Moxary`}</h3>
      <p>{`When Moxary is sent to the background, it will ask for ${method} before showing the running app again. Your account password stays out of the operating system.`}</p>
      <p className="field-help">
        This is a live-session privacy lock. Full biometric recovery of a closed encrypted vault is a separate hardening step and is not being
        claimed here.
      </p>
      {reason && (
        <p className="form-error" role="alert">
          {reason}
        </p>
      )}
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      <div className="device-unlock-actions">
        <button type="button" className="secondary-button" disabled={busy} onClick={onNotNow}>
          Not now
        </button>
        <button type="button" className="primary-button" disabled={busy || Boolean(reason)} onClick={onEnable}>
          {busy ? "Checking…" : `Enable ${method}`}
        </button>
      </div>
      <button type="button" className="quiet-button" disabled={busy} onClick={onDismiss}>
        Don’t ask again
      </button>
    </div>
  );
}
