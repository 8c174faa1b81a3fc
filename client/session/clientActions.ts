// The session flows handed to the views through `useClient().actions`: the screen actions
// (`screenActions.ts`) and the flows below, which bring the engine, the vault's key records
// and the security core with them.

import { grantAutomaticAdmissions, loadOwnAdmissionRequests } from "../engine/admissionRequests";
import type { ClientActions } from "./clientContext";
import type { FlowContext } from "./flowContext";
import * as loaders from "./loaders";
import { signInWithQr } from "./qrSignIn";
import type { EngineSession } from "../engine/engineSession";
import * as device from "./deviceFlows";
import * as recovery from "./recoveryFlows";
import { createScreenActions, type DenSelectionKeep, type ScreenActionName } from "./screenActions";
import { authenticate, forgetLocalDevice } from "./signIn";

export { LONG_PRESS_MS, type DenSelectionKeep } from "./screenActions";

/** The actions that run a session flow: everything but the screen actions. */
export type FlowActions = Omit<ClientActions, ScreenActionName>;

/**
 * The flows over `context`. `reload` is the Den's room and member load that follows an
 * automatic admission (the screen actions' `loadRoomsAndMembers`).
 */
export function createFlowActions(
  context: FlowContext,
  engine: () => EngineSession | null,
  reload: () => Promise<void>,
): FlowActions {
  const { refs } = context;
  let qrCancel: AbortController | null = null;
  let resetRequest: recovery.ResetRequest | null = null;

  return {
    authenticate: (mode, form) => authenticate(context, mode, form),
    signIn: (form) => authenticate(context, "login", form),
    register: (form) => authenticate(context, "register", form),
    forgetLocalDevice: (email) => forgetLocalDevice(context, email),
    async signInWithQr(qrText, passphrase) {
      qrCancel?.abort();
      const cancel = (qrCancel = new AbortController());
      try {
        await signInWithQr(context, qrText, passphrase, cancel.signal);
      } finally {
        if (qrCancel === cancel) qrCancel = null;
      }
    },
    cancelQrSignIn() {
      qrCancel?.abort();
    },

    signInWithRecoveryBundle: (form, bundleText, bundlePassword) =>
      recovery.signInWithRecoveryBundle(context, form, bundleText, bundlePassword),
    submitEmailVerification: (token) => recovery.submitEmailVerification(context, token),
    requestVerificationResend: () => recovery.requestVerificationResend(context),
    requestPasswordReset: (email) =>
      recovery.requestPasswordReset(context, email, (request) => {
        resetRequest = request;
      }),
    async finishPasswordReset(token, email, newPassword) {
      await recovery.finishPasswordReset(context, token, email, newPassword, resetRequest);
      if (context.state().error === null) resetRequest = null;
    },
    requestAssistedRecovery: (form) => recovery.requestAssistedRecovery(context, form),
    refreshRecoveryChallenge: (token) => recovery.refreshRecoveryChallenge(context, token),
    finishAssistedRecovery: (token, email, password) => recovery.finishAssistedRecovery(context, token, email, password),
    unlockWithBiometricProfile: (email) => device.unlockWithBiometricProfile(context, email),
    toggleSystemNotifications: () => device.toggleSystemNotifications(context),
    enableScreenLock: () => device.enableScreenLock(context),
    closeDeviceUnlockPrompt: (stopAsking) => device.closeDeviceUnlockPrompt(context, stopAsking),
    unlockScreen: () => device.unlockScreen(context),
    approveDeviceKeys: (approval) => device.approveDeviceKeys(context, engine(), approval),

    async loadAdmissionRequests() {
      const current = engine();
      if (!current) return;
      const { generation } = refs;
      const admissionRequests = await loadOwnAdmissionRequests(current);
      if (!generation.ended) context.update((state) => ({ admissionRequests: loaders.unlessSame(state.admissionRequests, admissionRequests) }));
    },
    async grantAutomaticAdmissions() {
      const current = engine();
      if (!current) return;
      const { generation } = refs;
      const granted = await grantAutomaticAdmissions(current, context.state().dens);
      if (granted.length > 0 && !generation.ended) await reload();
    },
  };
}

/** Every action over one context, as `ClientApp` hands them out once the flows are loaded. */
export function createClientActions(
  context: FlowContext,
  denSelectionKeep: DenSelectionKeep,
  engine: () => EngineSession | null,
): ClientActions {
  const screen = createScreenActions(context, denSelectionKeep);
  return { ...screen, ...createFlowActions(context, engine, () => screen.loadRoomsAndMembers()) };
}
