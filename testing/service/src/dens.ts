// Dens, governance, policies, approvals, invites and admission requests, rooms with their
// security bindings, key envelopes, recovery envelopes and messages. Every signed change is
// checked as the admission verifier will later check it, then logged with its state.
import { deriveIdempotencyKey, record, type Caller } from "./accounts.ts";
import { denAccess, outranks, rank, type Role } from "./denAccess.ts";
import { userTypeIds } from "./denAdmin.ts";
import { roomEvidence } from "./evidence.ts";
import { badRequest, bool, conflict, forbidden, int, notFound, obj, str, type Router } from "./http.ts";
import { ROLES, type Account, type Den, type Device, type Member, type Room, type World } from "./model.ts";
import { verifyBytes } from "./p256.ts";
import { servedMessages } from "./messageFaults.ts";
import { DEN_POLICY_TEMPLATE, ENTRY_TYPES, GOVERNANCE_GENESIS_PRIOR, payloadHash, readSigned, signedJson, STRENGTHS, type Signed } from "./records.ts";


// What a signer of each role may do to the governance chain.
function mayGovern(signer: Role, action: string, role: string | null): boolean {
  if (signer === "owner") return true;
  if (signer === "administrator") return ["membership_grant", "membership_revocation"].includes(action) || role === "moderator";
  if (signer === "moderator") return ["membership_grant", "membership_revocation"].includes(action);
  return false;
}

export function denRoutes(router: Router<Caller>, world: World): void {
  const {
    den, membership, room, canAccess, accessibleRoom, signerDevice, requireSig, recent, denView, roomView, audit, memberIds, commitDenState,
    staleRequest, pendingRequests, admissionRequestsChanged, recordAdmissionRequest,
  } = denAccess(world);

  // A binding for the room's next key version (or the first), tied to the current head.
  const readBinding = (v: unknown, d: Den, roomId: string, keyVersion: number, prior: string | null, caller: Caller): Signed => {
    const b = record(() => readSigned("RoomSecurityBinding", v));
    const p = b.payload;
    if (p.roomId !== roomId || p.denId !== d.id || p.keyVersion !== keyVersion || p.priorBindingHash !== prior || p.governanceStateHash !== world.head(d).eventHash) {
      throw conflict("The room binding is not for the room's next key version at the current governance head", "stale_binding");
    }
    recent(p.boundAt, "binding");
    const m = membership(d, caller.account.id);
    if (m.role !== "owner" && m.role !== "administrator") throw forbidden("Only owners and administrators may bind rooms");
    requireSig(b, signerDevice(b, caller), "room binding");
    return b;
  };
  const rebind = (r: Room, d: Den, binding: Signed, caller: Caller) => {
    r.keyVersion = binding.payload.keyVersion as number;
    r.binding = binding;
    r.bindingHash = payloadHash(binding);
    r.rekeyOwnerAccountId = caller.account.id;
  };

  router.add("GET", "/api/v1/dens", (req) => [...world.dens.values()].filter((d) => d.members.has(req.session.account.id)).map((d) => denView(d, req.session.account.id)));

  router.add("POST", "/api/v1/dens", (req) => {
    const caller = req.session;
    const b = obj(req.body);
    const name = denName(b);
    const displayName = memberName(b);
    const denId = str(b, "denId", { min: 1, max: 128 });
    const roomId = str(b, "roomId", { min: 1, max: 128 });
    if (b.idempotencyKey !== `den-genesis:${denId}`) throw badRequest("The idempotency key does not belong to this Den", "invalid_idempotency_key");
    if (world.dens.has(denId) || world.rooms.has(roomId)) throw conflict("This Den already exists");
    const genesis = record(() => readSigned("DenGovernanceEvent", b.genesis));
    const g = genesis.payload;
    if (g.denId !== denId || g.sequence !== 1 || g.action !== "den_genesis" || g.role !== "owner" || g.displayName === null ||
        g.priorStateHash !== GOVERNANCE_GENESIS_PRIOR || g.subjectAccountId !== caller.account.id || g.subjectIdentityGeneration !== caller.account.identityGeneration) {
      throw badRequest("The Den genesis must make this account the owner of this Den", "invalid_security_object");
    }
    recent(g.occurredAt, "genesis");
    requireSig(genesis, signerDevice(genesis, caller), "Den genesis");
    const policy = record(() => readSigned("SecurityPolicyEnvelope", b.policy));
    const p = policy.payload;
    if (p.scopeKind !== "den" || p.scopeId !== denId || p.parentPolicyHash !== null || p.cedarPolicy !== DEN_POLICY_TEMPLATE || p.signerIdentity !== caller.account.id || p.overrideMode === "inherit") {
      throw badRequest("The Den policy must be this Den's, signed by its owner, with the standard policy text", "invalid_security_object");
    }
    requireSig(policy, signerDevice(policy, caller), "Den policy");
    const genesisHash = payloadHash(genesis);
    const binding = record(() => readSigned("RoomSecurityBinding", b.roomBinding));
    const bp = binding.payload;
    if (bp.roomId !== roomId || bp.denId !== denId || bp.keyVersion !== 1 || bp.priorBindingHash !== null || bp.governanceStateHash !== genesisHash) {
      throw badRequest("The first room's binding must be key version 1 at the Den genesis", "invalid_security_object");
    }
    requireSig(binding, signerDevice(binding, caller), "room binding");

    const entries = world.log.commit([
      { entryType: ENTRY_TYPES.DenGovernanceEvent, entry: signedJson(genesis) },
      { entryType: ENTRY_TYPES.SecurityPolicyEnvelope, entry: signedJson(policy) },
      { entryType: ENTRY_TYPES.RoomSecurityBinding, entry: signedJson(binding) },
    ], []);
    const owner: Member = { accountId: caller.account.id, displayName, role: "owner", identityGeneration: caller.account.identityGeneration, governanceEventHash: genesisHash, userTypeIds: [] };
    const d: Den = {
      id: denId, name, description: "", iconDataUrl: null, joinPolicy: "invite", discoverable: false,
      members: new Map([[owner.accountId, owner]]),
      governance: [{ eventHash: genesisHash, event: genesis, logIndex: entries[0].logIndex }],
      policy: { policyHash: payloadHash(policy), policy, logIndex: entries[1].logIndex },
      approvals: [], rooms: new Map(), invites: new Map(), bans: new Map(), timeouts: new Map(), userTypes: new Map(), bots: new Map(),
      admissionRequests: new Map(), audit: [],
    };
    const r = newRoom(d, roomId, { name: "general" }, binding, caller.account.id);
    world.dens.set(d.id, d);
    commitDenState(d, [r]);
    audit(d, "den.create", "den", d.id);
    return { den: denView(d, owner.accountId), room: roomView(r, owner) };
  });

  const newRoom = (d: Den, id: string, b: Record<string, unknown>, binding: Signed, ownerId: string): Room => {
    const r: Room = {
      id, denId: d.id, name: String(b.name), topic: typeof b.topic === "string" ? b.topic : "", motd: typeof b.motd === "string" ? b.motd : "",
      category: typeof b.category === "string" && b.category ? b.category : null, kind: typeof b.kind === "string" ? b.kind : "text",
      visibility: typeof b.visibility === "string" ? b.visibility : "open", minimumRole: typeof b.minimumRole === "string" ? b.minimumRole : "member",
      keyVersion: 1, allowedUserTypeIds: Array.isArray(b.allowedUserTypeIds) ? (b.allowedUserTypeIds as string[]) : [],
      position: typeof b.position === "number" ? b.position : Math.max(-1, ...[...d.rooms.values()].map((x) => x.position)) + 1,
      binding, bindingHash: payloadHash(binding), denied: new Set(), allowed: new Set(), envelopes: new Map(), recoveryEnvelopes: new Map(), messages: [], rekeyOwnerAccountId: ownerId,
    };
    d.rooms.set(id, r);
    world.rooms.set(id, r);
    return r;
  };

  router.add("PATCH", "/api/v1/dens/:denId", (req) => {
    const d = den(req.params.denId);
    membership(d, req.session.account.id, "administrator");
    const b = obj(req.body);
    const name = b.name === undefined ? d.name : denName(b);
    const description = b.description === undefined ? d.description : str(b, "description", { max: 512 });
    const icon = b.iconDataUrl === undefined ? d.iconDataUrl : denLogo(b.iconDataUrl);
    [d.name, d.description, d.iconDataUrl] = [name, description, icon];
    audit(d, "den.update", "den", d.id);
    world.notify(memberIds(d), { type: "den", id: d.id });
    return undefined;
  });
  router.add("PATCH", "/api/v1/dens/:denId/me", (req) => {
    const d = den(req.params.denId);
    const me = membership(d, req.session.account.id);
    const displayName = memberName(obj(req.body));
    const lower = displayName.toLocaleLowerCase();
    if ([...d.members.values()].some((m) => m.accountId !== me.accountId && m.displayName.toLocaleLowerCase() === lower)) {
      throw conflict("This display name is taken in the Den", "display_name_taken");
    }
    me.displayName = displayName;
    world.notify(memberIds(d), { type: "members", id: d.id });
    return undefined;
  });

  router.add("GET", "/api/v1/dens/:denId/governance", (req) => {
    const d = den(req.params.denId);
    membership(d, req.session.account.id);
    return d.governance.map((g) => ({ eventHash: g.eventHash, event: signedJson(g.event) }));
  });

  router.add("POST", "/api/v1/dens/:denId/governance", (req) => {
    const caller = req.session;
    const d = den(req.params.denId);
    const signer = membership(d, caller.account.id);
    const b = obj(req.body);
    const event = record(() => readSigned("DenGovernanceEvent", b.event));
    const e = event.payload;
    const head = world.head(d);
    const hash = payloadHash(event);
    if (b.idempotencyKey !== `governance:${hash}`) throw badRequest("The idempotency key does not belong to this event", "invalid_idempotency_key");
    if (e.denId !== d.id || e.sequence !== (head.event.payload.sequence as number) + 1 || e.priorStateHash !== head.eventHash) {
      throw conflict("The event does not follow the current governance head", "stale_governance");
    }
    if ((e.subjectIdentityGeneration as number) < 1 || !e.nonce) throw badRequest("The event is malformed", "invalid_security_object");
    const action = e.action as string;
    const fieldsOk =
      action === "membership_grant" ? e.role === "member" && e.displayName !== null
      : action === "membership_revocation" ? e.role === null && e.displayName === null
      : action === "den_genesis" ? false
      : ["owner", "administrator", "moderator"].includes(e.role as string) && e.displayName === null;
    if (!fieldsOk) throw badRequest("The event's role and display name do not fit its action", "invalid_security_object");
    if (signer.identityGeneration !== caller.account.identityGeneration || !mayGovern(signer.role, action, e.role as string | null)) {
      throw forbidden("Your role may not sign this governance change", "governance_role_denied");
    }
    recent(e.occurredAt, "event");
    requireSig(event, signerDevice(event, caller), "governance event");
    const subjectId = e.subjectAccountId as string;
    const subject = world.accounts.get(subjectId);
    const current = d.members.get(subjectId);
    const logged: { entryType: string; entry: never }[] = [{ entryType: ENTRY_TYPES.DenGovernanceEvent, entry: signedJson(event) as never }];
    let admission: Member["admission"];
    const rebound: Room[] = [];

    if (action === "membership_grant") {
      if (!subject || subject.identityGeneration !== e.subjectIdentityGeneration) throw conflict("The subject's identity generation is not current");
      if (current && current.identityGeneration === e.subjectIdentityGeneration) throw conflict("Already a member", "duplicate_membership");
      if (d.bans.has(subjectId)) throw forbidden("This account is banned from the Den", "banned");
      const changed = d.governance.some((g) => g.event.payload.subjectAccountId === subjectId && ["den_genesis", "membership_grant"].includes(g.event.payload.action as string) && g.event.payload.subjectIdentityGeneration !== e.subjectIdentityGeneration);
      const admissionAction = changed ? "identity_generation_change" : "den_identity_admission";
      const strength = d.policy.policy.payload.controls as Record<string, string>;
      const needed = strength[changed ? "identityGenerationChange" : "identityAdmission"];
      const occurred = Date.parse(e.occurredAt as string);
      const approvals = d.approvals.filter((a) => {
        const p = a.approval.payload;
        return a.state === "active" && p.subjectKind === "identity" && p.subjectId === subjectId && p.action === admissionAction &&
          p.policyHash === d.policy.policyHash && p.governanceStateHash === head.eventHash &&
          Date.parse(p.issuedAt as string) <= occurred && Date.parse(p.expiresAt as string) > occurred &&
          (needed !== "moderator_approval" || rank(d.members.get(p.signerAccountId as string)?.role ?? "member") >= rank("moderator"));
      }).slice(0, 16);
      if (STRENGTHS.indexOf(needed as never) >= STRENGTHS.indexOf("member_approval") && approvals.length === 0) {
        throw conflict("The Den policy requires a signed approval before this membership grant", "approval_required");
      }
      admission = { approvalHashes: approvals.map((a) => a.approvalHash), policyHash: d.policy.policyHash, governanceHash: head.eventHash, eventHash: hash, action: admissionAction };
      const request = [...d.admissionRequests.values()].find((r) => r.accountId === subjectId);
      d.members.set(subjectId, {
        accountId: subjectId, displayName: (e.displayName as string) || request?.displayName || subject.username, role: "member",
        identityGeneration: e.subjectIdentityGeneration as number, governanceEventHash: hash, admission, userTypeIds: [],
      });
      if (request) d.admissionRequests.delete(request.id);
    } else if (action === "membership_revocation") {
      if (!current) throw notFound("Not a member");
      if (current.role === "owner") throw forbidden("The owner cannot be removed", "moderation_denied");
      // The verifier lets any moderator sign a removal; the service keeps removal to roles
      // ranked above the member's, as it does timeouts and bans.
      outranks(signer, current);
      const bindings = Array.isArray(b.roomBindings) ? b.roomBindings : [];
      if (bindings.length !== d.rooms.size) throw badRequest("A membership revocation must rebind every room of the Den", "rebinding_required");
      const seen = new Set<string>();
      for (const v of bindings) {
        const roomId = (v as Signed)?.payload?.roomId as string;
        const r = d.rooms.get(roomId);
        if (!r || seen.has(roomId)) throw badRequest("The rebindings must name each room of the Den once", "rebinding_required");
        seen.add(roomId);
        const binding = record(() => readSigned("RoomSecurityBinding", v));
        const p = binding.payload;
        if (p.denId !== d.id || p.keyVersion !== r.keyVersion + 1 || p.priorBindingHash !== r.bindingHash || p.governanceStateHash !== hash) {
          throw conflict("Each rebinding must take its room to the next key version at this revocation", "stale_binding");
        }
        requireSig(binding, signerDevice(binding, caller), "room binding");
        rebound.push(r);
        logged.push({ entryType: ENTRY_TYPES.RoomSecurityBinding, entry: signedJson(binding) as never });
        rebind(r, d, binding, caller);
      }
      d.members.delete(subjectId);
    } else if (action === "role_grant") {
      // As the verifier replays it: a role is granted only to a plain member, so changing one
      // role into another is a revocation of the first, then a grant.
      if (!current || current.identityGeneration !== e.subjectIdentityGeneration || current.role !== "member") throw conflict("Roles are granted to plain members of the current identity", "role_state_mismatch");
      current.role = e.role as Role;
      current.governanceEventHash = hash;
    } else {
      if (!current || current.identityGeneration !== e.subjectIdentityGeneration || current.role !== e.role) throw conflict("The member does not hold that role", "role_state_mismatch");
      current.role = "member";
      current.governanceEventHash = hash;
    }
    const logIndex = world.log.size + 1;
    d.governance.push({ eventHash: hash, event, logIndex });
    commitDenState(d, rebound, logged, action === "membership_revocation" ? [subjectId] : []);
    audit(d, `governance.${action}`, "account", subjectId);
    world.notify([subjectId], { type: "den", id: d.id });
    admissionRequestsChanged(d, [subjectId]); // the head moved: every pending request is stale now
    return undefined;
  });

  // Invites and signed admission: every Den of the double is governed, so an invite alone cannot
  // make a member; the joiner asks, and a member with the right role signs the grant.
  router.add("POST", "/api/v1/dens/:denId/invites", (req) => {
    const d = den(req.params.denId);
    membership(d, req.session.account.id, "moderator");
    const b = obj(req.body);
    const maxUses = int(b, "maxUses", 1, 1000);
    const hours = int(b, "expiresInHours", 1, 24 * 30);
    const code = world.secret(6).replace(/[-_]/g, "X").toUpperCase().slice(0, 8);
    const invite = { id: world.uuid(), code, uses: 0, maxUses, expiresAt: world.iso(world.now() + hours * 3600_000), revokedAt: null };
    d.invites.set(invite.id, invite);
    audit(d, "invite.create", "invite", invite.id);
    return { ...invite, denName: d.name };
  });
  router.add("GET", "/api/v1/dens/:denId/invites", (req) => {
    const d = den(req.params.denId);
    membership(d, req.session.account.id, "moderator");
    return [...d.invites.values()];
  });
  router.add("POST", "/api/v1/dens/:denId/invites/:inviteId/revoke", (req) => {
    const d = den(req.params.denId);
    membership(d, req.session.account.id, "moderator");
    const i = d.invites.get(req.params.inviteId);
    if (!i) throw notFound("No such invite");
    i.revokedAt = world.iso();
    audit(d, "invite.revoke", "invite", i.id);
    return undefined;
  });
  const inviteByCode = (code: string): { den: Den; invite: ReturnType<Den["invites"]["get"]> & object } => {
    const wanted = code.trim().toUpperCase();
    for (const d of world.dens.values()) {
      for (const i of d.invites.values()) {
        if (i.code === wanted && !i.revokedAt && Date.parse(i.expiresAt) > world.now() && i.uses < i.maxUses) return { den: d, invite: i };
      }
    }
    throw notFound("This invite is not valid");
  };
  // A membership is of one identity generation: after a recovery the account is let in again
  // only by a grant of its new identity, so it asks like anyone else.
  const isMember = (d: Den, a: Account) => d.members.get(a.id)?.identityGeneration === a.identityGeneration;
  router.add("POST", "/api/v1/invites/:code/join", (req) => {
    const { den: d } = inviteByCode(req.params.code);
    const a = req.session.account;
    if (d.bans.has(a.id)) throw forbidden("This account is banned from the Den", "banned");
    if (isMember(d, a)) return denView(d, a.id);
    throw conflict("This Den admits new members only through signed governance approval", "signed_admission_required");
  });
  router.add("POST", "/api/v1/invites/:code/admission-request", (req) => {
    const { den: d, invite } = inviteByCode(req.params.code);
    const a = req.session.account;
    const b = obj(req.body);
    const key = `den-admission:${req.params.code.trim().toUpperCase()}`;
    if (b.idempotencyKey !== deriveKey(req.session.device, key)) throw badRequest("The idempotency key does not belong to this request", "invalid_idempotency_key");
    if (d.bans.has(a.id)) throw forbidden("This account is banned from the Den", "banned");
    if (isMember(d, a)) throw conflict("Already a member", "duplicate_membership");
    recordAdmissionRequest(d, a, str(b, "displayName", { min: 1, max: 64 }));
    invite.uses += 1;
    return undefined;
  });
  // Every member reads the pending requests: the policy section shows them to all roles, and
  // approving them is gated where the approval is signed.
  router.add("GET", "/api/v1/dens/:denId/admission-requests", (req) => {
    const d = den(req.params.denId);
    membership(d, req.session.account.id);
    return pendingRequests(d);
  });
  // A candidate's own pending requests, with the name of the Den each asks to join (a candidate
  // sees nothing else of it) and whether the Den has moved past it.
  const ownRequests = (a: Account) => [...world.dens.values()].flatMap((d) =>
    pendingRequests(d).filter((r) => r.accountId === a.id).map((r) => ({ ...r, denName: d.name, stale: staleRequest(d, r) })));
  router.add("GET", "/api/v1/admission-requests", (req) => ownRequests(req.session.account));
  // The candidate asks again: the same request, tied to the Den's current head and policy and
  // to the account's current identity generation. A request that has nothing left to ask for
  // (a member of this identity already, or banned since) ends here.
  router.add("POST", "/api/v1/admission-requests/:requestId/resubmit", (req) => {
    const a = req.session.account;
    const d = [...world.dens.values()].find((x) => x.admissionRequests.get(req.params.requestId)?.accountId === a.id);
    const r = d?.admissionRequests.get(req.params.requestId);
    if (!d || !r || Date.parse(r.expiresAt) <= world.now()) throw notFound("No such admission request");
    if (d.bans.has(a.id) || isMember(d, a)) {
      d.admissionRequests.delete(r.id);
      admissionRequestsChanged(d, [a.id]);
      if (d.bans.has(a.id)) throw forbidden("This account is banned from the Den", "banned");
      throw conflict("Already a member", "duplicate_membership");
    }
    Object.assign(r, { identityGeneration: a.identityGeneration, governanceStateHash: world.head(d).eventHash, policyHash: d.policy.policyHash });
    admissionRequestsChanged(d);
    return ownRequests(a).find((x) => x.id === r.id);
  });

  // Rooms.
  router.add("GET", "/api/v1/dens/:denId/rooms", (req) => {
    const d = den(req.params.denId);
    const m = membership(d, req.session.account.id);
    return [...d.rooms.values()].filter((r) => r.visibility !== "hidden" || canAccess(r, m)).sort((x, y) => x.position - y.position).map((r) => roomView(r, m));
  });
  router.add("POST", "/api/v1/dens/:denId/rooms", (req) => {
    const d = den(req.params.denId);
    membership(d, req.session.account.id, "administrator");
    const b = obj(req.body);
    const name = str(b, "name", { min: 1, max: 400 });
    if (!ROOM_NAME.test(name) || [...name].length > 100) throw badRequest("A room name is 1 to 100 letters, digits, _ or -", "invalid_room_name");
    const lower = name.toLocaleLowerCase();
    if ([...d.rooms.values()].some((x) => x.name.toLocaleLowerCase() === lower)) throw conflict("The Den has a room of this name", "room_name_taken");
    const roomId = str(b, "roomId", { min: 1, max: 128 });
    if (world.rooms.has(roomId)) throw conflict("This room already exists");
    checkRoomFields(b, d);
    if (b.kind !== undefined && !["text", "voice", "announcement"].includes(b.kind as string)) throw badRequest("kind must be text, voice or announcement");
    if (b.position !== undefined) int(b, "position", 0, 1_000_000);
    const binding = readBinding(b.securityBinding, d, roomId, 1, null, req.session);
    const r = newRoom(d, roomId, b, binding, req.session.account.id);
    commitDenState(d, [r], [{ entryType: ENTRY_TYPES.RoomSecurityBinding, entry: signedJson(binding) as never }]);
    audit(d, "room.create", "room", r.id);
    return undefined;
  });
  router.add("PATCH", "/api/v1/rooms/:roomId", (req) => {
    const { room: r, den: d } = room(req.params.roomId, req.session.account.id);
    membership(d, req.session.account.id, "administrator");
    const b = obj(req.body);
    checkRoomFields(b, d);
    const securityChange = (typeof b.visibility === "string" && b.visibility !== r.visibility) || (typeof b.minimumRole === "string" && b.minimumRole !== r.minimumRole);
    let binding: Signed | undefined;
    if (securityChange) binding = readBinding(b.securityBinding, d, r.id, r.keyVersion + 1, r.bindingHash, req.session);
    for (const k of ["topic", "motd", "visibility", "minimumRole"] as const) if (typeof b[k] === "string") r[k] = b[k] as string;
    if (b.category === null || typeof b.category === "string") r.category = (b.category as string | null) || null;
    if (Array.isArray(b.allowedUserTypeIds)) r.allowedUserTypeIds = b.allowedUserTypeIds as string[];
    if (binding) {
      rebind(r, d, binding, req.session);
      commitDenState(d, [r], [{ entryType: ENTRY_TYPES.RoomSecurityBinding, entry: signedJson(binding) as never }]);
    } else world.notify(memberIds(d), { type: "rooms", id: d.id });
    return undefined;
  });
  router.add("DELETE", "/api/v1/rooms/:roomId", (req) => {
    const { room: r, den: d } = room(req.params.roomId, req.session.account.id);
    membership(d, req.session.account.id, "administrator");
    if (d.rooms.size === 1) throw conflict("A Den keeps at least one room", "last_room");
    audit(d, "room.delete", "room", r.id);
    d.rooms.delete(r.id);
    world.rooms.delete(r.id);
    world.notify(memberIds(d), { type: "rooms", id: d.id });
    return undefined;
  });
  router.add("GET", "/api/v1/rooms/:roomId/security-binding", (req) => {
    const { room: r } = room(req.params.roomId, req.session.account.id);
    return { bindingHash: r.bindingHash, binding: signedJson(r.binding) };
  });
  const rekeyed = (r: Room, d: Den, b: Record<string, unknown>, caller: Caller) => {
    const binding = readBinding(b.securityBinding, d, r.id, r.keyVersion + 1, r.bindingHash, caller);
    rebind(r, d, binding, caller);
    commitDenState(d, [r], [{ entryType: ENTRY_TYPES.RoomSecurityBinding, entry: signedJson(binding) as never }]);
  };
  router.add("POST", "/api/v1/rooms/:roomId/rekey", (req) => {
    const { room: r, den: d } = room(req.params.roomId, req.session.account.id);
    rekeyed(r, d, obj(req.body), req.session);
    return undefined;
  });
  router.add("POST", "/api/v1/rooms/:roomId/access", (req) => {
    const { room: r, den: d } = room(req.params.roomId, req.session.account.id);
    membership(d, req.session.account.id, "administrator");
    const b = obj(req.body);
    const accountId = str(b, "accountId", { min: 1 });
    if (!d.members.has(accountId)) throw notFound("Not a member");
    if (typeof b.allowed !== "boolean") throw badRequest("allowed must be true or false");
    rekeyed(r, d, b, req.session);
    const [into, outOf] = b.allowed ? [r.allowed, r.denied] : [r.denied, r.allowed];
    outOf.delete(accountId);
    into.add(accountId);
    audit(d, b.allowed ? "room.access_allow" : "room.access_deny", "account", accountId);
    return undefined;
  });

  router.add("GET", "/api/v1/rooms/:roomId/admission-evidence", (req) => {
    room(req.params.roomId, req.session.account.id);
    return roomEvidence(world, req.params.roomId, req.query);
  });
  router.add("GET", "/api/v1/rooms/:roomId/key-recipients", (req) => {
    const { room: r, den: d } = room(req.params.roomId, req.session.account.id);
    return [...d.members.values()].flatMap((m) => world.activeDevices(world.account(m.accountId)).map((dev) => ({
      accountId: m.accountId, deviceId: dev.id, hasEnvelope: r.envelopes.has(`${r.keyVersion}:${dev.id}`),
    })));
  });

  // Key envelopes: only between devices of current members, and fetched only by their recipient.
  router.add("PUT", "/api/v1/rooms/:roomId/key-envelope", (req) => {
    const { room: r, den: d } = accessibleRoom(req.params.roomId, req.session.account.id);
    const b = obj(req.body);
    const recipientDeviceId = str(b, "recipientDeviceId", { min: 1 });
    const recipient = [...d.members.keys()].map((id) => world.account(id).devices.get(recipientDeviceId)).find((x) => x && !x.revoked);
    if (!recipient) throw badRequest("The recipient is not a device of a current member", "invalid_recipient");
    r.envelopes.set(`${r.keyVersion}:${recipientDeviceId}`, {
      recipientDeviceId, nonce: str(b, "nonce", { min: 1 }), ciphertext: str(b, "ciphertext", { min: 1, max: 4096 }),
      senderDeviceId: req.session.device.id, senderEncryptionPublicKey: req.session.device.credential.payload.encryptionPublicKey as string,
    });
    world.notify([recipient.accountId], { type: "key-envelope", id: r.id });
    return undefined;
  });
  router.add("GET", "/api/v1/rooms/:roomId/key-envelope", (req) => {
    const { room: r } = room(req.params.roomId, req.session.account.id);
    const e = r.envelopes.get(`${r.keyVersion}:${req.session.device.id}`);
    if (!e) throw notFound("No key envelope for this device");
    return { roomId: r.id, keyVersion: r.keyVersion, ...e };
  });
  router.add("PUT", "/api/v1/rooms/:roomId/recovery-envelope", (req) => {
    const { room: r } = accessibleRoom(req.params.roomId, req.session.account.id);
    const b = obj(req.body);
    const keyVersion = int(b, "keyVersion", 1, r.keyVersion);
    r.recoveryEnvelopes.set(keyVersion, { keyVersion, salt: str(b, "salt", { min: 1 }), nonce: str(b, "nonce", { min: 1 }), ciphertext: str(b, "ciphertext", { min: 1, max: 4096 }) });
    return undefined;
  });
  router.add("GET", "/api/v1/rooms/:roomId/recovery-envelope", (req) => {
    const { room: r } = room(req.params.roomId, req.session.account.id);
    const e = r.recoveryEnvelopes.get(r.keyVersion);
    if (!e) throw notFound("No recovery envelope for this key version");
    return e;
  });

  // Messages: signed by the sending device over the room signing input.
  router.add("POST", "/api/v1/rooms/:roomId/messages", (req) => {
    const { room: r, den: d } = accessibleRoom(req.params.roomId, req.session.account.id);
    if (d.timeouts.has(req.session.account.id) && Date.parse(d.timeouts.get(req.session.account.id)!) > world.now()) throw forbidden("You are timed out in this Den", "timed_out");
    const b = obj(req.body);
    const keyVersion = int(b, "keyVersion", 1, r.keyVersion);
    if (keyVersion !== r.keyVersion) throw conflict("The room has moved to a newer key version", "stale_key_version");
    const m = readMessage(b);
    const input = ["moxary-message-v2", r.id, String(keyVersion), m.clientEventId, m.createdAt, m.nonce, m.ciphertext].join("\n");
    if (!verifyBytes(req.session.device.credential.payload.signingPublicKey as string, m.signature, input)) throw badRequest("The message signature does not verify", "invalid_signature");
    if (!r.messages.some((x) => x.senderDeviceId === req.session.device.id && x.clientEventId === m.clientEventId)) {
      r.messages.push({ ...m, id: world.uuid(), keyVersion, senderAccountId: req.session.account.id, senderDeviceId: req.session.device.id, receivedAt: world.iso() });
      world.notify(memberIds(d), { type: "room-message", id: r.id });
    }
    return undefined;
  });
  router.add("GET", "/api/v1/rooms/:roomId/messages", (req) => {
    const { room: r, den: d } = accessibleRoom(req.params.roomId, req.session.account.id);
    const limit = Math.min(Math.max(Number(req.query.get("limit") ?? 200) || 200, 1), 200);
    return servedMessages(world.messageFaults, r.messages).slice(-limit).map((m) => {
      const sender = world.accounts.get(m.namedAs);
      return {
        id: m.id, senderAccountId: m.senderAccountId, senderDisplayName: d.members.get(m.namedAs)?.displayName ?? sender?.username ?? "",
        senderHandle: sender ? `${sender.username}#${sender.discriminator}` : "", keyVersion: m.keyVersion, createdAt: m.createdAt, receivedAt: m.receivedAt, nonce: m.nonce, ciphertext: m.ciphertext,
      };
    });
  });

  // Members and moderation.
  router.add("GET", "/api/v1/dens/:denId/members", (req) => {
    const d = den(req.params.denId);
    membership(d, req.session.account.id);
    return [...d.members.values()].map((m) => {
      const a = world.account(m.accountId);
      return {
        accountId: m.accountId, displayName: m.displayName, username: a.username, discriminator: a.discriminator, role: m.role, isBot: false,
        userTypeIds: m.userTypeIds, identityGeneration: m.identityGeneration, presence: presenceOf(world, a),
      };
    }).concat(botMembers(d));
  });
  router.add("POST", "/api/v1/dens/:denId/members/:accountId/remove", (req) => {
    const d = den(req.params.denId);
    membership(d, req.session.account.id, "moderator");
    const b = obj(req.body);
    const ban = bool(b, "ban");
    const reason = str(b, "reason", { max: 500 });
    world.account(req.params.accountId);
    // Membership ends only by a signed revocation; this records the removal (and a ban) after it.
    const current = d.members.get(req.params.accountId);
    if (current) {
      outranks(d.members.get(req.session.account.id)!, current);
      throw conflict("Sign a membership revocation first", "membership_revocation_required");
    }
    if (ban) d.bans.set(req.params.accountId, reason);
    audit(d, ban ? "member.ban" : "member.remove", "account", req.params.accountId);
    return undefined;
  });
  router.add("GET", "/api/v1/dens/:denId/bans", (req) => {
    const d = den(req.params.denId);
    membership(d, req.session.account.id, "moderator");
    return [...d.bans].map(([accountId, reason]) => {
      const a = world.accounts.get(accountId);
      return { accountId, username: a?.username ?? "", discriminator: a?.discriminator ?? "", reason };
    });
  });
  router.add("POST", "/api/v1/dens/:denId/bans/:accountId/remove", (req) => {
    const d = den(req.params.denId);
    membership(d, req.session.account.id, "moderator");
    if (d.bans.delete(req.params.accountId)) audit(d, "member.unban", "account", req.params.accountId);
    return undefined;
  });
  router.add("GET", "/api/v1/dens/:denId/audit", (req) => {
    const d = den(req.params.denId);
    membership(d, req.session.account.id, "moderator");
    return d.audit;
  });
}

const ROOM_NAME = /^[\p{L}\p{N}_-]+$/u;

// A Den's name: at most 64 characters, not blank; kept trimmed.
function denName(b: Record<string, unknown>): string {
  const name = str(b, "name", { min: 1, max: 64 }).trim();
  if (!name) throw badRequest("A Den name must not be blank");
  return name;
}

// A member's name in a Den: at most 64 characters, not blank; kept trimmed.
function memberName(b: Record<string, unknown>): string {
  const name = str(b, "displayName", { min: 1, max: 64 }).trim();
  if (!name) throw badRequest("A display name must not be blank");
  return name;
}

// Active bots are listed among the members they serve; they hold no governed membership.
function botMembers(d: Den) {
  return [...d.bots.values()].filter((b) => !b.revokedAt).map((b) => ({
    accountId: b.id, displayName: b.name, username: b.name, discriminator: "0000", role: "member" as Role, isBot: true,
    userTypeIds: [] as string[], identityGeneration: 0, presence: "offline",
  }));
}

function checkRoomFields(b: Record<string, unknown>, d: Den): void {
  if (b.visibility !== undefined && !["open", "locked", "hidden"].includes(b.visibility as string)) throw badRequest("visibility must be open, locked or hidden");
  if (b.minimumRole !== undefined && !ROLES.includes(b.minimumRole as Role)) throw badRequest("minimumRole is not a role");
  for (const [key, max] of [["topic", 256], ["motd", 512], ["category", 48]] as const) if (b[key] !== undefined && b[key] !== null) str(b, key, { max });
  if (b.allowedUserTypeIds !== undefined) userTypeIds(d, b.allowedUserTypeIds);
}

// A Den logo: a base64 data URL of a PNG, JPEG or WebP image of at most 256 KiB; null or the
// empty text removes it.
export const DEN_LOGO_MAX_BYTES = 262_144;
function denLogo(v: unknown): string | null {
  if (v === null || v === "") return null;
  const m = typeof v === "string" ? /^data:image\/(png|jpeg|webp);base64,([A-Za-z0-9+/]*={0,2})$/.exec(v) : null;
  if (!m || m[2].length % 4 !== 0 || Buffer.from(m[2], "base64").length > DEN_LOGO_MAX_BYTES) {
    throw badRequest("A Den logo is a PNG, JPEG or WebP image of at most 256 KiB", "invalid_logo");
  }
  return v as string;
}

export function readMessage(b: Record<string, unknown>) {
  const createdAt = str(b, "createdAt", { min: 1, max: 64 });
  if (!Number.isFinite(Date.parse(createdAt))) throw badRequest("createdAt must be a date-time");
  return {
    clientEventId: str(b, "clientEventId", { min: 1, max: 128 }), createdAt,
    nonce: str(b, "nonce", { min: 1, max: 64 }), ciphertext: str(b, "ciphertext", { min: 1, max: 12 * 1024 * 1024 }), signature: str(b, "signature", { min: 1, max: 128 }),
  };
}

function deriveKey(d: Device, label: string): string {
  return deriveIdempotencyKey(d.credential.payload.signingPublicKey as string, label);
}

export function presenceOf(world: World, a: Account): string {
  if (a.presence === "invisible" || world.now() - a.presenceAt > 90_000) return "offline";
  return a.presence;
}
