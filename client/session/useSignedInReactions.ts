// The rules of a signed-in window, kept while the signed-in shell is shown: the screen
// lock, this device in the trusted-device directory, the local search archive and the
// scroll to a search hit. They come with the shell's script, not the start-up one.

import { useEffect, useRef } from "react";
import { indexConversation, serializeSearchArchive, SEARCH_ARCHIVE_KEY } from "../engine/searchArchive";
import { trustDevice } from "../engine/trustedDevices";
import { isDesktopHost } from "../security/hostBridge";
import { secureSet } from "../security/secureVault";
import { checkScreenLock } from "./deviceFlows";
import type { DerivedViews } from "./derivedViews";
import type { ClientStore } from "./useClientStore";
import { generationVault, whileCurrent } from "./sessionGeneration";
import { openVault } from "./sessionRecords";
import { afterNextPaint } from "./realtime";

/** Runs `work` once the page has painted, unless the returned clean-up ran first. */
function afterPaint(work: () => void): () => void {
  let live = true;
  void afterNextPaint().then(() => {
    if (live) work();
  });
  return () => {
    live = false;
  };
}

export function useSignedInReactions(
  store: ClientStore,
  views: Pick<DerivedViews, "roomTimeline" | "directTimeline" | "selectedDen" | "selectedRoom" | "selectedDirect">,
): void {
  const { state, update, refs } = store;
  const signedIn = state.session !== null;

  // 1. The screen lock: read at every session start in the desktop shell; hiding the page locks.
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

  // 2. This device joins the account's trusted-device directory.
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

  // 3. The open conversations go into the local search archive, once what changed is drawn: the
  // archive's redraw and save would otherwise come between a new message and its paint.
  const { selectedDen, selectedRoom, selectedDirect, roomTimeline, directTimeline } = views;
  useEffect(() => {
    if (!state.archiveLoaded || !selectedDen || !selectedRoom || !state.roomKey || roomTimeline.length === 0) return;
    // Right after a change of Den the previous Den's room and messages are still held
    // for one render; indexing them then would file them under the new Den's name.
    if (selectedRoom.denId !== selectedDen.id) return;
    return afterPaint(() =>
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
      })),
    );
  }, [state.archiveLoaded, selectedDen, selectedRoom, state.roomKey, roomTimeline, update]);
  useEffect(() => {
    if (!state.archiveLoaded || !selectedDirect || !state.directKey || directTimeline.length === 0) return;
    return afterPaint(() =>
      update((s) => ({
        archiveEntries: indexConversation(
          s.archiveEntries,
          { resourceKind: "direct", resourceId: selectedDirect.id, resourceName: selectedDirect.peerUsername },
          directTimeline,
        ),
      })),
    );
  }, [state.archiveLoaded, selectedDirect, state.directKey, directTimeline, update]);

  // 4. Archive writes, one after another; the vault close at sign-out queues behind them. What
  // the archive held when the shell appeared is what the sign-in read from the vault.
  const savedArchive = useRef(state.archiveEntries);
  useEffect(() => {
    const entries = state.archiveEntries;
    if (entries === savedArchive.current) return;
    savedArchive.current = entries;
    if (!signedIn || !state.archiveLoaded) return;
    const text = serializeSearchArchive(entries);
    void refs.archiveSaveChain.run(() => secureSet(SEARCH_ARCHIVE_KEY, text, { durable: false })).catch(() => undefined);
  }, [state.archiveEntries, signedIn, state.archiveLoaded, refs]);

  // 5. A message chosen in the search is scrolled into view once it is on screen. The search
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
}
