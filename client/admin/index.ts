// The management screens: dialog bodies the shell's dialog host shows.

import "./admin.css";

export { CreateDenForm, type DenEntryFormProps } from "./dens/CreateDenForm";
export { JoinDenForm } from "./dens/JoinDenForm";
export { DenRecoverySetup, type DenRecoverySetupProps } from "./dens/DenRecoverySetup";
export { RoomKeyRecoveryForm, type RoomKeyRecoveryFormProps } from "./dens/RoomKeyRecoveryForm";
export { DenDiscoveryPanel, type DenDiscoveryPanelProps } from "./dens/DenDiscoveryPanel";
export { CreateRoomForm, type CreateRoomFormProps } from "./rooms/CreateRoomForm";
export { PolicyChoiceField } from "./rooms/PolicyChoiceField";
export type { RoomForm } from "./rooms/roomForm";
export { initialsOf } from "./rules/initials";
export { isPolicyWeakening } from "./rules/policy";
export { roleRank } from "../engine/denRoles";
export { slugify, downloadJson, sortedUnique, sameIdSet } from "./rules/files";
export { DenAdministrationPanel } from "./panel/DenAdministrationPanel";
export { ADMIN_TABS, type AdminTab, type DenAdministrationPanelProps } from "./panel/panelFrame";
export { exportDenTemplate, parseDenTemplate } from "./rules/denTemplate";
export { AccountSettings } from "./account/AccountSettings";
export type { AccountSettingsProps, Presence } from "./account/accountFrame";
