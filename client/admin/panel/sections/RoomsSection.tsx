import { KeyRound, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { apiClient } from "../../../engine/apiClient";
import type { DenRole, Room, RoomVisibility } from "../../../engine/apiTypes";
import { CreateRoomForm } from "../../rooms/CreateRoomForm";
import { VISIBILITY_LABELS } from "../../rooms/roomForm";
import { sameIdSet, sortedUnique } from "../../rules/files";
import { UserGroupGrid } from "../../shared/UserGroupGrid";
import { useSectionLoad, type SectionProps } from "../panelFrame";
import { SectionHeading } from "./SectionHeading";
import { OptionList } from "../../shared/OptionList";
import { shownName } from "../../../ui/names";
import { Handle, Name } from "../../../ui/Name";

interface RoomEdit {
  topic: string;
  motd: string;
  category: string;
  allowedUserTypeIds: string[];
}

const ROLE_LABELS: ReadonlyArray<[DenRole, string]> = [
  ["member", "Member"],
  ["moderator", "Moderator"],
  ["administrator", "Administrator"],
  ["owner", "Owner"],
];

/** The room's details as the fields show them: a missing text (the service sends none for no category) is empty. */
function saved(room: Room): RoomEdit {
  return {
    topic: room.topic ?? "",
    motd: room.motd ?? "",
    category: room.category ?? "",
    allowedUserTypeIds: room.allowedUserTypeIds ?? [],
  };
}

function effective(room: Room, edits: Record<string, RoomEdit>): RoomEdit {
  return edits[room.id] ?? saved(room);
}

function unchanged(room: Room, edit: RoomEdit): boolean {
  const current = saved(room);
  return (
    edit.topic === current.topic &&
    edit.motd === current.motd &&
    edit.category === current.category &&
    sameIdSet(edit.allowedUserTypeIds, current.allowedUserTypeIds)
  );
}

export function RoomsSection(props: Readonly<SectionProps>) {
  const { panel, selected, busy, isAdmin, act, groups, loadGroups } = props;
  const { token, den, rooms, members } = panel;
  const [roomEdits, setRoomEdits] = useState<Record<string, RoomEdit>>({});
  // Edits are dropped whenever the shell delivers a fresh room list.
  useEffect(() => setRoomEdits({}), [rooms]);
  useSectionLoad(props, isAdmin, loadGroups);

  const edit = (room: Room, change: Partial<RoomEdit>) =>
    setRoomEdits((edits) => ({ ...edits, [room.id]: { ...effective(room, edits), ...change } }));
  const locked = !isAdmin || busy;
  const plainMembers = members.filter((member) => member.role === "member");

  return (
    <div className="admin-stack">
      <SectionHeading title="Rooms" lead="Visibility is enforced by the service, not only hidden in the client." />
      {isAdmin && (
        <CreateRoomForm
          busy={busy}
          userTypes={groups}
          onCreate={async (form) => {
            await act(async () => {
              await panel.onCreateRoom(form);
              return "Room created.";
            });
          }}
        />
      )}
      <div className="admin-list">
        {rooms.map((room) => {
          const values = effective(room, roomEdits);
          return (
            <article className="room-admin-row" key={room.id}>
              <header className="room-admin-summary">
                <strong>
                  #<Name text={room.name} />
                </strong>
                <span>
                  {room.kind} · {room.visibility} · {room.minimumRole}+ · key v{room.keyVersion}
                </span>
              </header>
              {groups.length > 0 && (
                <UserGroupGrid
                  groups={groups}
                  selected={values.allowedUserTypeIds}
                  disabled={locked}
                  onChange={(allowedUserTypeIds) => edit(room, { allowedUserTypeIds })}
                />
              )}
              <div className="room-admin-metadata">
                <label className="room-admin-category">
                  Category
                  <input value={values.category} maxLength={48} disabled={locked} onChange={(event) => edit(room, { category: event.target.value })} />
                </label>
                <label>
                  MOTD
                  <textarea value={values.motd} maxLength={512} disabled={locked} onChange={(event) => edit(room, { motd: event.target.value })} />
                </label>
                <label>
                  Topic
                  <textarea value={values.topic} maxLength={256} disabled={locked} onChange={(event) => edit(room, { topic: event.target.value })} />
                </label>
              </div>
              <div className="room-admin-controls">
                <label>
                  Listing
                  <select
                    aria-label={`Visibility for ${shownName(room.name)}`}
                    value={room.visibility}
                    disabled={locked}
                    onChange={(event) => {
                      const visibility = event.target.value as RoomVisibility;
                      void act(async () => {
                        await panel.onUpdateRoom(room, { visibility });
                        return `${shownName(room.name)} visibility updated.`;
                      });
                    }}
                  >
                    <OptionList options={VISIBILITY_LABELS} />
                  </select>
                </label>
                <label>
                  Minimum role
                  <select
                    aria-label={`Minimum role for ${shownName(room.name)}`}
                    value={room.minimumRole}
                    disabled={locked}
                    onChange={(event) => {
                      const minimumRole = event.target.value as DenRole;
                      void act(async () => {
                        await panel.onUpdateRoom(room, { minimumRole });
                        return `${shownName(room.name)} access updated.`;
                      });
                    }}
                  >
                    <OptionList options={ROLE_LABELS} />
                  </select>
                </label>
                <button
                  type="button"
                  className="secondary-button room-admin-save"
                  disabled={locked || unchanged(room, values)}
                  onClick={() =>
                    void act(async () => {
                      await apiClient.updateRoom(token, room.id, {
                        topic: values.topic,
                        motd: values.motd,
                        category: values.category,
                        allowedUserTypeIds: sortedUnique(values.allowedUserTypeIds),
                      });
                      return `${shownName(room.name)} metadata updated.`;
                    })
                  }
                >
                  Save room details
                </button>
                <button
                  type="button"
                  className="icon-button"
                  aria-label={`Rotate encryption key for ${shownName(room.name)}`}
                  title="Rotate encryption key"
                  disabled={locked}
                  onClick={() =>
                    void act(async () => {
                      await panel.onRotateRoomKey(room);
                      return `${shownName(room.name)} key rotation started.`;
                    })
                  }
                >
                  <KeyRound size={16} aria-hidden="true" />
                </button>
                <button
                  type="button"
                  className="icon-button danger-button"
                  aria-label={`Delete ${shownName(room.name)}`}
                  title="Delete room"
                  disabled={locked || rooms.length <= 1}
                  onClick={() => {
                    if (!window.confirm(`Delete #${shownName(room.name)}?`)) return;
                    void act(async () => {
                      await apiClient.deleteRoom(token, room.id);
                      return `${shownName(room.name)} deleted.`;
                    });
                  }}
                >
                  <Trash2 size={16} aria-hidden="true" />
                </button>
              </div>
              {room.minimumRole !== "member" && (
                <div className="room-access-grid">
                  {plainMembers.map((member) => (
                    <div className="room-access-row" key={member.accountId}>
                      <span>
                        <Name text={member.displayName} />
                      </span>
                      {([true, false] as const).map((allowed) => (
                        <button
                          key={String(allowed)}
                          type="button"
                          className="secondary-button"
                          disabled={locked}
                          onClick={() =>
                            void act(async () => {
                              await panel.onSetRoomAccess(room, member.accountId, allowed);
                              return `${shownName(member.displayName)} ${allowed ? "can" : "cannot"} access ${shownName(room.name)}.`;
                            })
                          }
                        >
                          {allowed ? "Allow" : "Deny"}
                        </button>
                      ))}
                    </div>
                  ))}
                </div>
              )}
            </article>
          );
        })}
      </div>
    </div>
  );
}
