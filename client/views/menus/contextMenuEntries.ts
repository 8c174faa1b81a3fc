// What a context menu offers, by kind of item and by the user's rights.

import type { Den, DenMember, Room } from "../../engine/apiTypes";
import { mayModerate } from "../../engine/denRoles";
import type { ContextMenuTarget } from "../../session/clientState";
import { shownName } from "../../ui/names";

export const MENU_WIDTH = 260;
const MENU_ROOM_X = 268;
const MENU_ROOM_Y = 320;
const MENU_MARGIN = 8;

/** Keeps the menu inside the window: never closer than 8 px to the left or top. */
export function menuPosition(x: number, y: number, width: number, height: number): { left: number; top: number } {
  return {
    left: Math.max(MENU_MARGIN, Math.min(x, width - MENU_ROOM_X)),
    top: Math.max(MENU_MARGIN, Math.min(y, height - MENU_ROOM_Y)),
  };
}

export interface ContextMenuActions {
  onOpenDen: (den: Den) => void;
  onInvite: (den: Den) => void;
  onOpenRoom: (room: Room) => void;
  onOpenPins: (room: Room) => void;
  onOpenRoomTools: (room: Room) => void;
  /** Administration at a tab; for a Den entry the clicked Den is selected first. */
  onOpenAdministration: (tab: string, den?: Den) => void;
  onMessageMember: (member: DenMember) => void;
  onKickMember: (member: DenMember) => void;
  onBanMember: (member: DenMember) => void;
}

export interface MenuEntry {
  label: string;
  danger?: boolean;
  run: () => void;
}

export interface MenuRights {
  /** The user's role in the selected Den: moderation entries follow the Den's rank rule. */
  viewerRole: string | undefined;
  canAdminister: boolean;
  currentAccountId: string;
}

export function menuTitle(menu: ContextMenuTarget): string {
  if (menu.kind === "den") return shownName(menu.den.name);
  if (menu.kind === "room") return `#${shownName(menu.room.name)}`;
  return shownName(menu.member.displayName);
}

export function menuEntries(menu: ContextMenuTarget, rights: MenuRights, actions: ContextMenuActions): MenuEntry[] {
  if (menu.kind === "den") {
    const { den } = menu;
    const administers = den.role === "owner" || den.role === "administrator";
    const admin = (label: string, tab: string): MenuEntry => ({ label, run: () => actions.onOpenAdministration(tab, den) });
    return [
      { label: "Open Den", run: () => actions.onOpenDen(den) },
      ...(den.role !== "member" ? [{ label: "Create invite", run: () => actions.onInvite(den) }] : []),
      ...(administers ? [admin("Den settings", "overview"), admin("Discovery & public access", "discovery"), admin("Manage members", "members")] : []),
      ...(den.role === "moderator" ? [admin("Review invites", "invites"), admin("Review members", "members")] : []),
    ];
  }
  if (menu.kind === "room") {
    const { room } = menu;
    return [
      { label: "Open room", run: () => actions.onOpenRoom(room) },
      ...(room.canAccess
        ? [
            { label: "Pinned messages", run: () => actions.onOpenPins(room) },
            { label: "Create poll or event", run: () => actions.onOpenRoomTools(room) },
          ]
        : []),
      ...(rights.canAdminister ? [{ label: "Room administration", run: () => actions.onOpenAdministration("rooms") }] : []),
    ];
  }
  const { member } = menu;
  const other = member.accountId !== rights.currentAccountId && !member.isBot;
  const removable = mayModerate({ accountId: rights.currentAccountId, role: rights.viewerRole ?? "" }, member);
  return [
    ...(other ? [{ label: "Start private message", run: () => actions.onMessageMember(member) }] : []),
    ...(rights.canAdminister ? [{ label: "Manage member", run: () => actions.onOpenAdministration("members") }] : []),
    ...(removable
      ? [
          { label: "Kick from Den", danger: true, run: () => actions.onKickMember(member) },
          { label: "Ban from Den", danger: true, run: () => actions.onBanMember(member) },
        ]
      : []),
  ];
}
