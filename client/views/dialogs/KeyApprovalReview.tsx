import { ShieldAlert } from "lucide-react";
import type { PendingKeyApproval } from "../../engine/trustedDevices";
import { Name } from "../../ui/Name";

export const CHANGED_KEY_CONFIRMATION =
  "These keys changed for an existing device ID. Approve only after verifying the fingerprint outside Moxary.";

export interface KeyApprovalReviewProps {
  approvals: readonly PendingKeyApproval[];
  busy: boolean;
  onApprove: (approval: PendingKeyApproval) => void;
  confirm?: (text: string) => boolean;
}

export function KeyApprovalReview({ approvals, busy, onApprove, confirm = window.confirm.bind(window) }: Readonly<KeyApprovalReviewProps>) {
  return (
    <div className="key-approval-panel">
      <p>
        Den and room recipients must satisfy the signed policy and logged governance chain before the server will accept a wrapped key.
        This final local review remains mandatory when a previously pinned device ID presents different keys.
      </p>
      {approvals.length === 0 ? (
        <p className="admin-empty">No device keys are waiting in this conversation.</p>
      ) : (
        <ul>
          {approvals.map((approval) => {
            const changed = approval.status === "changed";
            return (
              <li key={`${approval.scope}:${approval.resourceId}:${approval.deviceId}`} className={changed ? "key-approval-row is-changed" : "key-approval-row"}>
                <ShieldAlert className="key-approval-icon" size={18} aria-hidden="true" />
                <div>
                  <strong>
                    <Name text={approval.displayName} />
                  </strong>
                  <p>{changed ? "Previously seen device ID now presents different keys" : "New device is configured for manual key approval"}</p>
                  <code>{approval.fingerprint}</code>
                </div>
                <button
                  type="button"
                  className={changed ? "danger-button" : "primary-button"}
                  disabled={busy}
                  onClick={() => {
                    if (changed && !confirm(CHANGED_KEY_CONFIRMATION)) return;
                    onApprove(approval);
                  }}
                >
                  Approve device
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <p className="key-approval-footnote">
        Transparency proofs, witness quorum, signed membership, and the exact active policy are the authority. A local fingerprint decision
        cannot override a missing or stale signed approval.
      </p>
    </div>
  );
}
