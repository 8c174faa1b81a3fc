// The actions that only move the client state or read the service's lists: what the
// signed-out pages and the shell need at once. The session flows (sign-in, recovery, device
// keys, admission) are in `clientActions.ts`, which the start-up script fetches only when one
// is near (`deferredActions.ts`).

import type { RequestOptions } from "../engine/apiClient";
import { apiClient } from "../engine/apiClient";
import { listBiometricProfiles } from "./biometricProfiles";
import type { ClientActions, MenuPointerEvent, SelectDenOptions } from "./clientContext";
import { resetSession, type ContextMenuTarget, type Ref } from "./clientState";
import type { FlowContext } from "./flowContext";
import * as loaders from "./loaders";
import { clearResumeRecord } from "./sessionRecords";

/** A non-mouse pointer held this long opens the context menu. */
export const LONG_PRESS_MS = 500;

type MenuTarget = Omit<ContextMenuTarget, "x" | "y">;

/** Set by `selectDen` when a search hit chose the Den; read once by the Den-change reaction. */
export type DenSelectionKeep = Ref<SelectDenOptions | null>;

/** What the screen actions read and write: the flow context without the engine's parts. */
export type ScreenContext = Pick<FlowContext, "state" | "update" | "refs" | "showToast" | "replaceAddress">;

export type ScreenActionName =
  | "signOut"
  | "refreshBiometricProfiles"
  | "lockScreen"
  | "openPasswordReset"
  | "leaveVerification"
  | "leavePasswordReset"
  | "leaveAssistedRecovery"
  | "selectDen"
  | "selectRoom"
  | "selectDirect"
  | "loadDens"
  | "loadDirectConversations"
  | "loadNotificationState"
  | "loadRoomsAndMembers"
  | "markReadAndRefresh"
  | "showToast"
  | "openContextMenu"
  | "startLongPress"
  | "cancelLongPress"
  | "consumeLongPressClick";

export type ScreenActions = Pick<ClientActions, ScreenActionName>;

function menuAt(target: MenuTarget, x: number, y: number): ContextMenuTarget {
  return { ...target, x, y } as ContextMenuTarget;
}

export function createScreenActions(context: ScreenContext, denSelectionKeep: DenSelectionKeep): ScreenActions {
  const { refs } = context;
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

  const actions: ScreenActions = {
    async signOut() {
      const session = context.state().session;
      // What runs under the session stops now, before the service forgets the token: a
      // request it then refuses must not read as a forced sign-out.
      refs.generation.end();
      if (session) await apiClient.logout(session.token).catch(() => undefined);
      await clearResumeRecord().catch(() => undefined);
      context.update(resetSession(context.state(), refs));
    },
    async refreshBiometricProfiles() {
      context.update({ biometricProfiles: await listBiometricProfiles().catch(() => []) });
    },
    lockScreen() {
      if (context.state().screenLockEnabled) context.update({ locked: true });
    },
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
