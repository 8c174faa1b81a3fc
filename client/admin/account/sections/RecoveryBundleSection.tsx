import { ShieldAlert, ShieldCheck } from "lucide-react";
import { useState, type ChangeEvent, type RefObject } from "react";
import { createRecoveryBundle, inspectRecoveryBundle } from "../../../security/recoveryBundle";
import { secureSet } from "../../../security/secureVault";
import {
  isAcceptableRecoveryPassphrase,
  markBundleSaved,
  markBundleVerified,
  recoveryStatusStorageKey,
  type RecoveryBundleStatus,
} from "../../../session/recoveryStatus";
import { localDateTime, type AccountSectionProps } from "../accountFrame";
import { saveRecoveryBundleFile } from "../accountPlatform";
import {
  BUNDLE_TOO_LARGE,
  NO_RECOVERY_AUTHORITY,
  RECOVERY_BUNDLE_VERIFY_MAX_BYTES,
  recoveryBundleFileName,
  recoveryStatusLine,
  savedBundleNotice,
  verificationLine,
  type BundleSummaryView,
} from "../accountRules";

type Props = AccountSectionProps & {
  sectionRef: RefObject<HTMLElement | null>;
  status: RecoveryBundleStatus;
  setStatus(status: RecoveryBundleStatus): void;
};

export function RecoveryBundleSection({ account, deviceKeys, action, sectionRef, status, setStatus }: Readonly<Props>) {
  const [createPassword, setCreatePassword] = useState("");
  const [confirmUnprotected, setConfirmUnprotected] = useState(false);
  const [bundleText, setBundleText] = useState("");
  const [bundleName, setBundleName] = useState("");
  const [verifyPassword, setVerifyPassword] = useState("");
  const [verification, setVerification] = useState<BundleSummaryView | null>(null);

  const storeStatus = async (next: RecoveryBundleStatus) => {
    await secureSet(recoveryStatusStorageKey(account.id), JSON.stringify(next), { durable: false });
    setStatus(next);
  };

  const create = (confirmed: boolean) => {
    if (createPassword === "" && !confirmed) {
      setConfirmUnprotected(true);
      return;
    }
    void action.run(async () => {
      const bundle = await createRecoveryBundle(deviceKeys, createPassword);
      // Opened once before it is offered: a bundle that cannot be read is never saved.
      const info = await inspectRecoveryBundle(bundle, createPassword, deviceKeys.identitySigningPublicKey ?? "");
      const result = await saveRecoveryBundleFile(bundle, recoveryBundleFileName(account.id, info.createdAt));
      if (!result.saved) return null;
      await storeStatus(markBundleSaved(status, info.createdAt));
      setVerification(null);
      setCreatePassword("");
      setConfirmUnprotected(false);
      return savedBundleNotice(info.passwordProtected);
    });
  };

  const choose = async (event: ChangeEvent<HTMLInputElement>) => {
    setVerification(null);
    setBundleText("");
    setBundleName("");
    const input = event.target;
    const file = input.files?.[0];
    if (!file) return;
    if (file.size > RECOVERY_BUNDLE_VERIFY_MAX_BYTES) {
      action.setError(BUNDLE_TOO_LARGE);
      input.value = "";
      return;
    }
    try {
      const text = await file.text();
      setBundleText(text);
      setBundleName(file.name);
      action.setError(null);
    } catch (failure) {
      action.fail(failure);
    }
  };

  const verify = () =>
    void action.run(async () => {
      setVerification(null);
      if (!deviceKeys.identitySigningPublicKey) throw new Error(NO_RECOVERY_AUTHORITY);
      const info = await inspectRecoveryBundle(bundleText, verifyPassword, deviceKeys.identitySigningPublicKey);
      const now = new Date().toISOString();
      await storeStatus(markBundleVerified(status, info.createdAt, now));
      setVerification(info);
      setVerifyPassword("");
      return "Recovery bundle verified. The saved file opens and matches this account identity.";
    });

  const createAcceptable = isAcceptableRecoveryPassphrase(createPassword);
  const verifyAcceptable = isAcceptableRecoveryPassphrase(verifyPassword);

  return (
    <section className="security-settings recovery-settings" ref={sectionRef}>
      <p className="eyebrow">Offline recovery</p>
      <h3>Recovery bundle</h3>
      <p className="settings-lead">
        A recovery bundle can restore your account authority when every enrolled device is lost. It contains the recovery
        authority and copies of room-key records available on this device—not messages or your account password. Moxary never
        receives the file or its optional recovery password.
      </p>
      <div className="recovery-guidance">
        <strong>Save it safely</strong>
        <ul>
          <li>Choose a secure location off this device, such as encrypted removable storage or a trusted password manager.</li>
          <li>Strongly recommended: add a unique 16+ character recovery password and keep it separate from the JSON file.</li>
          <li>
            Without a recovery password, anyone who obtains the file can take control of the account and decrypt the room keys
            stored in it.
          </li>
          <li>Create a fresh bundle after major room-key changes, and verify the saved copy periodically.</li>
        </ul>
      </div>
      <div className="recovery-action-group">
        <h4>1. Create and save</h4>
        <label>
          <span>
            Recovery password <span className="field-optional">Optional · strongly recommended</span>
          </span>
          <input
            type="password"
            autoComplete="new-password"
            placeholder="Leave blank, or use 16+ characters"
            value={createPassword}
            onChange={(event) => {
              setCreatePassword(event.target.value);
              setConfirmUnprotected(false);
            }}
          />
        </label>
        {!createAcceptable && <p className="field-help field-help--warning">Use at least 16 characters, or leave this blank.</p>}
        <p className="field-help">After creation, Moxary opens a save picker so you can choose the file name and storage location.</p>
        <button type="button" className="secondary-button" disabled={action.busy || !createAcceptable} onClick={() => create(false)}>
          Choose location and save bundle
        </button>
        {confirmUnprotected && (
          <div className="recovery-unprotected-confirmation" role="alert">
            <ShieldAlert size={18} aria-hidden="true" />
            <strong>Are you sure you want to save without a recovery password?</strong>
            <p>
              The bundle holds the authority needed to take over your Moxary account. Anyone who gets an unprotected copy can use
              it without knowing your account password.
            </p>
            <div className="recovery-unprotected-actions">
              <button type="button" className="secondary-button" disabled={action.busy} onClick={() => setConfirmUnprotected(false)}>
                Go back and add a password
              </button>
              <button type="button" className="danger-button" disabled={action.busy} onClick={() => create(true)}>
                Save without password
              </button>
            </div>
          </div>
        )}
      </div>
      <div className="recovery-action-group">
        <h4>2. Verify the saved copy</h4>
        <p className="field-help">
          Select the file from its saved location and enter its recovery password if you used one. Verification happens only on
          this device and does not import or change keys.
        </p>
        <label className="recovery-file-picker">
          Saved recovery bundle
          <input type="file" accept="application/json,.json" onChange={(event) => void choose(event)} />
        </label>
        {bundleName && <p className="field-help">Selected: {bundleName}</p>}
        <label>
          <span>
            Recovery password <span className="field-optional">Leave blank for an unprotected bundle</span>
          </span>
          <input
            type="password"
            autoComplete="off"
            placeholder="Password for the selected file, if any"
            value={verifyPassword}
            onChange={(event) => setVerifyPassword(event.target.value)}
          />
        </label>
        {!verifyAcceptable && <p className="field-help field-help--warning">Recovery passwords are at least 16 characters.</p>}
        <button
          type="button"
          className="secondary-button"
          disabled={action.busy || bundleText === "" || !verifyAcceptable}
          onClick={verify}
        >
          Verify saved bundle
        </button>
        {verification && (
          <p className="recovery-verification-success" role="status">
            <ShieldCheck size={16} aria-hidden="true" /> {verificationLine(verification, localDateTime)}
          </p>
        )}
      </div>
      <p className="recovery-status-line">{recoveryStatusLine(status, localDateTime)}</p>
    </section>
  );
}
