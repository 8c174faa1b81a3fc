// The rules `ClientApp` keeps for as long as it exists: what follows a change of
// the state (loads, vault writes, resets of the open conversation), the window
// events, and the page attributes. Each rule is one effect with its own teardown.

import { useEffect, useRef } from "react";
import { apiClient } from "../engine/apiClient";
import { indexConversation, serializeSearchArchive, SEARCH_ARCHIVE_KEY } from "../engine/searchArchive";
import { trustDevice } from "../engine/trustedDevices";
import { isDesktopHost } from "../security/hostBridge";
import { secureSet } from "../security/secureVault";
import { checkScreenLock } from "./deviceFlows";
import type { ClientActions } from "./clientContext";
import type { DenSelectionKeep } from "./clientActions";
import type { DerivedViews } from "./derivedViews";
import type { ClientStore } from "./useClientStore";
import { listenToSessionEvents } from "./sessionEvents";
import { generationVault, whileCurrent } from "./sessionGeneration";
import { openVault, PRESENCE_PREFERENCE_KEY, THEME_PREFERENCE_KEY } from "./sessionRecords";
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
  views: Pick<DerivedViews, "roomTimeline" | "directTimeline" | "selectedDen" | "selectedRoom" | "selectedDirect">,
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

  // The screen lock: read at every session start in the desktop shell; hiding the page locks.
  useEffect(() => {
    if (state.session && isDesktopHost()) void checkScreenLock(whileCurrent(refs.generation, update));
  }, [state.session, update, refs]);
  useEffect(() => {
    if (!signedIn || !state.screenLockEnabled) return;
    const onVisibility = () => {
      if (document.visibilityState === "hidden") update({ locked: true });
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => document.removeEventListener("visibilitychange", onVisibility);
  }, [signedIn, state.screenLockEnabled, update]);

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

  // 6. This device joins the account's trusted-device directory.
  useEffect(() => {
    const { session, deviceKeys } = state;
    if (!session || !deviceKeys) return;
    void trustDevice(
      session.account.id,
      {
        accountId: session.account.id,
        deviceId: session.deviceId,
        displayName: session.account.username,
        encryptionPublicKey: deviceKeys.encryptionPublicKey,
        signingPublicKey: deviceKeys.signingPublicKey,
      },
      // Queued behind other directory writes: by its turn the open vault may be the next account's.
      generationVault(refs.generation, openVault),
    ).catch(() => undefined);
  }, [state.session, state.deviceKeys, refs]);

  // 7. Another Den closes the open room, its call and the search; a search hit keeps its room and thread.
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

  // 8. Another direct conversation closes its reply and the search; another room its reply,
  // which names a message of the room it was chosen in.
  useEffect(() => {
    update({ directReplyTo: null, searchOpen: false, searchQuery: "" });
  }, [state.selectedDirectId, update]);
  useEffect(() => {
    update({ roomReplyTo: null });
  }, [state.selectedRoomId, update]);

  // 9. The open conversations go into the local search archive.
  const { selectedDen, selectedRoom, selectedDirect, roomTimeline, directTimeline } = views;
  useEffect(() => {
    if (!state.archiveLoaded || !selectedDen || !selectedRoom || !state.roomKey || roomTimeline.length === 0) return;
    // Right after a change of Den the previous Den's room and messages are still held
    // for one render; indexing them then would file them under the new Den's name.
    if (selectedRoom.denId !== selectedDen.id) return;
    update((s) => ({
      archiveEntries: indexConversation(
        s.archiveEntries,
        {
          resourceKind: "room",
          resourceId: selectedRoom.id,
          resourceName: selectedRoom.name,
          denId: selectedDen.id,
          denName: selectedDen.name,
        },
        roomTimeline,
      ),
    }));
  }, [state.archiveLoaded, selectedDen, selectedRoom, state.roomKey, roomTimeline, update]);
  useEffect(() => {
    if (!state.archiveLoaded || !selectedDirect || !state.directKey || directTimeline.length === 0) return;
    update((s) => ({
      archiveEntries: indexConversation(
        s.archiveEntries,
        { resourceKind: "direct", resourceId: selectedDirect.id, resourceName: selectedDirect.peerUsername },
        directTimeline,
      ),
    }));
  }, [state.archiveLoaded, selectedDirect, state.directKey, directTimeline, update]);

  // 10. Archive writes, one after another; the vault close at sign-out queues behind them.
  const savedArchive = useRef(state.archiveEntries);
  useEffect(() => {
    const entries = state.archiveEntries;
    if (entries === savedArchive.current) return;
    savedArchive.current = entries;
    if (!signedIn || !state.archiveLoaded) return;
    const text = serializeSearchArchive(entries);
    void refs.archiveSaveChain.run(() => secureSet(SEARCH_ARCHIVE_KEY, text, { durable: false })).catch(() => undefined);
  }, [state.archiveEntries, signedIn, state.archiveLoaded, refs]);

  // 11. A message chosen in the search is scrolled into view once it is on screen. The search
  // closing is a moment too: a hit in the conversation already open changes no timeline.
  useEffect(() => {
    const target = refs.scrollTarget.current;
    if (target === null) return;
    const frame = requestAnimationFrame(() => {
      const element = document.getElementById(`message-${target}`);
      if (!element) return;
      element.scrollIntoView({ behavior: "smooth", block: "center" });
      if (refs.scrollTarget.current === target) refs.scrollTarget.current = null;
    });
    return () => cancelAnimationFrame(frame);
  }, [roomTimeline, directTimeline, state.openThreadId, state.searchOpen, refs]);

  // 12. The toast clears itself. In the desktop window a link that downloads (a received
  // attachment) is saved through the host's dialog, and what happened shows as a toast.
  useEffect(() => saveDesktopDownloads((toast) => update({ toast })), [update]);
  useEffect(() => {
    if (state.toast === null) return;
    const timer = setTimeout(() => update({ toast: null }), TOAST_MS);
    return () => clearTimeout(timer);
  }, [state.toast, update]);

  // 13. Copies the timers, the socket and the engine read without a redraw.
  refs.roomKeyRef.current = state.roomKey;
  refs.roomsRef.current = state.rooms;
  refs.notificationsEnabledRef.current = state.systemNotificationsEnabled;
  refs.notificationStateRef.current = state.notificationState;

  // Window events: a 401 for the running session ends it; a transparency alert shows.
  useEffect(() => listenToSessionEvents(window, update, refs), [update, refs]);
}
