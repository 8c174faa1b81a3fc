// The Den administration panel's props for component tests: the Den, rooms and members a test
// draws, with every callback a stand-in the test can inspect.
import { vi } from "vitest";
import type { DenAdministrationPanelProps } from "../panel/panelFrame";

type PanelData = Pick<DenAdministrationPanelProps, "den" | "rooms" | "members" | "currentAccountId">;

export function panelProps(data: PanelData & Partial<DenAdministrationPanelProps>): DenAdministrationPanelProps {
  return {
    token: "t",
    onClose: vi.fn(),
    onChanged: vi.fn(async () => undefined),
    onNotice: vi.fn(),
    onUpdateMemberRole: vi.fn(),
    onUpdatePolicy: vi.fn(async () => undefined),
    onApproveAdmission: vi.fn(),
    onRemoveMember: vi.fn(),
    onCreateRoom: vi.fn(async () => undefined),
    onUpdateRoom: vi.fn(),
    onRotateRoomKey: vi.fn(),
    onSetRoomAccess: vi.fn(),
    ...data,
  };
}
