// The session flows handed to the views through `useClient().actions`.

import { apiClient, type RequestOptions } from "../engine/apiClient";
import { grantAutomaticAdmissions, loadOwnAdmissionRequests } from "../engine/admissionRequests";
import type { ClientActions, MenuPointerEvent, SelectDenOptions } from "./clientContext";
import { resetSession, type ContextMenuTarget, type Ref } from "./clientState";
import type { FlowContext } from "./flowContext";
import * as loaders from "./loaders";
import { signInWithQr } from "./qrSignIn";
import type { EngineSession } from "../engine/engineSession";
import { listBiometricProfiles } from "./biometricProfiles";
import * as device from "./deviceFlows";
import * as recovery from "./recoveryFlows";
import { clearResumeRecord } from "./sessionRecords";
import { authenticate, forgetLocalDevice } from "./signIn";

/** A non-mouse pointer held this long opens the context menu. */
export const LONG_PRESS_MS = 500;

type MenuTarget = Omit<ContextMenuTarget, "x" | "y">;

/** Set by `selectDen` when a search hit chose the Den; read once by the Den-change reaction. */
export type DenSelectionKeep = Ref<SelectDenOptions | null>;

function menuAt(target: MenuTarget, x: number, y: number): ContextMenuTarget {
  return { ...target, x, y } as ContextMenuTarget;
}

export function createClientActions(
  context: FlowContext,
  denSelectionKeep: DenSelectionKeep,
  engine: () => EngineSession | null,
): ClientActions {
  const { refs } = context;
  let qrCancel: AbortController | null = null;
  let resetRequest: recovery.ResetRequest | null = null;
  const token = () => context.state().session?.token ?? null;

  // Each loader does nothing without a session and lets its failure reach the caller. It
  // runs under the session's generation: a sign-out cancels it, and an answer that still
  // arrives afterwards is dropped (it would fill the signed-out window, or the next
  // account's, with the old account's lists).
  const load = async (run: (token: string, options: RequestOptions) => ReturnType<typeof loaders.loadDens>) => {
    const current = token();
    if (current === null) return;
    const { generation } = refs;
    const patch = await run(current, { signal: generation.signal });
    if (!generation.ended) context.update(patch);
  };

  const actions: ClientActions = {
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
    async signOut() {
      const session = context.state().session;
      // What runs under the session stops now, before the service forgets the token: a
      // request it then refuses must not read as a forced sign-out.
      refs.generation.end();
      if (session) await apiClient.logout(session.token).catch(() => undefined);
      await clearResumeRecord().catch(() => undefined);
      context.update(resetSession(context.state(), refs));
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
    async refreshBiometricProfiles() {
      context.update({ biometricProfiles: await listBiometricProfiles().catch(() => []) });
    },
    toggleSystemNotifications: () => device.toggleSystemNotifications(context),
    enableScreenLock: () => device.enableScreenLock(context),
    closeDeviceUnlockPrompt: (stopAsking) => device.closeDeviceUnlockPrompt(context, stopAsking),
    lockScreen() {
      if (context.state().screenLockEnabled) context.update({ locked: true });
    },
    unlockScreen: () => device.unlockScreen(context),
    approveDeviceKeys: (approval) => device.approveDeviceKeys(context, engine(), approval),
    openPasswordReset() {
      context.update({ passwordResetMode: true, error: null, notice: null });
    },
    leaveVerification() {
      context.update({ pendingVerification: null, verifyEmailToken: null, deviceKeys: null, error: null });
      context.replaceAddress(typeof location === "undefined" ? "/" : location.pathname);
    },
    leavePasswordReset() {
      context.update({ passwordResetMode: false, resetToken: null, error: null });
      context.replaceAddress("/");
    },
    leaveAssistedRecovery() {
      context.update({ recoveryToken: null, recoveryChallenge: null, error: null });
      context.replaceAddress("/");
    },

    selectDen(denId: string | null, options?: SelectDenOptions) {
      denSelectionKeep.current = options ?? null;
      context.update({ view: "den", selectedDenId: denId, contextMenu: null });
    },
    selectRoom(roomId) {
      context.update({ view: "den", selectedRoomId: roomId });
    },
    selectDirect(directId) {
      context.update({ view: "direct", selectedDirectId: directId });
    },

    loadDens: () => load(loaders.loadDens),
    loadDirectConversations: () => load(loaders.loadDirectConversations),
    loadNotificationState: () => load(loaders.loadNotificationState),
    async loadRoomsAndMembers() {
      const state = context.state();
      const { generation } = refs;
      const patch = await loaders.loadRoomsAndMembers(state.session?.token ?? null, state.selectedDenId, {
        signal: generation.signal,
      });
      if (!generation.ended) context.update(patch);
    },
    markReadAndRefresh: (scope, resourceId) => load((t, options) => loaders.markReadAndRefresh(t, scope, resourceId, options)),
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
      if (granted.length > 0 && !generation.ended) await actions.loadRoomsAndMembers();
    },

    showToast: (text) => context.showToast(text),

    openContextMenu(event: MenuPointerEvent, target: MenuTarget) {
      event.preventDefault();
      context.update({ contextMenu: menuAt(target, event.clientX, event.clientY) });
    },
    startLongPress(event: MenuPointerEvent, target: MenuTarget) {
      if (event.pointerType === "mouse") return;
      actions.cancelLongPress();
      refs.longPressFired.current = false;
      const { clientX, clientY } = event;
      refs.longPressTimer.current = setTimeout(() => {
        refs.longPressTimer.current = null;
        refs.longPressFired.current = true;
        context.update({ contextMenu: menuAt(target, clientX, clientY) });
      }, LONG_PRESS_MS);
    },
    cancelLongPress() {
      if (refs.longPressTimer.current !== null) clearTimeout(refs.longPressTimer.current);
      refs.longPressTimer.current = null;
    },
    consumeLongPressClick() {
      if (!refs.longPressFired.current) return false;
      refs.longPressFired.current = false;
      return true;
    },
  };
  return actions;
}
