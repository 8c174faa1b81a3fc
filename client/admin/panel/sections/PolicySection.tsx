import { useState, type FormEvent } from "react";
import { apiClient } from "../../../engine/apiClient";
import type { ActivePolicy, AdmissionRequest, SecurityApprovalEntry } from "../../../engine/apiTypes";
import { PENDING_ADMISSIONS_POLL_MS, readPendingAdmissions, usePollWhileShown, type PendingAdmission } from "../pendingAdmissions";
import { PolicyChoiceField } from "../../rooms/PolicyChoiceField";
import {
  isPolicyWeakening,
  weakeningConfirmed,
  weakeningPrompt,
  type PolicyControls,
  type PolicyEnvelopeView,
  type RoomOverrideMode,
} from "../../rules/policy";
import { localDateTime, useSectionLoad, type SectionProps } from "../panelFrame";
import { shownName } from "../../../ui/names";
import { Handle, Name } from "../../../ui/Name";

const CONTROL_FIELDS: ReadonlyArray<{ label: string; key: keyof PolicyControls; choices: readonly string[] }> = [
  { label: "Den identity admission", key: "identityAdmission", choices: ["automatic", "member_approval", "moderator_approval"] },
  {
    label: "Room identity/key admission",
    key: "roomIdentityAdmission",
    choices: ["inherit_den", "automatic", "member_approval", "moderator_approval"],
  },
  {
    label: "Device admission",
    key: "deviceAdmission",
    choices: ["inherit_approved_user", "automatic", "member_approval", "moderator_approval"],
  },
  { label: "Identity-generation change", key: "identityGenerationChange", choices: ["automatic", "member_approval", "moderator_approval"] },
];

function envelopeOf(active: ActivePolicy): PolicyEnvelopeView {
  return active.policy.payload as unknown as PolicyEnvelopeView;
}

export function PolicySection(props: Readonly<SectionProps>) {
  const { panel, busy, isOwner, isModerator, act } = props;
  const { token, den } = panel;
  const [active, setActive] = useState<ActivePolicy | null>(null);
  const [controls, setControls] = useState<PolicyControls | null>(null);
  const [overrideMode, setOverrideMode] = useState<RoomOverrideMode>("rooms_may_only_strengthen");
  const [approvals, setApprovals] = useState<SecurityApprovalEntry[]>([]);
  const [requests, setRequests] = useState<PendingAdmission[]>([]);

  const storeActive = (policy: ActivePolicy) => {
    setActive(policy);
    setControls(envelopeOf(policy).controls);
    setOverrideMode(envelopeOf(policy).overrideMode);
  };

  useSectionLoad(props, true, async () => {
    // Stored only when all three answer: a half-loaded policy must not be signed over.
    const [policy, entries, pending] = await Promise.all([
      apiClient.activeSecurityPolicy(token, "den", den.id),
      apiClient.securityApprovals(token, "den", den.id),
      readPendingAdmissions(token, den.id),
    ]);
    storeActive(policy);
    setApprovals(entries);
    setRequests(pending);
  });
  usePollWhileShown(props.selected, PENDING_ADMISSIONS_POLL_MS, async () => setRequests(await readPendingAdmissions(token, den.id)));

  const sign = (event: FormEvent) => {
    event.preventDefault();
    if (!active || !controls) return;
    if (isPolicyWeakening(envelopeOf(active), controls, overrideMode)) {
      const answer = window.prompt(weakeningPrompt(den.name));
      if (!weakeningConfirmed(den.name, answer)) return;
    }
    void act(async () => {
      await panel.onUpdatePolicy(active, controls, overrideMode);
      storeActive(await apiClient.activeSecurityPolicy(token, "den", den.id));
      return "Signed Den security policy activated. Pending subjects remain tied to their original policy hash.";
    });
  };

  const approve = (request: AdmissionRequest) =>
    void act(async () => {
      await panel.onApproveAdmission(request);
      setRequests(await readPendingAdmissions(token, den.id));
      return `${shownName(request.displayName)} admitted through signed policy approval.`;
    });

  const locked = !isOwner || busy;
  return (
    <form className="admin-form" onSubmit={sign}>
      <h3>Signed admission policy</h3>
      <p>The exact policy hash, governance head, checkpoint, and eligible signer identity bind every approval.</p>
      {!active || !controls ? (
        <p className="admin-empty">Loading signed policy…</p>
      ) : (
        <>
          <code className="policy-hash">{active.policyHash}</code>
          {CONTROL_FIELDS.map((field) => (
            <PolicyChoiceField
              key={field.key}
              label={field.label}
              value={controls[field.key]}
              choices={field.choices}
              disabled={locked}
              onChange={(value) => setControls({ ...controls, [field.key]: value })}
            />
          ))}
          <label>
            Room policy precedence
            <select value={overrideMode} disabled={locked} onChange={(event) => setOverrideMode(event.target.value as RoomOverrideMode)}>
              <option value="rooms_may_only_strengthen">Rooms may only strengthen</option>
              <option value="rooms_may_override">Rooms may override (high risk)</option>
            </select>
          </label>
          <p className="admin-help">
            Cedar is constrained to the reviewed admission template. Cryptographic signatures, revocations, proof quorum, and
            rollback protection cannot be weakened here.
          </p>
          <button type="submit" className="primary-button" disabled={locked}>
            Sign and activate policy
          </button>
        </>
      )}
      <section className="template-card">
        <h4>Pending identity admissions</h4>
        {requests.length === 0 ? (
          <p className="admin-empty">No current admission requests.</p>
        ) : (
          requests.map(({ request, current }) => (
            <div className={current ? "admission-request-row" : "admission-request-row admission-request-row--waiting"} key={request.id}>
              <div>
                <strong>
                  <Name text={request.displayName} />
                </strong>
                <p>
                  identity generation {request.identityGeneration} · expires {localDateTime(request.expiresAt)}
                </p>
                {!current && <p className="admission-request-wait">Waiting for the candidate to ask again: the Den changed since this request was made.</p>}
              </div>
              {current && (
                <button type="button" className="primary-button" disabled={!isModerator || busy} onClick={() => approve(request)}>
                  Sign approval and grant
                </button>
              )}
            </div>
          ))
        )}
      </section>
      <section className="template-card">
        <h4>Signed approvals</h4>
        {approvals.length === 0 ? (
          <p className="admin-empty">No approvals have been issued for this scope.</p>
        ) : (
          approvals.map((entry) => {
            const payload = entry.approval.payload as { action?: string; subjectKind?: string; expiresAt?: string };
            return (
              <div className="approval-row" key={entry.approvalHash}>
                <code>{entry.approvalHash.slice(0, 16)}…</code>
                <p>
                  {payload.action} · {payload.subjectKind} · {entry.state} · expires {localDateTime(payload.expiresAt ?? "")}
                </p>
              </div>
            );
          })
        )}
      </section>
    </form>
  );
}
