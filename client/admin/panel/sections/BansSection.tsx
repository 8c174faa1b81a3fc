import { Undo2 } from "lucide-react";
import { useState } from "react";
import { apiClient } from "../../../engine/apiClient";
import type { DenBan } from "../../../engine/apiTypes";
import { useSectionLoad, type SectionProps } from "../panelFrame";
import { SectionHeading } from "./SectionHeading";
import { Handle, Name } from "../../../ui/Name";

export function BansSection(props: Readonly<SectionProps>) {
  const { panel, busy, isModerator, act } = props;
  const { token, den } = panel;
  const [bans, setBans] = useState<DenBan[]>([]);
  const reload = async () => setBans(await apiClient.bans(token, den.id));
  useSectionLoad(props, isModerator, reload);

  const unban = (ban: DenBan) =>
    void act(async () => {
      await apiClient.unban(token, den.id, ban.accountId);
      await reload();
      return "Account unbanned.";
    });

  return (
    <div className="admin-stack">
      <SectionHeading title="Bans" lead="Banned accounts cannot redeem another invite." />
      <div className="admin-list">
        {bans.length === 0 ? (
          <p className="admin-empty">No banned accounts.</p>
        ) : (
          bans.map((ban) => (
            <div className="ban-admin-row" key={ban.accountId}>
              <div>
                <strong>
                  <Handle name={ban.username} discriminator={ban.discriminator} />
                </strong>
                <p>{ban.reason || "No reason recorded"}</p>
              </div>
              <button type="button" className="secondary-button" disabled={busy} onClick={() => unban(ban)}>
                <Undo2 size={16} aria-hidden="true" /> Unban
              </button>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
