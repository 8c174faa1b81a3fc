// Security policies of Dens and rooms, and approvals of the four kinds: the two Den admissions
// (used when a membership grant is signed) and the two room-level ones (a member's identity and
// a member's device under the active policy of a room), which are kept current in the state map
// through an approval index per subject and action.
import { record, type Caller } from "./accounts.ts";
import { canonicalJson } from "./canonical.ts";
import { denAccess, rank } from "./denAccess.ts";
import { badRequest, conflict, forbidden, notFound, obj, type Router } from "./http.ts";
import type { Approval, Den, Room, World } from "./model.ts";
import { DEN_POLICY_TEMPLATE, ENTRY_TYPES, payloadHash, readSigned, signedJson, STRENGTHS, type Payload, type Signed } from "./records.ts";

type Policy = { policyHash: string; policy: Signed; logIndex: number };
const CONTROL_ORDER = ["identityAdmission", "roomIdentityAdmission", "deviceAdmission", "identityGenerationChange"] as const;
const strength = (s: unknown) => STRENGTHS.indexOf(s as never);
export const requiresApproval = (s: unknown) => strength(s) >= strength("member_approval");

// The approval actions: what they approve, which control decides who may sign them, and whether
// they live at Den level (read when a grant is signed) or at room level (kept in the state map).
const ACTIONS: Record<string, { subjectKind: string; control: (typeof CONTROL_ORDER)[number]; roomLevel: boolean }> = {
  den_identity_admission: { subjectKind: "identity", control: "identityAdmission", roomLevel: false },
  identity_generation_change: { subjectKind: "identity", control: "identityGenerationChange", roomLevel: false },
  room_identity_admission: { subjectKind: "identity", control: "roomIdentityAdmission", roomLevel: true },
  device_admission: { subjectKind: "device", control: "deviceAdmission", roomLevel: true },
};

// Whether a room policy is a valid child of its Den policy, as the admission verifier decides it.
export function roomPolicyFits(room: Payload, den: Payload, denPolicyHash: string): boolean {
  if (den.scopeKind !== "den" || room.scopeKind !== "room" || !den.scopeId || !room.scopeId || room.parentPolicyHash !== denPolicyHash) return false;
  if (room.protocolEpoch !== den.protocolEpoch || room.schemaVersion !== den.schemaVersion || room.cedarLanguageVersion !== den.cedarLanguageVersion || room.cedarPolicy !== den.cedarPolicy) return false;
  if (room.overrideMode !== "inherit") return false;
  const rc = room.controls as Record<string, string>;
  const dc = den.controls as Record<string, string>;
  if (den.overrideMode === "inherit") return CONTROL_ORDER.every((k) => rc[k] === dc[k]);
  if (den.overrideMode === "rooms_may_only_strengthen") {
    return CONTROL_ORDER.every((k) => {
      const own = (c: Record<string, string>) => (k === "roomIdentityAdmission" && c[k] === "inherit_den" ? c.identityAdmission : c[k]);
      return strength(own(rc)) >= strength(own(dc));
    });
  }
  return true;
}

export const admissionIndexKey = (p: Payload) => `admission-index:${p.scopeKind}:${p.scopeId}:${p.subjectKind}:${p.subjectId}:${p.action}`;
export const approvalKey = (hash: string) => `approval:${hash}`;

export function policyRoutes(router: Router<Caller>, world: World): void {
  const { den, membership, room, signerDevice, requireSig, recent, audit, memberIds, commitDenState, admissionRequestsChanged } = denAccess(world);
  // The policy a room is admitted under: its own, or its Den's.
  const activeFor = (d: Den, r?: Room): Policy => r?.policy ?? d.policy;
  const scope = (kind: string, id: string, accountId: string): { den: Den; room?: Room } => {
    if (kind === "den") {
      const d = den(id);
      membership(d, accountId);
      return { den: d };
    }
    if (kind === "room") {
      const x = room(id, accountId);
      return { den: x.den, room: x.room };
    }
    throw badRequest("Policies are set for a Den or a room", "unsupported_policy_scope");
  };

  router.add("GET", "/api/v1/security/policies/:scopeKind/:scopeId", (req) => {
    const { den: d, room: r } = scope(req.params.scopeKind, req.params.scopeId, req.session.account.id);
    const p = activeFor(d, r);
    return { policyHash: p.policyHash, policy: signedJson(p.policy) };
  });

  router.add("PUT", "/api/v1/security/policies/:scopeKind/:scopeId", (req) => {
    const caller = req.session;
    const { den: d, room: r } = scope(req.params.scopeKind, req.params.scopeId, caller.account.id);
    membership(d, caller.account.id, "owner");
    const b = obj(req.body);
    if (b.expectedPolicyHash !== activeFor(d, r).policyHash) throw conflict("The active policy changed meanwhile", "stale_policy");
    const policy = record(() => readSigned("SecurityPolicyEnvelope", b.policy));
    const p = policy.payload;
    const old = d.policy.policy.payload;
    if (b.idempotencyKey !== `policy:${payloadHash(policy)}`) throw badRequest("The idempotency key does not belong to this policy", "invalid_idempotency_key");
    if (p.signerIdentity !== caller.account.id) throw badRequest("The policy must name its signer", "invalid_security_object");
    if (r) {
      if (!roomPolicyFits(p, old, d.policy.policyHash) || p.scopeId !== r.id) {
        throw badRequest("A room policy must inherit from the Den's active policy and stay within what the Den lets rooms change", "invalid_room_policy");
      }
    } else if (p.scopeKind !== "den" || p.scopeId !== d.id || p.parentPolicyHash !== null || p.cedarPolicy !== DEN_POLICY_TEMPLATE ||
        p.schemaVersion !== old.schemaVersion || p.cedarLanguageVersion !== old.cedarLanguageVersion || p.overrideMode === "inherit") {
      throw badRequest("The policy must keep this Den's scope and policy text and be signed by its owner", "invalid_security_object");
    }
    recent(p.activationTime, "activation");
    requireSig(policy, signerDevice(policy, caller), "policy");
    const next: Policy = { policyHash: payloadHash(policy), policy, logIndex: world.log.size + 1 };
    const entries = [{ entryType: ENTRY_TYPES.SecurityPolicyEnvelope, entry: signedJson(policy) as never }];
    if (r) {
      r.policy = next;
      commitDenState(d, [], entries, [], [[`policy:room:${r.id}`, canonicalJson(signedJson(policy))]]);
      audit(d, "policy.room_update", "room", r.id);
    } else {
      // Room policies name the Den policy they derive from; a new Den policy ends them, and their
      // rooms fall back to the Den's until their own is signed again.
      const dropped = [...d.rooms.values()].filter((x) => x.policy);
      for (const x of dropped) delete x.policy;
      d.policy = next;
      commitDenState(d, [], entries, [], dropped.map((x): [string, undefined] => [`policy:room:${x.id}`, undefined]));
      audit(d, "policy.update", "den", d.id);
      admissionRequestsChanged(d); // pending requests name the policy they were made under
    }
    return undefined;
  });

  router.add("GET", "/api/v1/security/approvals/:scopeKind/:scopeId", (req) => {
    const { den: d } = scope(req.params.scopeKind, req.params.scopeId, req.session.account.id);
    return d.approvals
      .filter((a) => a.approval.payload.scopeKind === req.params.scopeKind && a.approval.payload.scopeId === req.params.scopeId)
      .map((a) => ({ approvalHash: a.approvalHash, state: stateOf(a), approval: signedJson(a.approval) }));
  });
  const stateOf = (a: Approval) => (a.state === "active" && Date.parse(a.approval.payload.expiresAt as string) <= world.now() ? "expired" : a.state);

  router.add("POST", "/api/v1/security/approvals/:scopeKind/:scopeId", (req) => {
    const caller = req.session;
    const { den: d, room: r } = scope(req.params.scopeKind, req.params.scopeId, caller.account.id);
    const signer = membership(d, caller.account.id);
    const b = obj(req.body);
    const approval = record(() => readSigned("ApprovalStatement", b.approval));
    const p = approval.payload;
    const hash = payloadHash(approval);
    if (b.idempotencyKey !== `approval:${hash}`) throw badRequest("The idempotency key does not belong to this approval", "invalid_idempotency_key");
    const kind = Object.hasOwn(ACTIONS, p.action as string) ? ACTIONS[p.action as string] : undefined;
    if (!kind || p.subjectKind !== kind.subjectKind) throw badRequest("The approval's action and subject kind do not fit", "invalid_security_object");
    if (p.signerAccountId !== caller.account.id || p.signerIdentityGeneration !== caller.account.identityGeneration || p.signerDeviceId !== caller.device.id ||
        p.scopeKind !== req.params.scopeKind || p.scopeId !== req.params.scopeId) {
      throw badRequest("The approval does not come from this device for this scope", "invalid_security_object");
    }
    // Den admissions are approved under the Den policy; room-level approvals under the policy
    // that is active for their scope (a room's own, or the Den's for every room inheriting it).
    if (!kind.roomLevel && r) throw badRequest("Den admissions are approved under the Den policy", "unsupported_policy_scope");
    if (r && !r.policy) throw conflict("This room follows the Den policy; approve under the Den", "inherits_den_policy");
    const active = activeFor(d, r);
    if (p.policyHash !== active.policyHash || p.governanceStateHash !== world.head(d).eventHash) {
      throw conflict("The approval names stale governance or policy", "stale_governance");
    }
    checkSubject(d, p);
    const at = world.log.sizeOfCheckpoint(p.checkpointHash as string);
    const credentialLoggedAt = world.log.entries.find((e) => e.entryType === ENTRY_TYPES.DeviceAuthorization && JSON.parse(e.canonicalEntry).payload.credentialHash === caller.device.credentialHash)?.logIndex ?? Infinity;
    if (at === undefined || at < world.head(d).logIndex || at < active.logIndex || at < credentialLoggedAt) {
      throw conflict("The approval names a checkpoint that does not contain its evidence", "stale_checkpoint");
    }
    recent(p.issuedAt, "approval");
    if (Date.parse(world.log.bundle(at).checkpoint.payload.timestamp as string) > Date.parse(p.issuedAt as string)) {
      throw badRequest("The approval was issued before the checkpoint it names", "invalid_security_object");
    }
    if (Date.parse(p.expiresAt as string) <= world.now()) throw badRequest("The approval has expired", "invalid_security_object");
    const needed = (active.policy.payload.controls as Record<string, string>)[kind.control];
    if (needed === "moderator_approval" && rank(signer.role) < rank("moderator")) throw forbidden("Only moderators and above may approve under this policy");
    requireSig(approval, signerDevice(approval, caller), "approval");
    if (d.approvals.some((a) => a.approvalHash === hash)) return undefined;

    const record_: Approval = { approvalHash: hash, approval, logIndex: world.log.size + 1, state: "active" };
    const entries = [{ entryType: ENTRY_TYPES.ApprovalStatement, entry: signedJson(approval) as never }];
    if (!kind.roomLevel) {
      d.approvals.push(record_);
      world.log.commit(entries, []);
    } else {
      d.approvals.push(record_);
      world.log.commit(entries, indexUpdates(d, record_, active));
    }
    audit(d, `approval.${p.action}`, p.subjectKind as string, p.subjectId as string);
    world.notify(memberIds(d), { type: "approvals", id: d.id });
    return undefined;
  });

  const checkSubject = (d: Den, p: Payload) => {
    if (p.action === "room_identity_admission" && !d.members.has(p.subjectId as string)) throw notFound("The subject is not a member of this Den");
    if (p.action === "device_admission") {
      const owner = [...d.members.keys()].map((id) => world.account(id)).find((a) => world.activeDevices(a).some((x) => x.id === p.subjectId));
      if (!owner) throw notFound("The subject is not an active device of a member of this Den");
    }
  };

  // The approval index of one subject and action keeps the approvals that can still count: at
  // most one per approver (the newest), none expired or bound to an older policy or governance
  // state, and at most sixteen. Approvals that leave the index leave the state map too.
  const indexUpdates = (d: Den, added: Approval, active: Policy): [string, string | undefined][] => {
    const key = admissionIndexKey(added.approval.payload);
    const head = world.head(d).eventHash;
    const updates: [string, string | undefined][] = [];
    const same = d.approvals.filter((a) => a !== added && a.state === "active" && admissionIndexKey(a.approval.payload) === key);
    const kept: Approval[] = [];
    for (const a of same.reverse()) {
      const q = a.approval.payload;
      const current = q.policyHash === active.policyHash && q.governanceStateHash === head && Date.parse(q.expiresAt as string) > world.now();
      if (current && q.signerAccountId !== added.approval.payload.signerAccountId && kept.length < 15) kept.unshift(a);
      else {
        a.state = current ? "superseded" : "stale";
        updates.push([approvalKey(a.approvalHash), undefined]);
      }
    }
    const listed = [...kept, added];
    const p = added.approval.payload;
    updates.push([approvalKey(added.approvalHash), canonicalJson(signedJson(added.approval))]);
    updates.push([key, canonicalJson({
      scopeKind: p.scopeKind, scopeId: p.scopeId, subjectKind: p.subjectKind, subjectId: p.subjectId, action: p.action,
      approvalKeys: listed.map((a) => approvalKey(a.approvalHash)),
    })]);
    return updates;
  };
}
