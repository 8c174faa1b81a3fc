import type { Room } from "../../engine/apiTypes";
import type { ClientContextValue } from "../../session/clientContext";
import type { ContextMenuTarget } from "../../session/clientState";
import type { ShellOperations } from "../shell/shellOperations";
import { ContextMenu } from "./ContextMenu";

/** The context menu wired to the window's state and operations. */
export function ShellContextMenu({ client, ops, menu }: Readonly<{ client: ClientContextValue; ops: ShellOperations; menu: ContextMenuTarget }>) {
  const { state, update, actions, views } = client;
  const role = views.selectedDen?.role;
  const selectRoom = (room: Room) => {
    if (room.denId !== state.selectedDenId) actions.selectDen(room.denId, { roomId: room.id });
    else actions.selectRoom(room.id);
  };
  return (
    <ContextMenu
      menu={menu}
      viewerRole={role}
      canAdminister={role === "owner" || role === "administrator"}
      currentAccountId={state.session?.account.id ?? ""}
      onClose={() => update({ contextMenu: null })}
      onOpenDen={(den) => {
        update({ mobileNavOpen: false });
        actions.selectDen(den.id);
      }}
      onInvite={(den) => void ops.createInvite(den)}
      onOpenRoom={(room) => {
        selectRoom(room);
        update({ view: "den", callOpen: false, mobileNavOpen: false });
      }}
      onOpenPins={(room) => {
        selectRoom(room);
        update({ modal: "pins" });
      }}
      onOpenRoomTools={(room) => {
        selectRoom(room);
        update({ modal: "room-tools" });
      }}
      onOpenAdministration={(tab, den) => {
        if (den && den.id !== state.selectedDenId) actions.selectDen(den.id);
        update({ adminTab: tab, contextMenu: null, modal: "admin" });
      }}
      onMessageMember={(member) => void ops.startDirect(member)}
      onKickMember={(member) => void ops.revoke(member, false)}
      onBanMember={(member) => void ops.revoke(member, true)}
    />
  );
}
