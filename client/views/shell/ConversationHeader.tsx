import { Hash, LockKeyhole, Menu, MessageCircle, Phone, Pin, Search, ShieldAlert, Vote } from "lucide-react";
import type { DirectConversation, Room } from "../../engine/apiTypes";
import { HeaderOverflowMenu, KeyApprovalButton, NotificationButton, PadlockButton, RealtimeIndicator, type OverflowEntry } from "./HeaderTools";
import { blockLabel, reviewKeysLabel } from "./headerLabels";
import { Handle, Name } from "../../ui/Name";

/** What both headers share: tools that do not depend on the kind of conversation. */
export interface HeaderCommon {
  popoverOpen: boolean;
  notificationsEnabled: boolean;
  totalUnread: number;
  approvals: number;
  realtimeConnected: boolean;
  onOpenNav: () => void;
  onTogglePopover: () => void;
  onSearch: () => void;
  onNotifications: () => void;
  onApprovals: () => void;
}

/** The phone layout's button that slides the navigation drawers in. */
function NavButton({ label, onOpen }: Readonly<{ label: string; onOpen: () => void }>) {
  return (
    <button type="button" className="icon-button mobile-menu-button" aria-label={label} title={label} onClick={onOpen}>
      <Menu size={20} aria-hidden="true" />
    </button>
  );
}

function approvalsEntry(common: HeaderCommon): OverflowEntry[] {
  return common.approvals > 0 ? [{ label: reviewKeysLabel(common.approvals), run: common.onApprovals }] : [];
}

export interface RoomHeaderProps extends HeaderCommon {
  room: Room | null;
  denName: string;
  hasKey: boolean;
  pinCount: number;
  onCall: () => void;
  onRoomTools: () => void;
  onPins: () => void;
}

export function RoomHeader(props: Readonly<RoomHeaderProps>) {
  const { room, hasKey, pinCount } = props;
  if (!room) {
    return (
      <header className="conversation-header">
        <NavButton label="Open Dens and rooms" onOpen={props.onOpenNav} />
        <h1 className="conversation-title">Choose a room</h1>
      </header>
    );
  }
  const topic = room.motd !== "" ? room.motd : room.topic;
  const entries: OverflowEntry[] = [
    ...(room.canAccess && hasKey ? [{ label: "Create poll or event", run: props.onRoomTools }] : []),
    ...(room.canAccess
      ? [
          { label: pinCount > 0 ? `Pinned messages (${pinCount})` : "Pinned messages", run: props.onPins },
          { label: "Search", run: props.onSearch },
          { label: "Notification settings", run: props.onNotifications },
        ]
      : []),
    ...approvalsEntry(props),
  ];
  return (
    <header className="conversation-header">
      <NavButton label="Open Dens and rooms" onOpen={props.onOpenNav} />
      <Hash className="header-hash" size={20} aria-hidden="true" />
      <div className="conversation-title">
        <h1>
          <Name text={room.name} />
        </h1>
        {topic !== "" && (
          <p className="conversation-topic" dir="auto">
            {topic}
          </p>
        )}
        <p className="conversation-den-name">
          <Name text={props.denName} />
        </p>
      </div>
      <div className="conversation-tools">
        {room.canAccess ? (
          <PadlockButton
            label={hasKey ? "Room encryption details" : "Room key status"}
            sealed={hasKey}
            expanded={props.popoverOpen}
            onToggle={props.onTogglePopover}
          >
            <strong>{hasKey ? "Sealed." : "Key pending."}</strong>{" "}
            {hasKey
              ? "Messages in this room are end-to-end encrypted. Moxary can still see membership, delivery, and that a message was sent."
              : "This device is waiting for an existing member to share the room key."}
          </PadlockButton>
        ) : (
          <LockKeyhole className="header-room-lock" size={16} aria-label="Restricted room" />
        )}
        {room.canAccess && hasKey && (
          <>
            <button type="button" className="icon-button header-call-button" aria-label="Join encrypted voice and video" title="Join encrypted voice and video" onClick={props.onCall}>
              <Phone size={17} aria-hidden="true" />
            </button>
            <button type="button" className="icon-button header-tool-button mobile-desktop-only" aria-label="Create encrypted poll or event" title="Create poll or event" onClick={props.onRoomTools}>
              <Vote size={17} aria-hidden="true" />
            </button>
          </>
        )}
        {room.canAccess && (
          <>
            <button type="button" className="icon-button pin-header-button mobile-desktop-only" aria-label={`${pinCount} pinned messages`} title="Pinned messages" onClick={props.onPins}>
              <Pin size={17} aria-hidden="true" />
              {pinCount > 0 && <span className="mono">{pinCount}</span>}
            </button>
            <button type="button" className="icon-button header-tool-button mobile-desktop-only" aria-label="Search decrypted messages on this device" title="Search messages on this device" onClick={props.onSearch}>
              <Search size={17} aria-hidden="true" />
            </button>
            <NotificationButton enabled={props.notificationsEnabled} totalUnread={props.totalUnread} onOpen={props.onNotifications} />
          </>
        )}
        <KeyApprovalButton count={props.approvals} onOpen={props.onApprovals} />
        <HeaderOverflowMenu label="More room actions" entries={entries} />
        <RealtimeIndicator connected={props.realtimeConnected} />
      </div>
    </header>
  );
}

export interface DirectHeaderProps extends HeaderCommon {
  conversation: DirectConversation | null;
  hasKey: boolean;
  safetyNumber: string | null;
  busy: boolean;
  onReport: () => void;
  onToggleBlock: () => void;
}

export function DirectHeader(props: Readonly<DirectHeaderProps>) {
  const { conversation, hasKey, safetyNumber } = props;
  if (!conversation) {
    return (
      <header className="conversation-header">
        <NavButton label="Open private messages" onOpen={props.onOpenNav} />
        <h1 className="conversation-title">Choose a private conversation</h1>
      </header>
    );
  }
  const blockText = blockLabel(conversation);
  const blockDisabled = props.busy || (conversation.blocked && !conversation.blockedByMe);
  const entries: OverflowEntry[] = [
    { label: "Report", run: props.onReport },
    { label: blockText, run: props.onToggleBlock, disabled: blockDisabled },
    { label: "Search", run: props.onSearch },
    { label: "Notification settings", run: props.onNotifications },
    ...approvalsEntry(props),
  ];
  const latchLabel = hasKey ? "Private-message encryption details" : "Private-message key status";
  return (
    <header className="conversation-header">
      <NavButton label="Open private messages" onOpen={props.onOpenNav} />
      <MessageCircle className="header-hash" size={20} aria-hidden="true" />
      <div className="conversation-title">
        <h1>
          <Name text={conversation.peerUsername} />
        </h1>
        <p className="conversation-topic mono">
          <Handle name={conversation.peerUsername} discriminator={conversation.peerDiscriminator} />
        </p>
      </div>
      <div className="conversation-tools">
        <PadlockButton className="icon-button header-safety-button" label={latchLabel} sealed={hasKey} expanded={props.popoverOpen} onToggle={props.onTogglePopover}>
          <p>
            <strong>{hasKey ? "Sealed." : "Key pending."}</strong>{" "}
            {hasKey
              ? "Messages are encrypted between the participating devices. Moxary still sees both account IDs and delivery metadata."
              : "This device is waiting for the conversation key."}
          </p>
          {safetyNumber && (
            <>
              <p className="safety-number">{safetyNumber}</p>
              <p>Compare this safety number through another channel. A changed device key changes the number.</p>
            </>
          )}
        </PadlockButton>
        <button type="button" className="secondary-button header-tool-button mobile-desktop-only" onClick={props.onReport}>
          <ShieldAlert size={15} aria-hidden="true" />
          Report
        </button>
        <button type="button" className="secondary-button header-tool-button mobile-desktop-only" disabled={blockDisabled} onClick={props.onToggleBlock}>
          {blockText}
        </button>
        <button type="button" className="icon-button header-tool-button mobile-desktop-only" aria-label="Search decrypted messages on this device" title="Search this conversation" onClick={props.onSearch}>
          <Search size={17} aria-hidden="true" />
        </button>
        <NotificationButton enabled={props.notificationsEnabled} totalUnread={props.totalUnread} onOpen={props.onNotifications} />
        <KeyApprovalButton count={props.approvals} onOpen={props.onApprovals} />
        <HeaderOverflowMenu label="More private-message actions" entries={entries} />
        <RealtimeIndicator connected={props.realtimeConnected} />
      </div>
    </header>
  );
}
