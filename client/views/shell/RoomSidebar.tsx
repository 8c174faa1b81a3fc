import { LockKeyhole, LockKeyholeOpen, Settings, UserPlus } from "lucide-react";
import type { Den, Room } from "../../engine/apiTypes";
import type { RoomGroup } from "../../session/derivedViews";
import { menuRowProps, type MenuBinding } from "../menus/menuBinding";
import { unreadLabel } from "./headerLabels";
import { badgeText } from "../../session/utilities";
import { Name } from "../../ui/Name";
import { formatCount } from "../../ui/formatting";

export interface RoomSidebarProps {
  den: Den | null;
  groups: readonly RoomGroup[];
  selectedRoomId: string | null;
  roomUnread: ReadonlyMap<string, number>;
  busy: boolean;
  menu: MenuBinding;
  onSelectRoom: (room: Room) => void;
  onInvite: () => void;
  onAdminister: () => void;
}

/** The rooms of the selected Den (the account strip is placed under it by the shell). */
export function RoomSidebar({ den, groups, selectedRoomId, roomUnread, busy, menu, onSelectRoom, onInvite, onAdminister }: Readonly<RoomSidebarProps>) {
  if (!den) {
    return (
      <div className="empty-sidebar">
        <p className="empty-sidebar-title">No Den selected</p>
        <p>Create one or use an invite.</p>
      </div>
    );
  }
  return (
    <>
      <div className="den-heading">
        <h2>
          <Name text={den.name} />
        </h2>
        <p>{`${formatCount(den.memberCount)} ${den.memberCount === 1 ? "member" : "members"} · ${den.joinPolicy === "open" ? "open to join" : "invite only"}`}</p>
        <div className="den-heading-actions">
          <button type="button" className="secondary-button sidebar-invite-button" disabled={busy} onClick={onInvite}>
            <UserPlus size={15} aria-hidden="true" />
            Invite
          </button>
          {den.role !== "member" && (
            <button type="button" className="icon-button sidebar-admin-button" title="Administer Den" aria-label="Administer Den" onClick={onAdminister}>
              <Settings size={17} aria-hidden="true" />
            </button>
          )}
        </div>
      </div>
      <div className="room-list">
        <p className="section-label">
          Text rooms <span aria-hidden="true">—</span>
        </p>
        {groups.map((group) => (
          <div key={group.label} role="group" aria-label={groups.length > 1 ? group.label : "Rooms"}>
            {groups.length > 1 && <p className="room-list-subsection-label">{group.label}</p>}
            <ul>
              {group.rooms.map((room) => {
                const unread = roomUnread.get(room.id) ?? 0;
                const selected = room.id === selectedRoomId;
                return (
                  <li key={room.id}>
                    <button
                      type="button"
                      className={selected ? "room-button is-selected" : "room-button"}
                      aria-current={selected ? "true" : undefined}
                      {...menuRowProps(menu, { kind: "room", room }, () => onSelectRoom(room))}
                    >
                      {room.canAccess ? <LockKeyholeOpen size={15} aria-hidden="true" /> : <LockKeyhole size={15} aria-hidden="true" />}
                      <span className="room-button-name">
                        <Name text={room.name} />
                      </span>
                      {!room.canAccess && <span className="visually-hidden"> (restricted)</span>}
                      {unread > 0 && (
                        <>
                          <span className="visually-hidden">{`, ${unreadLabel(unread)}`}</span>
                          <span className="room-unread-badge" aria-hidden="true">
                            {badgeText(unread)}
                          </span>
                        </>
                      )}
                    </button>
                  </li>
                );
              })}
            </ul>
          </div>
        ))}
      </div>
    </>
  );
}
