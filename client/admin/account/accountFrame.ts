// The account dialog's inputs and its action convention.

import { useCallback, useState } from "react";
import type { Account, Den } from "../../engine/apiTypes";
import type { DeviceKeys } from "../../security/deviceKeys";
import { errorMessage } from "../../session/errorMessage";

export type Presence = "online" | "idle" | "dnd" | "invisible";

export interface AccountSettingsProps {
  token: string;
  account: Account;
  email: string;
  deviceId: string;
  credentialHash: string;
  deviceKeys: DeviceKeys;
  den: Den | null;
  presence: Presence;
  focusRecovery: boolean;
  onPresenceChanged(value: Presence): void;
  onAccountChanged(account: Account): void;
  onDenChanged(): Promise<void>;
  onNotice(text: string): void;
  onBiometricProfilesChanged(): Promise<void>;
}

export interface AccountAction {
  busy: boolean;
  error: string | null;
  setError(text: string | null): void;
  fail(failure: unknown): void;
  /** Busy, error cleared, the steps, then their notice (none when they answer null); busy cleared in every case. */
  run(steps: () => Promise<string | null>): Promise<boolean>;
}

export function useAccountAction(onNotice: (text: string) => void): AccountAction {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const fail = useCallback((failure: unknown) => setError(errorMessage(failure)), []);
  const run = useCallback(
    async (steps: () => Promise<string | null>) => {
      setBusy(true);
      setError(null);
      try {
        const notice = await steps();
        if (notice !== null) onNotice(notice);
        return true;
      } catch (failure) {
        fail(failure);
        return false;
      } finally {
        setBusy(false);
      }
    },
    [onNotice, fail],
  );
  return { busy, error, setError, fail, run };
}

export interface AccountSectionProps extends AccountSettingsProps {
  action: AccountAction;
}

export function localDateTime(iso: string): string {
  return new Date(iso).toLocaleString();
}

export function localDate(iso: string): string {
  return new Date(iso).toLocaleDateString();
}

export function localTime(iso: string): string {
  return new Date(iso).toLocaleTimeString();
}
