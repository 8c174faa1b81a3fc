import { Plus } from "lucide-react";
import { useState } from "react";
import { apiClient } from "../../../engine/apiClient";
import type { Invite } from "../../../engine/apiTypes";
import { localDate, useSectionLoad, type SectionProps } from "../panelFrame";
import { SectionHeading } from "./SectionHeading";

export function InvitesSection(props: Readonly<SectionProps>) {
  const { panel, busy, isModerator, act } = props;
  const { token, den } = panel;
  const [invites, setInvites] = useState<Invite[]>([]);
  const reload = async () => setInvites(await apiClient.invites(token, den.id));
  useSectionLoad(props, isModerator, reload);

  const create = () =>
    void act(async () => {
      await apiClient.createInvite(token, den.id);
      await reload();
      return "Invite created.";
    });
  const revoke = (invite: Invite) =>
    void act(async () => {
      await apiClient.revokeInvite(token, den.id, invite.id);
      await reload();
      return "Invite revoked.";
    });

  return (
    <div className="admin-stack">
      <SectionHeading title="Invites" lead="Revoke links immediately or create a new one.">
        <button type="button" className="primary-button" disabled={!isModerator || busy} onClick={create}>
          <Plus size={16} aria-hidden="true" /> New invite
        </button>
      </SectionHeading>
      <div className="admin-list">
        {invites.map((invite) => (
          <div className="invite-admin-row" key={invite.id}>
            <div>
              <code>{invite.code}</code>
              <p>
                {invite.uses}/{invite.maxUses} uses · {invite.revokedAt ? "revoked" : `expires ${localDate(invite.expiresAt)}`}
              </p>
            </div>
            <button
              type="button"
              className="secondary-button"
              disabled={Boolean(invite.revokedAt) || busy}
              onClick={() => revoke(invite)}
            >
              Revoke
            </button>
          </div>
        ))}
      </div>
    </div>
  );
}
