import { useState } from "react";
import { apiClient } from "../../../engine/apiClient";
import type { AuditEntry } from "../../../engine/apiTypes";
import { auditAction, auditTarget } from "../../rules/auditEntries";
import { localDateTime, useSectionLoad, type SectionProps } from "../panelFrame";
import { machineTime } from "../../../ui/formatting";
import { SectionHeading } from "./SectionHeading";

export function AuditSection(props: Readonly<SectionProps>) {
  const { panel, isModerator, groups } = props;
  const { token, den, members, rooms } = panel;
  const names = { den, members, rooms, groups };
  const [audit, setAudit] = useState<AuditEntry[]>([]);
  useSectionLoad(props, isModerator, async () => setAudit(await apiClient.audit(token, den.id)));

  return (
    <div className="admin-stack">
      <SectionHeading title="Moderation log" lead="Recent Den administration events." />
      <ol className="audit-list">
        {audit.map((entry) => (
          <li key={entry.id}>
            <time dateTime={machineTime(entry.createdAt)}>{localDateTime(entry.createdAt)}</time>
            <strong>{auditAction(entry)}</strong>
            <span>{auditTarget(entry, names)}</span>
          </li>
        ))}
      </ol>
    </div>
  );
}
