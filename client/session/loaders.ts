// Loaders that fill the client state from the service. Each answers the patch to
// apply (as a function of the state at the time the answer arrives, so a selection
// made meanwhile is judged against the new list); failures reach the caller.

import { apiClient, type RequestOptions } from "../engine/apiClient";
import type { NotificationReadScope } from "../engine/apiTypes";
import type { ClientState, ClientStatePatch } from "./clientState";

export type NotificationScope = NotificationReadScope;
type PatchOf = (state: ClientState) => ClientStatePatch;

/**
 * The value to store: the shown one when the answer reads the same (a reload finding nothing
 * new changes nothing, so nothing is drawn again), else the answer.
 */
export function unlessSame<T>(shown: T, answer: T): T {
  return shown === answer || JSON.stringify(shown) === JSON.stringify(answer) ? shown : answer;
}

/** The selected id when it is still listed, else the first listed id, else none. */
export function keepSelection(selected: string | null, items: readonly { id: string }[]): string | null {
  if (selected !== null && items.some((item) => item.id === selected)) return selected;
  return items[0]?.id ?? null;
}

export async function loadDens(token: string, options?: RequestOptions): Promise<PatchOf> {
  const dens = await apiClient.dens(token, options);
  return (state) => ({ dens: unlessSame(state.dens, dens), selectedDenId: keepSelection(state.selectedDenId, dens) });
}

export async function loadDirectConversations(token: string, options?: RequestOptions): Promise<PatchOf> {
  const directConversations = await apiClient.directConversations(token, options);
  return (state) => ({
    directConversations: unlessSame(state.directConversations, directConversations),
    selectedDirectId: keepSelection(state.selectedDirectId, directConversations),
  });
}

export async function loadNotificationState(token: string, options?: RequestOptions): Promise<PatchOf> {
  const notificationState = await apiClient.notificationState(token, options);
  return (state) => ({ notificationState: unlessSame(state.notificationState, notificationState) });
}

/** Rooms and members of the Den; without a Den both lists become empty. */
export async function loadRoomsAndMembers(
  token: string | null,
  denId: string | null,
  options?: RequestOptions,
): Promise<PatchOf> {
  if (token === null || denId === null) return () => ({ rooms: [], members: [] });
  const [rooms, members] = await Promise.all([apiClient.rooms(token, denId, options), apiClient.members(token, denId, options)]);
  return (state) => {
    // An answer for a Den that is no longer selected changes nothing.
    if (state.selectedDenId !== denId) return {};
    return {
      rooms: unlessSame(state.rooms, rooms),
      members: unlessSame(state.members, members),
      selectedRoomId: keepSelection(state.selectedRoomId, rooms),
    };
  };
}

export async function markReadAndRefresh(
  token: string,
  scope: NotificationScope,
  resourceId?: string,
  options?: RequestOptions,
): Promise<PatchOf> {
  await apiClient.markNotificationsRead(token, scope, resourceId ?? null, options);
  return loadNotificationState(token, options);
}
