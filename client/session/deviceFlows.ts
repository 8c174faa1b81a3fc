// Flows on this device: biometric unlock, system notifications, the screen lock,
// and approving another device's keys.

import { apiClient } from "../engine/apiClient";
import { shareDirectKey, shareRoomKey } from "../engine/admission";
import type { EngineSession } from "../engine/engineSession";
import { trustDevice, type PendingKeyApproval } from "../engine/trustedDevices";
import { prepareDeviceKeys } from "../security/deviceKeys";
import { secureGet, secureRemove, secureSet } from "../security/secureVault";
import { confirmDeviceUnlock, normalizeProfileEmail, queryDeviceUnlock, unlockWithBiometrics } from "./biometricProfiles";
import { finishSignIn, SIGN_IN_TOASTS, type FinishRow } from "./finishSignIn";
import { runFlow, type FlowContext } from "./flowContext";
import { NOTIFICATION_TOASTS } from "./notifications";
import {
  DEVICE_LOCK_PREFERENCE_KEY,
  DEVICE_UNLOCK_PROMPT_KEY,
  loadResumeRecord,
  NOTIFICATIONS_PREFERENCE_KEY,
} from "./sessionRecords";
import { errorMessage, logError } from "./utilities";

export const DEVICE_TEXTS = {
  keysMissing: "The encrypted device keys for this biometric profile are missing",
  noResume: "No resumable session is stored in this device vault. Sign in once with your device passphrase.",
  otherSession: "The biometric profile does not match the stored Moxary session",
  fallback: " You can still sign in with your email and password.",
  helloFailed: "Windows Hello did not verify this device. Configure it in Windows Settings, then try again.",
  lockEnabled: "Windows Hello screen lock is enabled. Moxary locks when it enters the background.",
  unlocked: "Moxary unlocked.",
  stillLocked: "Moxary remains locked.",
  approved: (name: string) => `Approved ${name}'s device. Matching keys can now receive encrypted room keys.`,
} as const;

export const BIOMETRIC_ROW: FinishRow = {
  storeRecord: false,
  verificationEmail: null,
  cleared: ["pendingCredentialHash", "onboardingToken"],
  successToast: SIGN_IN_TOASTS.biometric,
  delayedToast: null,
  clearsTwoFactor: false,
};

export function unlockWithBiometricProfile(context: FlowContext, email: string): Promise<void> {
  return runFlow(
    context,
    async () => {
      const passphrase = await unlockWithBiometrics(email);
      const prepared = await prepareDeviceKeys(email, passphrase, false);
      if (prepared.isNew) throw new Error(DEVICE_TEXTS.keysMissing);
      const resume = await loadResumeRecord();
      if (!resume?.token) throw new Error(DEVICE_TEXTS.noResume);
      const session = await apiClient.resume(resume.token);
      if (normalizeProfileEmail(session.email) !== normalizeProfileEmail(email)) throw new Error(DEVICE_TEXTS.otherSession);
      await finishSignIn(context, BIOMETRIC_ROW, session, prepared);
    },
    (error) => ({ error: errorMessage(error) + DEVICE_TEXTS.fallback }),
    { notice: null },
  );
}

export async function toggleSystemNotifications(context: FlowContext): Promise<void> {
  if (context.state().systemNotificationsEnabled) {
    await secureRemove(NOTIFICATIONS_PREFERENCE_KEY, { durable: false }).catch(() => undefined);
    context.update({ systemNotificationsEnabled: false });
    context.showToast(NOTIFICATION_TOASTS.off);
    return;
  }
  if (typeof Notification === "undefined") {
    context.showToast(NOTIFICATION_TOASTS.unsupported);
    return;
  }
  const permission = await Notification.requestPermission().catch(() => "denied" as NotificationPermission);
  if (permission === "granted") {
    await secureSet(NOTIFICATIONS_PREFERENCE_KEY, "enabled", { durable: false }).catch(() => undefined);
    context.update({ systemNotificationsEnabled: true });
    context.showToast(NOTIFICATION_TOASTS.on);
  } else {
    await secureRemove(NOTIFICATIONS_PREFERENCE_KEY, { durable: false }).catch(() => undefined);
    context.update({ systemNotificationsEnabled: false });
    context.showToast(NOTIFICATION_TOASTS.refused);
  }
}

/** At every session start in the desktop shell: the lock's state, and the offer to turn it on. */
export async function checkScreenLock(update: FlowContext["update"]): Promise<void> {
  try {
    const [status, lock, prompt] = await Promise.all([
      queryDeviceUnlock(),
      secureGet(DEVICE_LOCK_PREFERENCE_KEY),
      secureGet(DEVICE_UNLOCK_PROMPT_KEY),
    ]);
    const screenLockEnabled = status.available && lock === "enabled";
    update({ deviceUnlockStatus: status, screenLockEnabled });
    // Another dialog already open (the recovery reminder, which is recorded as shown the moment
    // it opens) keeps its place; an offer not shown now is made again at the next sign-in.
    if (status.available && !screenLockEnabled && prompt !== "dismissed") {
      update((state) => (state.modal === null ? { modal: "device-unlock" } : {}));
    }
  } catch {
    // The check is advisory: without an answer there is simply no lock.
  }
}

export async function enableScreenLock(context: FlowContext): Promise<void> {
  context.update({ unlockBusy: true, error: null });
  try {
    if (!(await confirmDeviceUnlock())) {
      context.update({ error: DEVICE_TEXTS.helloFailed });
      return;
    }
    await secureSet(DEVICE_LOCK_PREFERENCE_KEY, "enabled");
    await secureSet(DEVICE_UNLOCK_PROMPT_KEY, "enabled");
    context.update({ screenLockEnabled: true, modal: null });
    context.showToast(DEVICE_TEXTS.lockEnabled);
  } catch (error) {
    context.update({ error: errorMessage(error) });
  } finally {
    context.update({ unlockBusy: false });
  }
}

export async function closeDeviceUnlockPrompt(context: FlowContext, stopAsking: boolean): Promise<void> {
  if (stopAsking) await secureSet(DEVICE_UNLOCK_PROMPT_KEY, "dismissed", { durable: false }).catch(() => undefined);
  context.update({ modal: null });
}

export async function unlockScreen(context: FlowContext): Promise<void> {
  context.update({ unlockBusy: true });
  try {
    if (await confirmDeviceUnlock()) {
      context.update({ locked: false });
      context.showToast(DEVICE_TEXTS.unlocked);
    } else {
      context.showToast(DEVICE_TEXTS.stillLocked);
    }
  } catch (error) {
    context.showToast(errorMessage(error));
  } finally {
    context.update({ unlockBusy: false });
  }
}

export async function approveDeviceKeys(
  context: FlowContext,
  engine: EngineSession | null,
  approval: PendingKeyApproval,
): Promise<void> {
  const state = context.state();
  if (!engine || !state.session) return;
  // Nothing of it lands once its session has ended (the engine's vault then refuses too).
  const ended = () => engine.signal?.aborted === true;
  try {
    await trustDevice(
      state.session.account.id,
      {
        accountId: approval.accountId,
        deviceId: approval.deviceId,
        displayName: approval.displayName,
        encryptionPublicKey: approval.encryptionPublicKey,
        signingPublicKey: approval.signingPublicKey,
      },
      engine.vault,
    );
  } catch (error) {
    logError(error);
    return;
  }
  if (ended()) return;
  context.update((s) => ({
    pendingKeyApprovals: s.pendingKeyApprovals.filter(
      (p) => p.scope !== approval.scope || p.resourceId !== approval.resourceId || p.deviceId !== approval.deviceId,
    ),
  }));
  const now = context.state();
  try {
    if (approval.scope === "room" && approval.resourceId === now.selectedRoomId && now.roomKey) {
      const room = now.rooms.find((r) => r.id === approval.resourceId);
      if (room) await shareRoomKey(engine, room.denId, room.id, now.roomKey, room.keyVersion);
    } else if (approval.scope === "direct" && approval.resourceId === now.selectedDirectId && now.directKey) {
      await shareDirectKey(engine, approval.resourceId, now.directKey);
    }
  } catch (error) {
    logError(error);
    return;
  }
  if (ended()) return;
  context.showToast(DEVICE_TEXTS.approved(approval.displayName));
}
