import type { NotificationScope, NotificationSettingLevel, NotificationState } from "../../engine/apiTypes";

export const LEVEL_TEXT: Readonly<Record<Exclude<NotificationSettingLevel, "inherit">, string>> = {
  all: "All encrypted activity",
  mentions: "Mentions on this open device",
  none: "No alerts",
};

export interface NotificationControl {
  label: string;
  scope: NotificationScope;
  scopeId?: string;
  levels: readonly NotificationSettingLevel[];
  inheritText?: string;
  value: NotificationSettingLevel;
}

/** The selects of the dialog, in order; the Den and room ones only when those are selected. */
export function notificationControls(
  state: NotificationState | null,
  den: { id: string; name: string } | null,
  room: { id: string; name: string } | null,
): NotificationControl[] {
  const override = (list: NotificationState["denOverrides"] | undefined, id: string): NotificationSettingLevel =>
    list?.find((entry) => entry.scopeId === id)?.level ?? "inherit";
  return [
    { label: "Default Den activity", scope: "rooms", levels: ["all", "mentions", "none"], value: state?.roomLevel ?? "all" },
    { label: "Private messages", scope: "directs", levels: ["all", "none"], value: state?.directLevel ?? "all" },
    ...(den
      ? [{ label: den.name, scope: "den" as const, scopeId: den.id, levels: ["inherit", "all", "mentions", "none"] as const, inheritText: "Use default Den setting", value: override(state?.denOverrides, den.id) }]
      : []),
    ...(room
      ? [{ label: `#${room.name}`, scope: "room" as const, scopeId: room.id, levels: ["inherit", "all", "mentions", "none"] as const, inheritText: "Use Den/default setting", value: override(state?.roomOverrides, room.id) }]
      : []),
  ];
}
