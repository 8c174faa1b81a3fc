// Den governance and room security actions: creating a Den with its first room key and
// recovery secret, joining or asking for signed admission, signed membership and role
// changes, the Den policy, room bindings (every change of a room's security moves it to the
// next key version), and signed approval of a pending admission.
//
// Each action stops at its first failure and leaves what it already sent. The screens set
// their busy flag, show the answered notice text, and reload their lists.

import { ApiError } from "./api";
import { apiClient } from "./apiClient";
import type {
  ActivePolicy,
  AdmissionRequest,
  CreatedInvite,
  Den,
  DenMember,
  DenRole,
  JsonObject,
  Room,
  RoomCreationRequest,
  RoomUpdate,
  SignedObject,
} from "./apiTypes";
import { mayChangeRole, mayModerate } from "./denRoles";
import { engineRequestOptions, type EngineSession, type RoomRecoveryRequest } from "./engineSession";
import { requireRoomScope } from "./keyScopes";
import { loadRoomMessages } from "./messages";
import { windowDialogs, type Dialogs } from "./messagePayloads";
import { inOneSave } from "./oneSave";
import { DEN_RECOVERY_SECRET_PREFIX, shareRoomKey } from "./admission";
import { refreshTransparency, requireNoSplitView } from "./transparency";
import { generateDenRecoverySecret, openDenRecoveryEnvelope, sealDenRecoveryEnvelope } from "../security/denRecovery";
import {
  buildDenGenesis,
  buildGovernanceEvent,
  buildPolicyChange,
  buildRebindings,
  buildRoomBinding,
  deriveIdempotencyKey,
  signObject,
  type GovernanceAction,
  type GovernanceSubject,
  type PolicyControls,
  type RoomOverrideMode,
} from "../security/protocolObjects";
import { generateRoomKey, storeRoomKey } from "../security/roomKeys";
import { admissionRequestIsCurrent, isIdentityGenerationChange } from "./admissionRules";
import { objectHash } from "../security/securityCore";

export const GOVERNANCE_TEXTS = {
  chainUnavailable: "The Den governance chain is unavailable",
  headUnavailable: "The signed Den governance head is unavailable",
  denRequired: "A governed Den must be selected",
  staleRequest: "The request is tied to stale governance or policy. The candidate must resubmit it.",
  admissionRequested:
    "Signed-governance admission requested. A policy-eligible member must approve it before any room keys are shared.",
  recoveryEnabled:
    "Den Recovery Secret verified and enabled. Keep its downloaded copy somewhere separate from this device.",
  roomKeyRecovered: "Room key recovered on this device.",
} as const;

export const denCreatedText = (name: string) =>
  `${name} was created. Save the Den Recovery Secret to finish its encrypted recovery setup.`;
export const joinedText = (name: string) => `Joined ${name}. Room keys will arrive when a member is online.`;
export const revocationQuestion = (displayName: string, denName: string, ban: boolean) =>
  `${ban ? "Ban" : "Remove"} ${displayName} from ${denName}?`;
export const revokedText = (displayName: string, ban: boolean) => `${displayName} ${ban ? "banned" : "removed"}.`;
export const roleChangeRefusal = (member: { displayName: string }, role: DenRole) =>
  `Your role cannot change ${member.displayName}'s role to ${role}.`;
export const halfRoleChangeText = (member: { displayName: string }, from: string, to: DenRole, reason: string) =>
  `${member.displayName} gave up the ${from} role, but the ${to} role was not granted (${reason}). Choose ${to} again to finish.`;
export const notAMemberText = (displayName: string) => `${displayName} is no longer a member of this Den.`;

/** Approvals hold for a day after signing. */
export const APPROVAL_LIFETIME_MS = 24 * 60 * 60 * 1000;

function isStatus(error: unknown, status: number): boolean {
  return error instanceof ApiError && error.status === status;
}

// --- Creating a Den and its recovery ------------------------------------------------------

/** A new Den with its first room key and Recovery Secret, kept until the secret is confirmed. */
export interface DenCreation {
  den: Den;
  room: Room;
  key: Uint8Array<ArrayBuffer>;
  secret: string;
}

/**
 * Creates the Den, keeps and shares its first room key, and draws its Recovery Secret. What
 * it stores (the room key, the pin, the proven signers) is saved once, at the end.
 */
export function createDenAndKeys(engine: EngineSession, name: string, displayName: string): Promise<DenCreation> {
  return inOneSave(engine, (step) => createDenSteps(step, name, displayName));
}

async function createDenSteps(engine: EngineSession, name: string, displayName: string): Promise<DenCreation> {
  requireNoSplitView(engine);
  const body = await buildDenGenesis(
    engine.deviceKeys,
    engine.account.id,
    engine.deviceId,
    engine.account.identityGeneration,
    name,
    displayName,
  );
  const { den, room } = await apiClient.createDen(engine.token, body, engineRequestOptions(engine));
  await requireRoomScope(engine, room.id, 1);
  const key = generateRoomKey();
  await storeRoomKey(room.id, key, engine.deviceKeys.vaultKey, 1, engine.vault);
  await shareRoomKey(engine, den.id, room.id, key, 1);
  return { den, room, key, secret: generateDenRecoverySecret() };
}

/** Seals the first room key under the confirmed secret, uploads it, and keeps the secret. */
export async function enableDenRecovery(engine: EngineSession, creation: DenCreation): Promise<void> {
  const { den, room, key, secret } = creation;
  const sealed = await sealDenRecoveryEnvelope(den.id, room.id, 1, secret, key);
  await apiClient.putRoomRecoveryEnvelope(
    engine.token,
    room.id,
    { keyVersion: 1, ...sealed },
    engineRequestOptions(engine),
  );
  await engine.vault.secureSet(DEN_RECOVERY_SECRET_PREFIX + den.id, secret);
}

/**
 * Opens the requested room key with the entered secret, keeps key and secret, shows the
 * room when it is still the one being opened, and shares the key on (a 403, where this
 * account may not share, is not a failure here).
 */
export async function recoverRoomKey(
  engine: EngineSession,
  request: RoomRecoveryRequest,
  secret: string,
): Promise<void> {
  const { room, envelope } = request;
  await requireRoomScope(engine, room.id, envelope.keyVersion);
  const key = await openDenRecoveryEnvelope(room.denId, room.id, envelope.keyVersion, secret, envelope);
  await storeRoomKey(room.id, key, engine.deviceKeys.vaultKey, envelope.keyVersion, engine.vault);
  await engine.vault.secureSet(DEN_RECOVERY_SECRET_PREFIX + room.denId, secret.trim());
  engine.update({ roomRecoveryRequest: null });
  if (engine.openRoomIdRef.current === room.id) {
    engine.update({ roomKey: key });
    await loadRoomMessages(engine, room, key, envelope.keyVersion);
  }
  try {
    await shareRoomKey(engine, room.denId, room.id, key, envelope.keyVersion);
  } catch (error) {
    if (!isStatus(error, 403)) throw error;
  }
}

// --- Joining and invites ------------------------------------------------------------------

export type JoinOutcome = { joined: Den } | { admissionRequested: true };

/**
 * Joins with an invite. A Den that admits only by signed approval answers 409; this device
 * then asks for admission, under an idempotency key of its own signing key and the code.
 */
export async function joinDenWithInvite(
  engine: EngineSession,
  code: string,
  displayName: string,
): Promise<JoinOutcome> {
  try {
    return { joined: await apiClient.joinInvite(engine.token, code, displayName, engineRequestOptions(engine)) };
  } catch (error) {
    if (!isStatus(error, 409)) throw error;
  }
  const idempotencyKey = await deriveIdempotencyKey(
    engine.deviceKeys.signingPublicKey,
    `den-admission:${code.trim().toUpperCase()}`,
  );
  await apiClient.requestDenAdmission(engine.token, code, displayName, idempotencyKey, engineRequestOptions(engine));
  return { admissionRequested: true };
}

/** Always 25 uses and 72 hours. */
export function createInviteForDen(engine: EngineSession, denId: string): Promise<CreatedInvite> {
  return apiClient.createInvite(engine.token, denId, engineRequestOptions(engine));
}

// --- Governance ---------------------------------------------------------------------------

/** The Den's governance list and its head (its last entry), if it has one. */
export async function readGovernance(engine: EngineSession, denId: string) {
  const chain = await apiClient.governanceEvents(engine.token, denId, engineRequestOptions(engine));
  const last = chain[chain.length - 1];
  const head = last && { sequence: last.event.payload.sequence as number, eventHash: last.eventHash };
  return { chain, head };
}

async function governanceHead(engine: EngineSession, denId: string, missing: string) {
  const { chain, head } = await readGovernance(engine, denId);
  if (!head) throw new Error(missing);
  return { chain, head };
}

/**
 * Signs and submits the next governance event. A membership revocation moves every room of
 * the Den to its next key version in the same request, so no key that the removed member
 * holds is used again.
 */
export async function submitGovernanceChange(
  engine: EngineSession,
  denId: string,
  subject: GovernanceSubject,
  action: GovernanceAction,
  role: string | null,
): Promise<void> {
  const { head } = await governanceHead(engine, denId, GOVERNANCE_TEXTS.chainUnavailable);
  const { event, idempotencyKey } = await buildGovernanceEvent(
    engine.deviceKeys,
    engine.deviceId,
    denId,
    head,
    subject,
    action,
    role,
  );
  let rebindings: SignedObject[] = [];
  if (action === "membership_revocation") {
    const options = engineRequestOptions(engine);
    const rooms = await apiClient.rooms(engine.token, denId, options);
    const current = await Promise.all(
      rooms.map(async (room) => ({
        roomId: room.id,
        keyVersion: room.keyVersion,
        priorBindingHash: (await apiClient.roomSecurityBinding(engine.token, room.id, options)).bindingHash,
      })),
    );
    rebindings = await buildRebindings(engine.deviceKeys, engine.deviceId, denId, event.payload, current);
  }
  await apiClient.submitGovernanceEvent(
    engine.token,
    denId,
    event,
    idempotencyKey,
    rebindings,
    engineRequestOptions(engine),
  );
}

/**
 * Removes or bans a member after the user confirmed. Answers the notice to show, or
 * undefined when nothing was done (the own account, a bot, a member not ranked below the
 * user's role in the Den, or a refusal).
 */
export async function revokeMembership(
  engine: EngineSession,
  den: Den,
  member: DenMember,
  ban: boolean,
  dialogs: Dialogs = windowDialogs,
): Promise<string | undefined> {
  if (!mayModerate({ accountId: engine.account.id, role: den.role }, member)) return undefined;
  if (!(await dialogs.confirm(revocationQuestion(member.displayName, den.name, ban)))) return undefined;
  await submitGovernanceChange(
    engine,
    den.id,
    { accountId: member.accountId, identityGeneration: member.identityGeneration },
    "membership_revocation",
    null,
  );
  // The ban record keeps the account out of later invites and lists it among the bans.
  if (ban) await apiClient.removeMember(engine.token, den.id, member.accountId, true, "", engineRequestOptions(engine));
  return revokedText(member.displayName, ban);
}

/**
 * Gives a member a new role. The signed history grants a role only to a plain member, so a
 * change between two roles is the revocation of the current one followed by the grant. Both
 * roles are read afresh and checked against the user's own before anything is signed, so a
 * change the user's role cannot finish never starts.
 */
export async function changeMemberRole(
  engine: EngineSession,
  denId: string,
  member: DenMember,
  role: DenRole,
): Promise<void> {
  const members = await apiClient.members(engine.token, denId, engineRequestOptions(engine));
  const own = members.find((m) => m.accountId === engine.account.id);
  const current = members.find((m) => m.accountId === member.accountId && !m.isBot);
  if (!current) throw new Error(notAMemberText(member.displayName));
  if (current.role === role) return;
  if (!own || !mayChangeRole(own.role, current.role, role)) throw new Error(roleChangeRefusal(member, role));
  const subject = { accountId: current.accountId, identityGeneration: current.identityGeneration };
  if (current.role === "member") return submitGovernanceChange(engine, denId, subject, "role_grant", role);
  await submitGovernanceChange(engine, denId, subject, "role_revocation", current.role);
  if (role === "member") return;
  try {
    await submitGovernanceChange(engine, denId, subject, "role_grant", role);
  } catch (failure) {
    // The member is a plain member now; choosing the role again grants it in one step.
    const reason = failure instanceof Error && failure.message ? failure.message : "the service did not answer";
    throw new Error(halfRoleChangeText(member, current.role, role, reason), { cause: failure });
  }
}

export async function updateDenPolicy(
  engine: EngineSession,
  active: ActivePolicy,
  controls: PolicyControls,
  overrideMode: RoomOverrideMode,
): Promise<void> {
  const { policy, idempotencyKey } = await buildPolicyChange(
    engine.deviceKeys,
    engine.deviceId,
    engine.account.id,
    active.policy.payload,
    controls,
    overrideMode,
  );
  const payload = active.policy.payload;
  await apiClient.putSecurityPolicy(
    engine.token,
    payload.scopeKind as "den" | "room",
    payload.scopeId as string,
    policy,
    active.policyHash,
    idempotencyKey,
    engineRequestOptions(engine),
  );
}

// --- Rooms --------------------------------------------------------------------------------

/** The room's binding at the given key version, tied to the Den's current governance head. */
export async function signRoomBinding(engine: EngineSession, room: Room, keyVersion: number): Promise<SignedObject> {
  const [{ head }, current] = await Promise.all([
    governanceHead(engine, room.denId, GOVERNANCE_TEXTS.headUnavailable),
    apiClient.roomSecurityBinding(engine.token, room.id, engineRequestOptions(engine)),
  ]);
  return buildRoomBinding(
    engine.deviceKeys,
    engine.deviceId,
    room.denId,
    room.id,
    keyVersion,
    head.eventHash,
    current.bindingHash,
  );
}

export type RoomForm = Omit<RoomCreationRequest, "roomId" | "securityBinding">;

/** Creates a room bound at key version 1; answers its id. */
export async function createRoomInDen(engine: EngineSession, denId: string | null, form: RoomForm): Promise<string> {
  if (!denId) throw new Error(GOVERNANCE_TEXTS.denRequired);
  const { head } = await governanceHead(engine, denId, GOVERNANCE_TEXTS.headUnavailable);
  const roomId = crypto.randomUUID();
  const securityBinding = await buildRoomBinding(
    engine.deviceKeys,
    engine.deviceId,
    denId,
    roomId,
    1,
    head.eventHash,
    null,
  );
  await apiClient.createRoom(engine.token, denId, { ...form, roomId, securityBinding }, engineRequestOptions(engine));
  return roomId;
}

/** Whether the changes touch the room's security (and so need a binding at the next version). */
export function changesRoomSecurity(room: Room, changes: RoomUpdate): boolean {
  return (
    (changes.visibility !== undefined && changes.visibility !== room.visibility) ||
    (changes.minimumRole !== undefined && changes.minimumRole !== room.minimumRole)
  );
}

export async function updateRoomSettings(engine: EngineSession, room: Room, changes: RoomUpdate): Promise<void> {
  const body: RoomUpdate = { ...changes };
  delete body.securityBinding;
  if (changesRoomSecurity(room, changes)) {
    body.securityBinding = await signRoomBinding(engine, room, room.keyVersion + 1);
  }
  await apiClient.updateRoom(engine.token, room.id, body, engineRequestOptions(engine));
}

export async function requestRoomRekey(engine: EngineSession, room: Room): Promise<void> {
  await apiClient.rotateRoomKey(
    engine.token,
    room.id,
    await signRoomBinding(engine, room, room.keyVersion + 1),
    engineRequestOptions(engine),
  );
}

export async function changeRoomAccess(
  engine: EngineSession,
  room: Room,
  accountId: string,
  allowed: boolean,
): Promise<void> {
  const binding = await signRoomBinding(engine, room, room.keyVersion + 1);
  await apiClient.setRoomAccess(engine.token, room.id, accountId, allowed, binding, engineRequestOptions(engine));
}

// --- Approving an admission ---------------------------------------------------------------

/** 32 lower-case hex digits. */
function approvalNonce(): string {
  return crypto.randomUUID().replaceAll("-", "");
}

/**
 * The statement approving one admission request, as signed. Its action says whether the
 * Den admitted the account before under another identity generation (a recovered account
 * coming back) or not (a new account, or one removed and asking again with the same
 * identity): the verifier names the action by that same history.
 */
export function approvalStatement(
  engine: EngineSession,
  request: AdmissionRequest,
  chain: readonly { event: SignedObject }[],
  checkpointHash: string,
  now: Date,
): JsonObject {
  const known = isIdentityGenerationChange(chain, request.accountId, request.identityGeneration);
  return {
    version: 1,
    protocolEpoch: 2,
    signerAccountId: engine.account.id,
    signerIdentityGeneration: engine.account.identityGeneration,
    signerDeviceId: engine.deviceId,
    subjectKind: "identity",
    subjectId: request.accountId,
    action: known ? "identity_generation_change" : "den_identity_admission",
    scopeKind: "den",
    scopeId: request.denId,
    policyHash: request.policyHash,
    governanceStateHash: request.governanceStateHash,
    checkpointHash,
    issuedAt: now.toISOString(),
    expiresAt: new Date(now.getTime() + APPROVAL_LIFETIME_MS).toISOString(),
    nonce: approvalNonce(),
  };
}

/**
 * Approves a pending admission at a freshly verified checkpoint, then grants the
 * membership. A request made against an older governance head or policy is refused before
 * anything is signed: the candidate must ask again.
 */
export async function approveAdmissionRequest(engine: EngineSession, request: AdmissionRequest): Promise<void> {
  const [{ chain, head }, active, bundle] = await Promise.all([
    readGovernance(engine, request.denId),
    apiClient.activeSecurityPolicy(engine.token, "den", request.denId, engineRequestOptions(engine)),
    refreshTransparency(engine),
  ]);
  if (!head || !admissionRequestIsCurrent(request, head, active.policyHash)) throw new Error(GOVERNANCE_TEXTS.staleRequest);
  const payload = approvalStatement(engine, request, chain, await objectHash(bundle.checkpoint), new Date());
  const approval = {
    payload,
    signerId: engine.deviceId,
    signature: await signObject(engine.deviceKeys.signingPrivateKey, payload),
  };
  await apiClient.submitSecurityApproval(
    engine.token,
    "den",
    request.denId,
    approval,
    `approval:${await objectHash(payload)}`,
    engineRequestOptions(engine),
  );
  const grant = await buildGovernanceEvent(
    engine.deviceKeys,
    engine.deviceId,
    request.denId,
    head,
    { accountId: request.accountId, identityGeneration: request.identityGeneration, displayName: request.displayName },
    "membership_grant",
    "member",
  );
  await apiClient.submitGovernanceEvent(
    engine.token,
    request.denId,
    grant.event,
    grant.idempotencyKey,
    [],
    engineRequestOptions(engine),
  );
}
