import { useEffect, useState } from "react";
import { prepareDeviceKeys } from "../../../security/deviceKeys";
import type { AccountSectionProps } from "../accountFrame";
import {
  enrollBiometricUnlock,
  isPlatformAuthenticatorAvailable,
  listBiometricProfiles,
  removeBiometricProfile,
} from "../accountPlatform";
import { PASSWORD_MIN, WRONG_DEVICE_PASSPHRASE } from "../accountRules";
import { SettingsHeading } from "./SettingsHeading";

export function BiometricSection({ email, deviceKeys, action, onBiometricProfilesChanged }: Readonly<AccountSectionProps>) {
  const [available, setAvailable] = useState(false);
  const [enrolled, setEnrolled] = useState(false);
  const [passphrase, setPassphrase] = useState("");

  useEffect(() => {
    let live = true;
    const wanted = email.trim().toLowerCase();
    Promise.all([isPlatformAuthenticatorAvailable(), listBiometricProfiles()]).then(
      ([ready, profiles]) => {
        if (!live) return;
        setAvailable(ready);
        setEnrolled(profiles.some((profile) => profile.email === wanted));
      },
      () => {
        if (!live) return;
        setAvailable(false);
        setEnrolled(false);
      },
    );
    return () => {
      live = false;
    };
  }, [email]);

  const enable = () =>
    void action.run(async () => {
      const prepared = await prepareDeviceKeys(email, passphrase, false);
      if (prepared.isNew || prepared.keys.signingPublicKey !== deviceKeys.signingPublicKey) {
        throw new Error(WRONG_DEVICE_PASSPHRASE);
      }
      await enrollBiometricUnlock(email, passphrase, "Moxary device vault");
      setEnrolled(true);
      setPassphrase("");
      await onBiometricProfilesChanged();
      return "Biometric vault unlock is enabled on this device. Your device passphrase remains the fallback.";
    });

  const disable = () =>
    void action.run(async () => {
      await removeBiometricProfile(email);
      setEnrolled(false);
      setPassphrase("");
      await onBiometricProfilesChanged();
      return "Biometric vault unlock was removed from this device.";
    });

  return (
    <section className="security-settings biometric-settings">
      <SettingsHeading
        eyebrow="Face ID and biometrics"
        title="Unlock this device vault"
        lead="When enabled, the platform authenticator can unwrap this device’s locally encrypted vault and resume its existing session. It cannot approve another device or recover an account by itself."
      />
      {!available ? (
        <p className="field-help">
          This platform does not expose a compatible biometric/passkey vault-unwrapping capability. Your device passphrase
          remains available.
        </p>
      ) : enrolled ? (
        <button type="button" className="danger-button" disabled={action.busy} onClick={disable}>
          Disable biometric unlock
        </button>
      ) : (
        <>
          <label>
            Current device passphrase
            <input
              type="password"
              autoComplete="current-password"
              minLength={PASSWORD_MIN}
              value={passphrase}
              onChange={(event) => setPassphrase(event.target.value)}
            />
          </label>
          <span className="field-help">
            Moxary verifies it locally, then encrypts it with a key released only after platform biometric verification.
          </span>
          <button type="button" className="secondary-button" disabled={action.busy || passphrase.length < PASSWORD_MIN} onClick={enable}>
            Enable biometric unlock
          </button>
        </>
      )}
    </section>
  );
}
