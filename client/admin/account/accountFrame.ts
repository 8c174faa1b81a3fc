// The account dialog's inputs and its action convention.

import type { Account, Den } from "../../engine/apiTypes";
import type { DeviceKeys } from "../../security/deviceKeys";
import { useScreenAction, type ScreenAction } from "../shared/useScreenAction";
import { instantOf, UNKNOWN_VALUE } from "../../ui/formatting";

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

export type AccountAction = ScreenAction;

export function useAccountAction(onNotice: (text: string) => void): AccountAction {
  return useScreenAction(onNotice);
}

export interface AccountSectionProps extends AccountSettingsProps {
  action: AccountAction;
}

// The service's times are shown through the one strict reader: a text it cannot read shows
// the placeholder instead of "Invalid Date".
export function localDateTime(iso: string): string {
  const instant = instantOf(iso);
  return instant === undefined ? UNKNOWN_VALUE : new Date(instant).toLocaleString();
}

export function localDate(iso: string): string {
  const instant = instantOf(iso);
  return instant === undefined ? UNKNOWN_VALUE : new Date(instant).toLocaleDateString();
}

export function localTime(iso: string): string {
  const instant = instantOf(iso);
  return instant === undefined ? UNKNOWN_VALUE : new Date(instant).toLocaleTimeString();
}
