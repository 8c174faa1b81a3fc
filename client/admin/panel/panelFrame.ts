// The administration panel's frame: tabs, role gates, the one busy flag and error
// banner, the action convention and the per-section loads.

import { useEffect, useRef } from "react";
import type {
  ActivePolicy,
  AdmissionRequest,
  Den,
  DenMember,
  DenRole,
  DenUserType,
  Room,
  RoomUpdate,
} from "../../engine/apiTypes";
import type { PolicyControls, RoomOverrideMode } from "../rules/policy";
import type { RoomForm } from "../rooms/roomForm";
import { useScreenAction } from "../shared/useScreenAction";
import { formatCount, instantOf, UNKNOWN_VALUE } from "../../ui/formatting";

export const ADMIN_TABS = [
  "overview",
  "policy",
  "discovery",
  "rooms",
  "members",
  "groups",
  "bots",
  "template",
  "invites",
  "bans",
  "audit",
] as const;
export type AdminTab = (typeof ADMIN_TABS)[number];

export function isAdminTab(value: string): value is AdminTab {
  return (ADMIN_TABS as readonly string[]).includes(value);
}

export interface RoleGates {
  isOwner: boolean;
  isAdmin: boolean;
  isModerator: boolean;
}

export function roleGates(role: DenRole | string): RoleGates {
  const isOwner = role === "owner";
  const isAdmin = isOwner || role === "administrator";
  return { isOwner, isAdmin, isModerator: isAdmin || role === "moderator" };
}

/** The signed changes the shell carries out for the panel. */
export interface PanelCallbacks {
  onClose(): void;
  onChanged(): Promise<void>;
  onNotice(text: string): void;
  onUpdateMemberRole(denId: string, member: DenMember, role: DenRole): Promise<void>;
  onUpdatePolicy(active: ActivePolicy, controls: PolicyControls, overrideMode: RoomOverrideMode): Promise<void>;
  onApproveAdmission(request: AdmissionRequest): Promise<void>;
  onRemoveMember(member: DenMember): Promise<void>;
  onCreateRoom(form: RoomForm): Promise<void>;
  onUpdateRoom(room: Room, changes: RoomUpdate): Promise<void>;
  onRotateRoomKey(room: Room): Promise<void>;
  onSetRoomAccess(room: Room, accountId: string, allowed: boolean): Promise<void>;
}

export interface DenAdministrationPanelProps extends PanelCallbacks {
  token: string;
  den: Den;
  rooms: Room[];
  members: DenMember[];
  currentAccountId: string;
  initialTab?: AdminTab | string;
}

/** What every section receives from the frame. */
export interface SectionProps extends RoleGates {
  panel: Readonly<DenAdministrationPanelProps>;
  selected: boolean;
  /** Counts the tab's selections: choosing the open tab again reloads it too. */
  visit: number;
  busy: boolean;
  /** Runs one action: busy, error cleared, steps, onChanged, the notice the steps answer. */
  act(steps: () => Promise<string>): Promise<boolean>;
  fail(failure: unknown): void;
  setError(text: string | null): void;
  /** The Den's user groups in display order, shared by the rooms, members and groups sections. */
  groups: DenUserType[];
  loadGroups(): Promise<void>;
}

/** Groups by position, ties by name in locale order: the one order every group list uses. */
export function sortedGroups(groups: readonly DenUserType[]): DenUserType[] {
  return [...groups].sort((a, b) => a.position - b.position || a.name.localeCompare(b.name));
}

export interface PanelFrame {
  busy: boolean;
  error: string | null;
  setError(text: string | null): void;
  fail(failure: unknown): void;
  act(steps: () => Promise<string>): Promise<boolean>;
}

/** Every panel action ends with the shell's reload (onChanged) before its notice. */
export function usePanelFrame(onChanged: () => Promise<void>, onNotice: (text: string) => void): PanelFrame {
  const { busy, error, setError, fail, run } = useScreenAction(onNotice, onChanged);
  return { busy, error, setError, fail, act: run };
}

/**
 * Loads a section's data each time its tab is chosen (the open one included), and again
 * when the token, the Den or the viewer's role changes while it is shown. A late answer
 * still lands: a load is never cancelled.
 */
export function useSectionLoad(
  section: Pick<SectionProps, "panel" | "selected" | "visit" | "fail">,
  allowed: boolean,
  load: () => Promise<void>,
): void {
  const latest = useRef(load);
  latest.current = load;
  const { selected, visit, fail } = section;
  const { token, den } = section.panel;
  useEffect(() => {
    if (!selected || !allowed) return;
    latest.current().catch(fail);
  }, [selected, visit, allowed, fail, token, den.id, den.role]);
}

// The service's times are shown through the one strict reader: a text it cannot read shows
// the placeholder instead of "Invalid Date".
export function localDateTime(iso: string): string {
  const instant = instantOf(iso);
  return instant === undefined ? UNKNOWN_VALUE : new Date(instant).toLocaleString();
}

export function localDate(iso: string): string {
  const instant = instantOf(iso);
  return instant === undefined ? UNKNOWN_VALUE : new Date(instant).toLocaleDateString();
}

export function plural(count: number, word: string): string {
  return `${formatCount(count)} ${count === 1 ? word : `${word}s`}`;
}
