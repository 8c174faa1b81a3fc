// The rules `ClientApp` keeps for as long as it exists: what follows a change of
// the state (loads, vault writes, resets of the open conversation), the window
// events, and the page attributes. Each rule is one effect with its own teardown.
// Those only a signed-in window needs, with the engine's modules they bring, are in
// `useSignedInReactions.ts`, which comes with the signed-in shell.

import { useEffect } from "react";
import { apiClient } from "../engine/apiClient";
import { secureSet } from "../security/secureVault";
import type { ClientActions } from "./clientContext";
import type { ClientStateUpdate } from "./clientState";
import type { DenSelectionKeep } from "./screenActions";
import type { ClientStore } from "./useClientStore";
import { listenToSessionEvents } from "./sessionEvents";
import { PRESENCE_PREFERENCE_KEY, THEME_PREFERENCE_KEY } from "./sessionRecords";
import { saveDesktopDownloads } from "./savingFiles";
import { logError } from "./utilities";

/** A passing message stays this long; a newer one restarts the time. */
export const TOAST_MS = 2_400;
export {
  SESSION_ENDED_NOTICE,
  TRANSPARENCY_ALERT_EVENT,
  TRANSPARENCY_ALERT_TEXT,
  UNAUTHORIZED_EVENT,
} from "./sessionEvents";

export function useSessionReactions(
  store: ClientStore,
  actions: ClientActions,
  serverOnline: boolean,
  denSelectionKeep: DenSelectionKeep,
): void {
  const { state, update, refs } = store;
  const signedIn = state.session !== null;

  // 1. No platform context menu; a press anywhere or Escape closes ours.
  useEffect(() => {
    const suppress = (event: Event) => event.preventDefault();
    const close = () => update({ contextMenu: null });
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") close();
    };
    window.addEventListener("contextmenu", suppress);
    window.addEventListener("pointerdown", close);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("contextmenu", suppress);
      window.removeEventListener("pointerdown", close);
      window.removeEventListener("keydown", onKey);
    };
  }, [update]);

  // 2. Sign-up eligibility whenever the service comes online; a late answer is dropped.
  useEffect(() => {
    if (!serverOnline) return;
    let current = true;
    apiClient.signupEligibility().then(
      (signupEligibility) => {
        if (current) update({ signupEligibility });
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [serverOnline, update]);

  // 3. The biometric profiles kept on this device.
  useEffect(() => {
    void actions.refreshBiometricProfiles();
  }, [actions]);

  // 4. The theme shows only while signed in; its changes and presence's are stored.
  useEffect(() => {
    document.documentElement.setAttribute("data-theme", signedIn ? state.theme : "dark");
  }, [signedIn, state.theme]);
  useEffect(() => {
    if (signedIn) void secureSet(THEME_PREFERENCE_KEY, state.theme, { durable: false }).catch(() => undefined);
  }, [signedIn, state.theme]);
  useEffect(() => {
    if (signedIn) void secureSet(PRESENCE_PREFERENCE_KEY, state.presence, { durable: false }).catch(() => undefined);
  }, [signedIn, state.presence]);

  // 5. The lists of a new session.
  useEffect(() => {
    if (!state.session) return;
    void Promise.all([actions.loadDens(), actions.loadDirectConversations(), actions.loadNotificationState()]).catch(
      logError,
    );
  }, [state.session, actions]);

  // 6. Another Den closes the open room, its call and the search; a search hit keeps its room and thread.
  useEffect(() => {
    const keep = denSelectionKeep.current;
    denSelectionKeep.current = null;
    update({
      selectedRoomId: keep?.roomId ?? null,
      openThreadId: keep?.threadId ?? null,
      roomKey: null,
      roomReplyTo: null,
      callOpen: false,
      searchOpen: false,
      roomMessages: [],
      searchQuery: "",
    });
    actions.loadRoomsAndMembers().catch(logError);
  }, [state.selectedDenId, state.session, actions, update, denSelectionKeep]);

  // 7. Another direct conversation closes its reply and the search; another room its reply,
  // which names a message of the room it was chosen in.
  useEffect(() => {
    update({ directReplyTo: null, searchOpen: false, searchQuery: "" });
  }, [state.selectedDirectId, update]);
  useEffect(() => {
    update({ roomReplyTo: null });
  }, [state.selectedRoomId, update]);

  // 8. The toast clears itself. In the desktop window a link that downloads (a received
  // attachment) is saved through the host's dialog, and what happened shows as a toast.
  useEffect(() => saveDesktopDownloads((toast) => update({ toast })), [update]);
  useToastExpiry(state.toast, update);

  // 9. Copies the timers, the socket and the engine read without a redraw.
  refs.roomKeyRef.current = state.roomKey;
  refs.roomsRef.current = state.rooms;
  refs.notificationsEnabledRef.current = state.systemNotificationsEnabled;
  refs.notificationStateRef.current = state.notificationState;

  // Window events: a 401 for the running session ends it; a transparency alert shows.
  useEffect(() => listenToSessionEvents(window, update, refs), [update, refs]);
}

/**
 * Ends the notice `toast` after its time, and only that notice: a newer one can be set in the
 * same turn as the timer fires, before the window has drawn it and stopped the timer, and a plain
 * clear then took it along unseen (a save's "saved" that came 2.4 s after its cancel's notice).
 */
export function useToastExpiry(toast: string | null, update: (change: ClientStateUpdate) => void): void {
  useEffect(() => {
    if (toast === null) return;
    const timer = setTimeout(() => update((state) => (state.toast === toast ? { toast: null } : {})), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast, update]);
}
