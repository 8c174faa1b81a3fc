// Admission evidence, built from the log and the state map as they stood at the tree size the
// client pinned, so it binds to exactly the checkpoint the client verified.
import { objectHash, type Json } from "./canonical.ts";
import { HttpError } from "./http.ts";
import type { World } from "./model.ts";
import { STRENGTHS } from "./records.ts";
import type { LogEntry } from "./transparency.ts";

const IDENTITY_TYPES = new Set(["account_identity_genesis", "identity_recovery", "device_credential", "device_authorization", "device_revocation"]);

function pinnedSize(world: World, query: URLSearchParams): number {
  const size = Number(query.get("pinnedTreeSize"));
  if (!Number.isSafeInteger(size) || size < 1 || !world.log.hasCheckpoint(size)) {
    throw new HttpError(400, "invalid_tree_size", "pinnedTreeSize must be the size of a published checkpoint");
  }
  return size;
}

const parse = (e: LogEntry): any => JSON.parse(e.canonicalEntry);

// Every identity and device record of the given accounts: the replay needs each credential's
// genesis and authorization, and the signers of older events.
function identityEntries(entries: LogEntry[], accounts: Set<string>): LogEntry[] {
  const credentialHashes = new Set<string>();
  const out: LogEntry[] = [];
  const auths: LogEntry[] = [];
  for (const e of entries) {
    if (!IDENTITY_TYPES.has(e.entryType)) continue;
    const p = parse(e).payload;
    if (e.entryType === "device_authorization") auths.push(e);
    else if (accounts.has(p.accountId)) {
      out.push(e);
      if (e.entryType === "device_credential") credentialHashes.add(credentialHashOf(e));
    }
  }
  for (const e of auths) if (credentialHashes.has(parse(e).payload.credentialHash)) out.push(e);
  return out;
}

const credentialHashOf = (e: LogEntry) => objectHash(parse(e).payload as Json);

export function roomEvidence(world: World, roomId: string, query: URLSearchParams) {
  const room = world.rooms.get(roomId)!;
  const denId = room.denId;
  const size = pinnedSize(world, query);
  const log = world.log;
  const state = log.state(size);
  const entries = log.entries.slice(0, size);
  const proofs: object[] = [];
  const proven = new Map<string, ReturnType<typeof log.stateProof>>(); // each key once
  const prove = (key: string) => {
    const p = proven.get(key) ?? log.stateProof(key, size);
    if (!proven.has(key)) proofs.push(p);
    proven.set(key, p);
    return p.value;
  };

  const denEntries = entries.filter((e) => {
    if (e.entryType === "den_governance_event") return parse(e).payload.denId === denId;
    if (e.entryType === "security_policy_version" || e.entryType === "security_approval") return [denId, roomId].includes(parse(e).payload.scopeId);
    if (e.entryType === "room_security_binding") return parse(e).payload.roomId === roomId;
    return false;
  });
  const accounts = new Set<string>();
  for (const e of denEntries) {
    const p = parse(e).payload;
    if (e.entryType === "den_governance_event") accounts.add(p.subjectAccountId);
    if (e.entryType === "security_approval") accounts.add(p.signerAccountId);
  }

  const headText = prove(`governance-head:${denId}`);
  if (!headText) throw new HttpError(409, "no_governance_head", "The Den has no governance head at this checkpoint");
  const head = JSON.parse(headText);
  const headHash = objectHash(head.payload);
  prove(`room:${roomId}`);
  const denPolicyText = prove(`policy:den:${denId}`);
  const roomPolicyText = prove(`policy:room:${roomId}`);
  const policyText = roomPolicyText ?? denPolicyText;
  if (!policyText) throw new HttpError(409, "no_active_policy", "The Den has no active policy at this checkpoint");
  const policy = JSON.parse(policyText);
  const policyHash = objectHash(policy.payload);
  const controls = policy.payload.controls;
  const needsApproval = (s: string) => STRENGTHS.indexOf(s as never) >= STRENGTHS.indexOf("member_approval");
  const memberIndex = JSON.parse(prove(`member-index:${denId}`) ?? '{"accounts":[]}');
  const den = world.dens.get(denId);
  const recipients: object[] = [];
  const approvalHashes = new Set<string>();
  const scope = `${policy.payload.scopeKind}:${policy.payload.scopeId}`;
  const roles = new Map<string, string>();
  // A room-level approval counts when it is bound to the active policy and governance head, has
  // not expired and, under moderator approval, comes from a moderator or above; every key the
  // index lists is proven, since the verifier reads each of them.
  const approved = (subjectKind: string, subjectId: string, action: string, control: string): boolean => {
    const s = control === "inherit_den" && action === "room_identity_admission" ? "automatic" : control;
    if (!needsApproval(s)) return true;
    const index = prove(`admission-index:${scope}:${subjectKind}:${subjectId}:${action}`);
    let ok = false;
    for (const key of index ? (JSON.parse(index).approvalKeys as string[]) : []) {
      const a = JSON.parse(prove(key)!).payload;
      approvalHashes.add(objectHash(a));
      const role = roles.get(a.signerAccountId) ?? "member";
      if (a.policyHash === policyHash && a.governanceStateHash === headHash && Date.parse(a.expiresAt) > world.now() &&
          (s !== "moderator_approval" || role !== "member")) ok = true;
    }
    return ok;
  };
  const members = (memberIndex.accounts as string[]).map((accountId) => {
    const member = JSON.parse(prove(`member:${denId}:${accountId}`)!);
    roles.set(accountId, member.role);
    return member;
  });
  for (const member of members) {
    const accountId = member.accountId as string;
    accounts.add(accountId);
    for (const h of member.admissionApprovalHashes ?? []) approvalHashes.add(h);
    prove(`identity:${accountId}`);
    const identityOk = approved("identity", accountId, "room_identity_admission", controls.roomIdentityAdmission);
    const index = JSON.parse(prove(`device-index:${accountId}`) ?? '{"devices":[]}');
    const account = world.accounts.get(accountId);
    for (const { deviceId } of index.devices as { deviceId: string }[]) {
      const device = JSON.parse(prove(`device:${accountId}:${deviceId}`)!);
      const deviceOk = approved("device", deviceId, "device_admission", controls.deviceAdmission);
      if (!identityOk || !deviceOk) continue;
      const c = device.credential.payload;
      recipients.push({
        accountId, deviceId, displayName: den?.members.get(accountId)?.displayName ?? "",
        encryptionPublicKey: c.encryptionPublicKey, signingPublicKey: c.signingPublicKey,
        hasEnvelope: room.envelopes.has(`${room.keyVersion}:${deviceId}`),
        approvalPolicy: account?.devices.get(deviceId)?.approvalPolicy ?? "automatic",
      });
    }
  }

  const approvalEntries = denEntries.filter((e) => e.entryType === "security_approval");
  const approvalCheckpoints = new Map<number, object>();
  for (const e of approvalEntries) {
    const p = parse(e).payload;
    if (!approvalHashes.has(objectHash(p))) continue;
    const at = log.sizeOfCheckpoint(p.checkpointHash);
    if (at !== undefined && at <= size) approvalCheckpoints.set(at, { bundle: log.bundle(at), consistencyProof: log.consistency(at, size) });
  }
  const policyEntry = denEntries.find((e) => e.canonicalEntry === policyText)!;
  const chosen = new Set([...identityEntries(entries, accounts), ...denEntries]);
  return {
    roomId, denId,
    checkpoint: log.bundle(size),
    generatedAt: world.iso(),
    consistencyProof: log.consistency(size, size),
    logEntries: entries.filter((e) => chosen.has(e)).map((e) => log.proven(e, size)),
    stateProofs: proofs,
    policy: { policyHash: objectHash(policy.payload), policy, state: "active", logIndex: policyEntry.logIndex },
    recipients,
    approvalCheckpoints: [...approvalCheckpoints.values()],
  };
}

export function directEvidence(world: World, conversationId: string, participants: string[], query: URLSearchParams) {
  const size = pinnedSize(world, query);
  const log = world.log;
  const entries = log.entries.slice(0, size);
  const proofs: object[] = [];
  const prove = (key: string) => {
    const p = log.stateProof(key, size);
    proofs.push(p);
    return p.value;
  };
  const binding = prove(`direct:${conversationId}`);
  if (!binding) throw new HttpError(409, "direct_binding_missing", "The conversation has no logged binding at this checkpoint");
  const { establishment, acceptance } = JSON.parse(binding);
  const bindingHashes = new Set([objectHash(establishment), objectHash(acceptance)]);
  const recipients: object[] = [];
  for (const accountId of participants) {
    prove(`identity:${accountId}`);
    const account = world.accounts.get(accountId)!;
    const index = JSON.parse(prove(`device-index:${accountId}`) ?? '{"devices":[]}');
    for (const { deviceId } of index.devices as { deviceId: string }[]) {
      const c = JSON.parse(prove(`device:${accountId}:${deviceId}`)!).credential.payload;
      recipients.push({
        accountId, deviceId, username: account.username, discriminator: account.discriminator,
        encryptionPublicKey: c.encryptionPublicKey, signingPublicKey: c.signingPublicKey,
        hasEnvelope: world.directs.get(conversationId)!.envelopes.has(deviceId),
        approvalPolicy: account.devices.get(deviceId)?.approvalPolicy ?? "automatic",
      });
    }
  }
  const chosen = new Set(identityEntries(entries, new Set(participants)));
  for (const e of entries) if (e.entryType.startsWith("direct_conversation_") && bindingHashes.has(e.objectHash)) chosen.add(e);
  return {
    conversationId,
    checkpoint: log.bundle(size),
    generatedAt: world.iso(),
    consistencyProof: log.consistency(size, size),
    logEntries: entries.filter((e) => chosen.has(e)).map((e) => log.proven(e, size)),
    stateProofs: proofs,
    recipients,
  };
}
