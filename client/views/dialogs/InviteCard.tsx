import { Copy } from "lucide-react";
import { QRCodeSVG } from "qrcode.react";
import type { CreatedInvite } from "../../engine/apiTypes";
import { expiresInDays } from "../../session/utilities";
import { inviteLink, linkWithoutScheme } from "./inviteLink";

export interface InviteCardProps {
  invite: Pick<CreatedInvite, "code" | "expiresAt" | "maxUses">;
  webBaseUrl: string;
  onClose: () => void;
  onCopy: (link: string) => void;
}

export function InviteCard({ invite, webBaseUrl, onClose, onCopy }: Readonly<InviteCardProps>) {
  const link = inviteLink(webBaseUrl, invite.code);
  const shown = linkWithoutScheme(link);
  // The address may wrap where the card is narrow; the code, which people read out and type, never.
  const address = shown.slice(0, shown.length - invite.code.length);
  return (
    <div className="invite-card">
      <p>Anyone with this link or code can request to join this Den. They never choose a homeserver.</p>
      <div className="invite-share-card">
        <QRCodeSVG value={link} size={92} bgColor="#fbf6ee" fgColor="#1a1410" level="M" marginSize={1} title="Invite link QR code" />
        <div>
          <p className="invite-link mono">
            {address}
            <span className="invite-link-code">{invite.code}</span>
          </p>
          <p className="invite-terms">{`Expires ${expiresInDays(invite.expiresAt)} · ${invite.maxUses} uses · Member role`}</p>
        </div>
      </div>
      <div className="invite-actions">
        <button type="button" className="secondary-button" onClick={onClose}>
          Close
        </button>
        <button type="button" className="primary-button" onClick={() => onCopy(link)}>
          <Copy size={15} aria-hidden="true" />
          Copy link
        </button>
      </div>
    </div>
  );
}
