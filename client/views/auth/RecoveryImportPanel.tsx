import { useState, type ChangeEvent } from "react";
import { isAcceptableRecoveryPassphrase } from "../../session/recoveryStatus";

export interface RecoveryImportPanelProps {
  busy: boolean;
  /** The sign-in form holds an e-mail (3+) and a password (12+). */
  formReady: boolean;
  onRecover(bundleText: string, bundlePassword: string): void;
}

/** Restoring this device from an offline recovery bundle, inside the sign-in form. */
export function RecoveryImportPanel({ busy, formReady, onRecover }: Readonly<RecoveryImportPanelProps>) {
  const [bundleText, setBundleText] = useState("");
  const [bundlePassword, setBundlePassword] = useState("");
  const choose = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    setBundleText(file ? await file.text() : "");
  };
  const ready = !busy && bundleText !== "" && isAcceptableRecoveryPassphrase(bundlePassword) && formReady;
  return (
    <div className="recovery-import">
      <p className="field-help">
        Choose the offline bundle created on an existing device. Enter its recovery password if one was used. Your account
        password must already be current.
      </p>
      <label>
        Recovery bundle file
        <input type="file" accept="application/json,.json" onChange={(event) => void choose(event)} />
      </label>
      <label>
        Recovery password
        <input
          type="password"
          value={bundlePassword}
          onChange={(event) => setBundlePassword(event.target.value)}
          placeholder="Recovery password, if the bundle has one"
          autoComplete="off"
          data-1p-ignore="true"
          data-lpignore="true"
        />
      </label>
      <button type="button" className="secondary-button" disabled={!ready} onClick={() => onRecover(bundleText, bundlePassword)}>
        Restore keys and sign in
      </button>
    </div>
  );
}
