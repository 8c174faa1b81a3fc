import { useEffect, useRef, useState } from "react";
import { apiClient } from "../../engine/apiClient";
import type { AccountDeletion, EnrolledDevice, PendingOnboarding, TwoFactorStatus } from "../../engine/apiTypes";
import { secureGet } from "../../security/secureVault";
import { parseRecoveryBundleStatus, recoveryStatusStorageKey, EMPTY_RECOVERY_STATUS, type RecoveryBundleStatus } from "../../session/recoveryStatus";
import { FormError } from "../shared/FormError";
import { ONBOARDING_POLL_MS } from "./accountRules";
import { useAccountAction, type AccountSettingsProps } from "./accountFrame";
import { PresenceSection } from "./sections/PresenceSection";
import { NamesForm } from "./sections/NamesForm";
import { TwoFactorSection } from "./sections/TwoFactorSection";
import { QrPairingSection } from "./sections/QrPairingSection";
import { BiometricSection } from "./sections/BiometricSection";
import { DevicesSection } from "./sections/DevicesSection";
import { RecoveryBundleSection } from "./sections/RecoveryBundleSection";
import { DeletionSection } from "./sections/DeletionSection";

/** The account dialog: one column of sections sharing one busy flag and one error line. */
export function AccountSettings(props: Readonly<AccountSettingsProps>) {
  const { token, account, focusRecovery } = props;
  const action = useAccountAction(props.onNotice);
  const [security, setSecurity] = useState<TwoFactorStatus | null>(null);
  const [devices, setDevices] = useState<EnrolledDevice[]>([]);
  const [pending, setPending] = useState<PendingOnboarding[]>([]);
  const [deletion, setDeletion] = useState<AccountDeletion | null>(null);
  const [status, setStatus] = useState<RecoveryBundleStatus>(EMPTY_RECOVERY_STATUS);
  const recoveryRef = useRef<HTMLElement>(null);
  const [, redraw] = useState(0);

  useEffect(() => {
    let live = true;
    // Stored together or not at all: a partial load would show a misleading mix.
    Promise.all([
      apiClient.security(token),
      apiClient.devices(token),
      apiClient.pendingDeviceOnboardings(token),
      apiClient.accountDeletion(token),
      secureGet(recoveryStatusStorageKey(account.id)),
    ]).then(
      ([loadedSecurity, loadedDevices, loadedPending, loadedDeletion, storedStatus]) => {
        if (!live) return;
        setSecurity(loadedSecurity);
        setDevices(loadedDevices);
        setPending(loadedPending);
        setDeletion(loadedDeletion);
        setStatus(parseRecoveryBundleStatus(storedStatus));
      },
      (failure) => live && action.fail(failure),
    );
    return () => {
      live = false;
    };
  }, [token, account.id, action.fail]);

  useEffect(() => {
    let live = true;
    const timer = setInterval(() => {
      apiClient.pendingDeviceOnboardings(token).then(
        (list) => {
          if (!live) return;
          setPending(list);
          // The QR code's expiry is checked when drawn; a poll is also a redraw.
          redraw((n) => n + 1);
        },
        () => undefined,
      );
    }, ONBOARDING_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [token]);

  useEffect(() => {
    if (!focusRecovery) return;
    const frame = requestAnimationFrame(() => recoveryRef.current?.scrollIntoView({ behavior: "smooth", block: "start" }));
    return () => cancelAnimationFrame(frame);
  }, [focusRecovery]);

  const shared = { ...props, action };
  return (
    <div className="account-settings">
      <PresenceSection presence={props.presence} onPresenceChanged={props.onPresenceChanged} />
      <NamesForm {...shared} />
      <TwoFactorSection {...shared} security={security} setSecurity={setSecurity} />
      <QrPairingSection {...shared} />
      <BiometricSection {...shared} />
      <DevicesSection {...shared} devices={devices} setDevices={setDevices} pending={pending} setPending={setPending} />
      <RecoveryBundleSection {...shared} sectionRef={recoveryRef} status={status} setStatus={setStatus} />
      <DeletionSection {...shared} deletion={deletion} setDeletion={setDeletion} twoFactorEnabled={security?.twoFactorEnabled ?? false} />
      <FormError error={action.error} />
    </div>
  );
}
