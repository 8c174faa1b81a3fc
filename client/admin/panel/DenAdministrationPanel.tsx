import { useCallback, useState, type ComponentType } from "react";
import { apiClient } from "../../engine/apiClient";
import type { DenUserType } from "../../engine/apiTypes";
import { Modal } from "../../ui/Modal";
import { FailureBoundary } from "../../ui/FailureBoundary";
import { PANEL_FAILURE_TEXTS, PanelFailure } from "../../ui/PanelFailure";
import {
  ADMIN_TABS,
  isAdminTab,
  roleGates,
  sortedGroups,
  usePanelFrame,
  type AdminTab,
  type DenAdministrationPanelProps,
  type SectionProps,
} from "./panelFrame";
import { AuditSection } from "./sections/AuditSection";
import { BansSection } from "./sections/BansSection";
import { DiscoverySection } from "./sections/DiscoverySection";
import { InvitesSection } from "./sections/InvitesSection";
import { OverviewSection } from "./sections/OverviewSection";
import { PolicySection } from "./sections/PolicySection";
import { RoomsSection } from "./sections/RoomsSection";
import { MembersSection } from "./sections/MembersSection";
import { GroupsSection } from "./sections/GroupsSection";
import { BotsSection } from "./sections/BotsSection";
import { TemplateSection } from "./sections/TemplateSection";
import { shownName } from "../../ui/names";

const SECTIONS: Record<AdminTab, ComponentType<SectionProps>> = {
  overview: OverviewSection,
  policy: PolicySection,
  discovery: DiscoverySection,
  rooms: RoomsSection,
  members: MembersSection,
  groups: GroupsSection,
  bots: BotsSection,
  template: TemplateSection,
  invites: InvitesSection,
  bans: BansSection,
  audit: AuditSection,
};

/**
 * The Den's administration dialog. Every section stays mounted while the dialog is
 * open (only the selected one is shown), so switching sections keeps edited values.
 */
export function DenAdministrationPanel(props: Readonly<DenAdministrationPanelProps>) {
  const { den, token, onClose, onChanged, onNotice } = props;
  const [tab, setTab] = useState<AdminTab>(props.initialTab && isAdminTab(props.initialTab) ? props.initialTab : "overview");
  const frame = usePanelFrame(onChanged, onNotice);
  const gates = roleGates(den.role);
  const [groups, setGroups] = useState<DenUserType[]>([]);
  const loadGroups = useCallback(async () => {
    setGroups(sortedGroups(await apiClient.listDenUserTypes(token, den.id)));
  }, [token, den.id]);

  const [visit, setVisit] = useState(0);
  const select = (next: AdminTab) => {
    frame.setError(null);
    setTab(next);
    setVisit((count) => count + 1);
  };

  return (
    <Modal title={`${shownName(den.name)} administration`} eyebrow="Den controls" tone="admin" onClose={onClose}>
      <div className="admin-layout">
        <nav className="admin-tabs" aria-label="Administration sections">
          {ADMIN_TABS.map((key) => (
            <button
              key={key}
              type="button"
              className={key === tab ? "is-selected" : undefined}
              aria-current={key === tab ? "page" : undefined}
              onClick={() => select(key)}
            >
              {key}
            </button>
          ))}
        </nav>
        <div className="admin-content">
          {frame.error && (
            <p className="admin-error" role="alert">
              {frame.error}
            </p>
          )}
          {ADMIN_TABS.map((key) => {
            const Section = SECTIONS[key];
            return (
              <div key={key} className="admin-section" hidden={key !== tab} data-section={key}>
                <FailureBoundary
                  where={`${key} section`}
                  resetKey={den.id}
                  fallback={(retry) => <PanelFailure text={PANEL_FAILURE_TEXTS.section} onRetry={retry} />}
                >
                  <Section
                    panel={props}
                    selected={key === tab}
                    visit={visit}
                    busy={frame.busy}
                    act={frame.act}
                    fail={frame.fail}
                    setError={frame.setError}
                    groups={groups}
                    loadGroups={loadGroups}
                    {...gates}
                  />
                </FailureBoundary>
              </div>
            );
          })}
        </div>
      </div>
    </Modal>
  );
}
