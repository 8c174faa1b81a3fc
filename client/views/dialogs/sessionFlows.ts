// The device-lock, notification and key-approval flows belong to the session layer; the
// dialogs call them when they are offered and otherwise leave the control inert.

import type { PendingKeyApproval } from "../../engine/trustedDevices";
import type { ClientActions } from "../../session/clientContext";

export interface SessionDeviceFlows {
  unlock(): Promise<void>;
  enableScreenLock(): Promise<void>;
  declineScreenLock(): Promise<void>;
  dismissScreenLockPrompt(): Promise<void>;
  toggleSystemNotifications(): Promise<void>;
  approveDeviceKeys(approval: PendingKeyApproval): Promise<void>;
}

export function sessionFlows(actions: ClientActions): Partial<SessionDeviceFlows> {
  return actions as Partial<SessionDeviceFlows>;
}
