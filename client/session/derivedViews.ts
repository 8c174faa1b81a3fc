// Views derived from the client state, recomputed when their inputs change.
// `useDerivedViews` memoises each on its own inputs; the functions are plain.

import type { Den, DenMember, DirectConversation, Room } from "../engine/apiTypes";
import { isTimelineKind } from "../engine/eventPayload";
import type { SearchArchiveEntry } from "../engine/searchArchive";
import { searchArchive } from "../engine/searchArchive";
import {
  aggregateReactions,
  applyTimelineState,
  reduceTimelineEvents,
  type ReactionSummary,
  type TimelineMessage,
  type TimelineReduction,
} from "../engine/timeline";
import type { PendingKeyApproval } from "../engine/trustedDevices";
import type { ClientState } from "./clientState";

export interface RoomGroup {
  label: string;
  rooms: Room[];
}

export const UNCATEGORIZED_LABEL = "Uncategorized";

/** Rooms grouped by category in first-seen order; list order kept within a group. */
export function roomGroups(rooms: readonly Room[]): RoomGroup[] {
  const groups = new Map<string, RoomGroup>();
  for (const room of rooms) {
    const category = (room.category ?? "").trim();
    const key = category.toLowerCase();
    let group = groups.get(key);
    if (!group) groups.set(key, (group = { label: category === "" ? UNCATEGORIZED_LABEL : category, rooms: [] }));
    group.rooms.push(room);
  }
  return [...groups.values()];
}

export function timelineOf(messages: readonly TimelineMessage[], reduction: TimelineReduction): TimelineMessage[] {
  return messages.filter((message) => isTimelineKind(message.kind)).map((message) => applyTimelineState(message, reduction));
}

export function unreadCounts(state: Pick<ClientState, "notificationState">) {
  const roomUnread = new Map<string, number>();
  const directUnread = new Map<string, number>();
  const denUnread = new Map<string, number>();
  let totalUnread = 0;
  for (const row of state.notificationState?.unread ?? []) {
    totalUnread += row.count;
    if (row.resourceKind === "room") {
      roomUnread.set(row.resourceId, row.count);
      if (row.denId) denUnread.set(row.denId, (denUnread.get(row.denId) ?? 0) + row.count);
    } else if (row.resourceKind === "direct") {
      directUnread.set(row.resourceId, row.count);
    }
  }
  return { roomUnread, directUnread, denUnread, totalUnread };
}

export function visibleKeyApprovals(
  state: Pick<ClientState, "view" | "pendingKeyApprovals" | "selectedRoomId" | "selectedDirectId">,
): PendingKeyApproval[] {
  const [scope, resourceId] =
    state.view === "den" ? ["room", state.selectedRoomId] : ["direct", state.selectedDirectId];
  return state.pendingKeyApprovals.filter(
    (approval) => approval.scope === scope && approval.resourceId === resourceId,
  );
}

export interface DerivedViews {
  selectedDen: Den | null;
  selectedRoom: Room | null;
  roomGroups: RoomGroup[];
  selectedDirect: DirectConversation | null;
  roomReactions: Map<string, ReactionSummary[]>;
  directReactions: Map<string, ReactionSummary[]>;
  roomTimelineState: TimelineReduction;
  directTimelineState: TimelineReduction;
  roomTimeline: TimelineMessage[];
  directTimeline: TimelineMessage[];
  rootTimeline: TimelineMessage[];
  threadRoot: TimelineMessage | null;
  threadReplies: TimelineMessage[];
  searchResults: SearchArchiveEntry[];
  visibleKeyApprovals: PendingKeyApproval[];
  pinnedMessages: TimelineMessage[];
  roomUnread: Map<string, number>;
  directUnread: Map<string, number>;
  denUnread: Map<string, number>;
  totalUnread: number;
}

/** Every derived view at once (for tests and headless use; the hook memoises per view). */
export function deriveViews(
  state: ClientState,
  timelineViews: ReturnType<typeof timelines> = timelines(
    state.roomMessages,
    state.directMessages,
    state.session?.account.id ?? "",
    state.members,
  ),
): DerivedViews {
  const ownId = state.session?.account.id ?? "";
  const { roomTimelineState, directTimelineState, roomTimeline, directTimeline } = timelineViews;
  return {
    selectedDen: state.dens.find((den) => den.id === state.selectedDenId) ?? null,
    selectedRoom: state.rooms.find((room) => room.id === state.selectedRoomId) ?? null,
    roomGroups: roomGroups(state.rooms),
    selectedDirect: state.directConversations.find((c) => c.id === state.selectedDirectId) ?? null,
    roomReactions: aggregateReactions(state.roomMessages, ownId),
    directReactions: aggregateReactions(state.directMessages, ownId),
    roomTimelineState,
    directTimelineState,
    roomTimeline,
    directTimeline,
    rootTimeline: roomTimeline.filter((message) => !message.threadRoot),
    threadRoot: roomTimeline.find((message) => message.id === state.openThreadId) ?? null,
    threadReplies:
      state.openThreadId === null ? [] : roomTimeline.filter((message) => message.threadRoot === state.openThreadId),
    searchResults: searchArchive(state.archiveEntries, state.searchQuery),
    visibleKeyApprovals: visibleKeyApprovals(state),
    pinnedMessages: roomTimeline.filter((message) => message.pinned && !message.redacted),
    ...unreadCounts(state),
  };
}

/**
 * Who may remove others' messages and pin in the open room: the signed senders whose Den
 * role, by the verified governance state the load proved, is above member. The member
 * list's roles are the service's word and decide nothing here.
 */
export function provenModerators(roomMessages: readonly TimelineMessage[]): Set<string> {
  const moderators = new Set<string>();
  for (const message of roomMessages) {
    if (message.senderRole !== undefined && message.senderRole !== "member") moderators.add(message.senderAccountId);
  }
  return moderators;
}

/**
 * A proven room message under its signed account's name and handle in the Den's member list.
 * The list names each message on its own, so a service could give one member's words another
 * member's name; the member list names the account once for the whole Den. An account the
 * list does not hold (a former member) keeps the name its message was served with.
 */
function underMemberName(message: TimelineMessage, members: ReadonlyMap<string, DenMember>): TimelineMessage {
  if (message.senderUnverified || message.failedToDecrypt) return message;
  const member = members.get(message.senderAccountId);
  if (!member) return message;
  const senderHandle = `${member.username}#${member.discriminator}`;
  if (message.senderDisplayName === member.displayName && message.senderHandle === senderHandle) return message;
  return { ...message, senderDisplayName: member.displayName, senderHandle };
}

/** The timelines of the open room and conversation, recomputed only when their messages or the Den's members change. */
export function timelines(
  roomMessages: readonly TimelineMessage[],
  directMessages: readonly TimelineMessage[],
  ownId: string,
  members: readonly DenMember[] = [],
) {
  const moderators = provenModerators(roomMessages);
  const roomTimelineState = reduceTimelineEvents(roomMessages, ownId, moderators);
  const directTimelineState = reduceTimelineEvents(directMessages, ownId, new Set());
  const byAccount = new Map(members.map((member) => [member.accountId, member]));
  return {
    roomTimelineState,
    directTimelineState,
    roomTimeline: timelineOf(roomMessages, roomTimelineState).map((message) => underMemberName(message, byAccount)),
    directTimeline: timelineOf(directMessages, directTimelineState),
  };
}
