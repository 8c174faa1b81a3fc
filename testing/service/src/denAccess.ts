// What every Den route needs: finding Dens and rooms as the caller may see them, role gates,
// the views the client reads, the audit trail, the checks of device-signed objects and the
// write of a Den's whole security state into the log's state map.
import type { Caller } from "./accounts.ts";
import { canonicalJson } from "./canonical.ts";
import { badRequest, forbidden, notFound } from "./http.ts";
import { ROLES, type Account, type AdmissionRequest, type Den, type Device, type Member, type Room, type World } from "./model.ts";
import { verifyPayload } from "./p256.ts";
import { signedJson, type Signed } from "./records.ts";

export type Role = Member["role"];
export const rank = (r: string) => ROLES.indexOf(r as Role);
export type LoggedEntry = { entryType: string; entry: never };

// Removal, ban and timeout need a role ranked above the member's (never oneself).
export function outranks(actor: Member, target: Member): void {
  if (actor.accountId === target.accountId || rank(actor.role) <= rank(target.role)) {
    throw forbidden("Moderation needs a higher role than the member's", "moderation_denied");
  }
}

export function denAccess(world: World) {
  const den = (id: string): Den => {
    const d = world.dens.get(id);
    if (!d) throw notFound("No such Den");
    return d;
  };
  const membership = (d: Den, accountId: string, min: Role = "member"): Member => {
    const m = d.members.get(accountId);
    if (!m) throw notFound("No such Den"); // a Den is invisible to non-members
    if (rank(m.role) < rank(min)) throw forbidden(`This needs the ${min} role or higher`);
    return m;
  };
  const room = (id: string, accountId: string): { room: Room; den: Den; member: Member } => {
    const r = world.rooms.get(id);
    if (!r) throw notFound("No such room");
    const d = den(r.denId);
    const member = membership(d, accountId);
    return { room: r, den: d, member };
  };
  // A denial always holds; an explicit allowance lets a member in below the room's minimum role;
  // otherwise the role must reach the minimum and, in a room limited to user groups, a plain
  // member or moderator must hold one of them (administrators and owners manage every room).
  const canAccess = (r: Room, m: Member): boolean => {
    if (r.denied.has(m.accountId)) return false;
    if (r.allowed.has(m.accountId)) return true;
    if (rank(m.role) < rank(r.minimumRole)) return false;
    if (r.allowedUserTypeIds.length === 0 || rank(m.role) >= rank("administrator")) return true;
    return m.userTypeIds.some((id) => r.allowedUserTypeIds.includes(id));
  };
  const accessibleRoom = (id: string, accountId: string) => {
    const x = room(id, accountId);
    if (!canAccess(x.room, x.member)) throw forbidden("You cannot access this room", "room_access_denied");
    return x;
  };
  // The signer of a device-signed object must be this session's device.
  const signerDevice = (s: Signed, caller: Caller): Device => {
    if (s.signerId !== caller.device.id) throw badRequest("Signed objects must be signed by this session's device", "invalid_security_object");
    return caller.device;
  };
  const requireSig = (s: Signed, d: Device, what: string) => {
    if (!verifyPayload(d.credential.payload.signingPublicKey as string, s.signature, s.payload)) throw badRequest(`The ${what} signature does not verify`, "invalid_signature");
  };
  const recent = (t: unknown, what: string) => {
    const ms = Date.parse(t as string);
    if (!Number.isFinite(ms) || ms > world.now() + 300_000) throw badRequest(`The ${what} time is not acceptable`, "invalid_security_object");
  };
  const denView = (d: Den, accountId: string) => {
    const m = d.members.get(accountId)!;
    return { id: d.id, name: d.name, description: d.description, iconDataUrl: d.iconDataUrl, role: m.role, displayName: m.displayName, memberCount: d.members.size, joinPolicy: d.joinPolicy };
  };
  const roomView = (r: Room, m: Member) => ({
    id: r.id, denId: r.denId, name: r.name, topic: r.topic, motd: r.motd, category: r.category, kind: r.kind, visibility: r.visibility,
    minimumRole: r.minimumRole, keyVersion: r.keyVersion, allowedUserTypeIds: r.allowedUserTypeIds, position: r.position,
    canAccess: canAccess(r, m), rekeyOwnerAccountId: r.rekeyOwnerAccountId,
  });
  const audit = (d: Den, action: string, targetType: string, targetId: string) =>
    d.audit.push({ id: world.uuid(), createdAt: world.iso(), action, targetType, targetId });
  const memberIds = (d: Den) => [...d.members.keys()];

  // Writes the Den's whole security state (head, members, policy, the given rooms) into the map.
  const commitDenState = (d: Den, rooms: Room[], entries: LoggedEntry[] = [], removed: string[] = [], extra: [string, string | undefined][] = []): void => {
    const updates: [string, string | undefined][] = [
      ...removed.map((id): [string, undefined] => [`member:${d.id}:${id}`, undefined]),
      [`governance-head:${d.id}`, canonicalJson(signedJson(world.head(d).event))],
      [`member-index:${d.id}`, world.memberIndexValue(d)],
      [`policy:den:${d.id}`, canonicalJson(signedJson(d.policy.policy))],
      ...extra,
    ];
    for (const m of d.members.values()) updates.push([`member:${d.id}:${m.accountId}`, world.memberValue(m)]);
    for (const r of rooms) updates.push([`room:${r.id}`, canonicalJson(signedJson(r.binding))]);
    world.log.commit(entries, updates);
    world.notify(memberIds(d), { type: "den", id: d.id });
  };

  // Admission requests. A request is tied to the governance head and Den policy it was made
  // under (an approval names both); once either moves on it is stale until its candidate asks
  // again. Whoever a request concerns hears of every change: the candidate (whose client then
  // resubmits a stale one) and the Den's moderators and above (who list and grant them).
  const staleRequest = (d: Den, r: AdmissionRequest): boolean =>
    r.governanceStateHash !== world.head(d).eventHash || r.policyHash !== d.policy.policyHash ||
    r.identityGeneration !== world.account(r.accountId).identityGeneration;
  const pendingRequests = (d: Den) => [...d.admissionRequests.values()].filter((r) => Date.parse(r.expiresAt) > world.now());
  const admissionRequestsChanged = (d: Den, also: string[] = []): void => {
    const moderators = [...d.members.values()].filter((m) => rank(m.role) >= rank("moderator")).map((m) => m.accountId);
    world.notify([...moderators, ...pendingRequests(d).map((r) => r.accountId), ...also], { type: "admission-requests", id: d.id });
  };
  // The account's one request to the Den, made afresh on the current head and policy.
  const recordAdmissionRequest = (d: Den, a: Account, displayName: string): AdmissionRequest => {
    for (const r of [...d.admissionRequests.values()].filter((x) => x.accountId === a.id)) d.admissionRequests.delete(r.id);
    const request: AdmissionRequest = {
      id: world.uuid(), denId: d.id, accountId: a.id, identityGeneration: a.identityGeneration, displayName,
      governanceStateHash: world.head(d).eventHash, policyHash: d.policy.policyHash, expiresAt: world.iso(world.now() + 7 * 24 * 3600_000),
    };
    d.admissionRequests.set(request.id, request);
    admissionRequestsChanged(d);
    return request;
  };

  return {
    den, membership, room, canAccess, accessibleRoom, signerDevice, requireSig, recent, denView, roomView, audit, memberIds, commitDenState,
    staleRequest, pendingRequests, admissionRequestsChanged, recordAdmissionRequest,
  };
}
