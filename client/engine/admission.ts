// Conversation keys reach only devices the transparency log proves admitted. The service's
// admission evidence is bound to the checkpoint this device just verified and pinned, the
// security core's verifier decides who is admitted, the trusted device directory holds back
// devices the user has not accepted, and a fetched envelope is opened only when its sender
// is one of the admitted devices.

import { sealDenRecoveryEnvelope } from "../security/denRecovery";
import {
  checkKeyEnvelope,
  generateRoomKey,
  loadRoomKey,
  openKeyEnvelope,
  sealKeyEnvelope,
  storeRoomKey,
} from "../security/roomKeys";
import {
  objectHash,
  verifyDirectAdmission,
  verifyRoomAdmission,
  verifySecurityStateProof,
  type VerifiedAdmissionRecipient,
} from "../security/securityCore";
import { ApiError } from "./api";
import { apiClient } from "./apiClient";
import type {
  ActivePolicy,
  DirectConversation,
  KeyEnvelopeUpload,
  Room,
  RoomAdmissionEvidence,
  SignedObject,
} from "./apiTypes";
import { directBindingStorageKey } from "./directBinding";
import { engineRequestOptions, type EngineSession } from "./engineSession";
import { requireRoomScope } from "./keyScopes";
import { provenRoles, recordAdmission, trackProof } from "./messageSigners";
import {
  lastVerifiedTreeSize,
  loadTransparencyPin,
  refreshTransparency,
  requireNoSplitView,
  verifyApprovalCheckpoints,
  type Checkpoint,
  type CheckpointBundle,
} from "./transparency";
import {
  deviceFingerprint,
  deviceTrustStatus,
  keyDeliveryDecision,
  loadTrustedDevices,
  replacePendingApprovals,
  trustDevice,
  type DeviceRecord,
  type PendingKeyApproval,
} from "./trustedDevices";

export const ADMISSION_TEXTS = {
  noSession: "A session is required for admission verification",
  roomSubstituted: "Room admission evidence was substituted across a room or Den boundary",
  roomUnbound: "Room admission evidence is not bound to the current witnessed checkpoint",
  roomOmitted: "Room admission evidence omitted a recipient decision",
  noDirectBinding: "This direct conversation has no locally pinned signed participant binding",
  directBindingMismatch: "The local direct participant binding does not match the requested conversation",
  directSubstituted: "Direct admission evidence was substituted across a conversation boundary",
  directUnbound: "Direct admission evidence is not bound to the current witnessed checkpoint",
  directOmitted: "Direct admission evidence omitted a recipient decision",
  denPolicyUnproven: "The Den's active policy is not proven by the current witnessed checkpoint",
} as const;

export const DEN_RECOVERY_SECRET_PREFIX = "moxary.den-recovery.v1.";

/** A room recipient as the evidence lists it. */
export interface AdmissionRecipient extends DeviceRecord {
  hasEnvelope: boolean;
  approvalPolicy: string;
}

/** A direct recipient as the evidence lists it (named by username and discriminator). */
export interface DirectAdmissionRecipient {
  accountId: string;
  deviceId: string;
  username: string;
  discriminator: string;
  encryptionPublicKey: string;
  signingPublicKey: string;
  hasEnvelope: boolean;
  approvalPolicy: string;
}

export interface VerifiedRoomAdmission {
  recipients: AdmissionRecipient[];
  /** One per recipient, in the same order. */
  authorizedRecipients: VerifiedAdmissionRecipient[];
  checkpoint: Checkpoint;
}

export interface VerifiedDirectAdmission {
  recipients: DirectAdmissionRecipient[];
  authorizedRecipients: VerifiedAdmissionRecipient[];
  checkpoint: Checkpoint;
}

function requireSession(session: EngineSession | null | undefined): EngineSession {
  if (!session) throw new Error(ADMISSION_TEXTS.noSession);
  return session;
}

type EvidenceCommon = Pick<
  RoomAdmissionEvidence,
  "checkpoint" | "generatedAt" | "consistencyProof" | "logEntries" | "stateProofs"
>;

/**
 * Refreshes the pin, fetches the evidence at the pinned size, checks it names the requested
 * resource, and binds it to exactly the bundle just verified (its JSON, member for member).
 * Answers the verifier's input members that rooms and conversations share.
 *
 * The evidence is asked for at the size already pinned while the refresh runs: the log
 * mostly has not grown since, and then that answer is the one the verified bundle calls for
 * (it must still be bound to the bundle, member for member). When the log grew, or that
 * answer is not bound to the bundle, the evidence is asked for again at the new size. With
 * `refreshed`, a bundle the caller's own refresh has just verified, no refresh is made. With
 * `readPin`, the pin is read once the bundle is verified, as `pinned`.
 */
async function fetchBoundEvidence<E extends EvidenceCommon>(
  engine: EngineSession,
  fetchAt: (treeSize: number) => Promise<E>,
  requireResource: (evidence: E) => void,
  unbound: string,
  refreshed?: CheckpointBundle,
  readPin = false,
) {
  let early: { size: number; evidence: Promise<E | undefined> } | undefined;
  let bundle = refreshed;
  if (!bundle) {
    // The size this session verified last, from memory: waiting for the vault would hold the
    // evidence request back behind a read. The evidence, the longest of the reads a send
    // waits for, is asked for before the refresh's.
    const remembered = lastVerifiedTreeSize(engine);
    const ask = (size: number) => ({ size, evidence: fetchAt(size).catch(() => undefined) });
    if (remembered !== undefined) early = ask(remembered);
    const refresh = refreshTransparency(engine);
    refresh.catch(() => undefined);
    if (!early) {
      const pinnedSize = (await loadTransparencyPin(engine).catch(() => undefined))?.checkpoint.treeSize;
      if (pinnedSize !== undefined) early = ask(pinnedSize);
    }
    bundle = await refresh;
  }
  const verified = bundle;
  // The pin as the refresh left it, read while the evidence is awaited rather than after it,
  // for the approval checks that rest on the same bundle.
  const pinned = readPin ? loadTransparencyPin(engine) : undefined;
  pinned?.catch(() => undefined);
  // The hash is the core's work and needs nothing from the evidence: it runs meanwhile.
  const expectedHash = objectHash(verified.checkpoint);
  expectedHash.catch(() => undefined);
  const bound = (evidence: E | undefined): evidence is E =>
    evidence !== undefined && JSON.stringify(evidence.checkpoint) === JSON.stringify(verified);
  const size = verified.checkpoint.payload.treeSize;
  let evidence = early?.size === size ? await early.evidence : undefined;
  if (!bound(evidence)) evidence = await fetchAt(size);
  requireResource(evidence);
  const expectedCheckpointHash = await expectedHash;
  if (!bound(evidence)) throw new Error(unbound);
  return {
    evidence,
    bundle: verified,
    proven: {
      generatedAt: evidence.generatedAt,
      checkpoint: evidence.checkpoint,
      pinnedCheckpoint: verified.checkpoint.payload,
      consistencyProof: evidence.consistencyProof,
      logEntries: evidence.logEntries,
      stateProofs: evidence.stateProofs,
    },
    expectedCheckpointHash,
    pinned,
  };
}

/**
 * Verifies the room's admission at its key version. The devices it proves (and the Den
 * roles of its verified state) are recorded as the room's message signers before it answers.
 */
export async function loadVerifiedRoomAdmission(
  session: EngineSession | null | undefined,
  denId: string,
  roomId: string,
  keyVersion: number,
  refreshed?: CheckpointBundle,
): Promise<VerifiedRoomAdmission> {
  const engine = requireSession(session);
  return trackProof(engine, roomId, verifyRoomAdmissionNow(engine, denId, roomId, keyVersion, refreshed));
}

/** The room's evidence, bound to the checkpoint just verified and pinned (or given, as `refreshed`). */
function fetchBoundRoomEvidence(engine: EngineSession, denId: string, roomId: string, refreshed?: CheckpointBundle, readPin = false) {
  return fetchBoundEvidence(
    engine,
    (treeSize) => apiClient.roomAdmissionEvidence(engine.token, roomId, treeSize, engineRequestOptions(engine)),
    (fetched) => {
      if (fetched.roomId !== roomId || fetched.denId !== denId) throw new Error(ADMISSION_TEXTS.roomSubstituted);
    },
    ADMISSION_TEXTS.roomUnbound,
    refreshed,
    readPin,
  );
}

/**
 * The Den's active policy as the checkpoint just verified and pinned proves it: the value of
 * "policy:den:" + the Den in the security state its root commits to, whose proof a room's
 * evidence carries (for a room that inherits the Den policy and for one with its own). The
 * service's word on the policy (`activeSecurityPolicy`) is not evidence; this is, and it needs
 * no whole room admission, so it holds while the Den's rooms are refused for another reason.
 */
export async function loadProvenDenPolicy(
  session: EngineSession | null | undefined,
  denId: string,
  roomId: string,
): Promise<ActivePolicy> {
  const engine = requireSession(session);
  const { evidence, bundle } = await fetchBoundRoomEvidence(engine, denId, roomId);
  const key = `policy:den:${denId}`;
  const proof = (evidence.stateProofs as { key?: unknown; value?: unknown }[]).find((p) => p?.key === key);
  if (!proof || typeof proof.value !== "string") throw new Error(ADMISSION_TEXTS.denPolicyUnproven);
  await verifySecurityStateProof(proof, bundle.checkpoint.payload.securityStateRoot);
  let policy: SignedObject;
  try {
    policy = JSON.parse(proof.value) as SignedObject;
  } catch {
    throw new Error(ADMISSION_TEXTS.denPolicyUnproven);
  }
  if (policy?.payload?.scopeKind !== "den" || policy.payload.scopeId !== denId) throw new Error(ADMISSION_TEXTS.denPolicyUnproven);
  return { policyHash: await objectHash(policy.payload), policy };
}

async function verifyRoomAdmissionNow(
  engine: EngineSession,
  denId: string,
  roomId: string,
  keyVersion: number,
  refreshed?: CheckpointBundle,
): Promise<VerifiedRoomAdmission> {
  const { evidence, bundle, proven, expectedCheckpointHash, pinned } = await fetchBoundRoomEvidence(engine, denId, roomId, refreshed, true);
  const verifiedApprovalCheckpoints = await verifyApprovalCheckpoints(engine, evidence.approvalCheckpoints, bundle, pinned);

  const decision = await verifyRoomAdmission({
    denId,
    roomId,
    expectedKeyVersion: keyVersion,
    ...proven,
    policy: evidence.policy,
    recipients: evidence.recipients,
    verifiedApprovalCheckpoints,
    expectedCheckpointHash,
    now: new Date().toISOString(),
  });
  if (decision.authorizedRecipients.length !== evidence.recipients.length) throw new Error(ADMISSION_TEXTS.roomOmitted);
  await recordSigners(engine, roomId, decision.authorizedRecipients, bundle.checkpoint.payload.timestamp, provenRoles(evidence.stateProofs, denId));
  return {
    recipients: evidence.recipients as unknown as AdmissionRecipient[],
    authorizedRecipients: decision.authorizedRecipients,
    checkpoint: bundle.checkpoint.payload,
  };
}

interface PinnedDirectBinding {
  conversationId: string;
  participantAccountIds: string[];
}

async function loadDirectBinding(engine: EngineSession, conversationId: string): Promise<PinnedDirectBinding | undefined> {
  const stored = await engine.vault.secureGet(directBindingStorageKey(conversationId));
  if (stored === undefined) return undefined;
  try {
    return JSON.parse(stored) as PinnedDirectBinding;
  } catch {
    return undefined;
  }
}

/** Verifies the conversation's admission; the devices it proves are recorded as its message signers. */
export async function loadVerifiedDirectAdmission(
  session: EngineSession | null | undefined,
  conversationId: string,
  refreshed?: CheckpointBundle,
): Promise<VerifiedDirectAdmission> {
  const engine = requireSession(session);
  return trackProof(engine, conversationId, verifyDirectAdmissionNow(engine, conversationId, refreshed));
}

async function verifyDirectAdmissionNow(
  engine: EngineSession,
  conversationId: string,
  refreshed?: CheckpointBundle,
): Promise<VerifiedDirectAdmission> {
  const binding = await loadDirectBinding(engine, conversationId);
  if (!binding) throw new Error(ADMISSION_TEXTS.noDirectBinding);
  const ids = Array.isArray(binding.participantAccountIds) ? [...binding.participantAccountIds].sort() : [];
  if (
    binding.conversationId !== conversationId ||
    ids.length !== 2 ||
    ids[0] === ids[1] ||
    !ids.includes(engine.account.id) ||
    !ids.every((id) => typeof id === "string")
  ) {
    throw new Error(ADMISSION_TEXTS.directBindingMismatch);
  }

  const { evidence, bundle, proven, expectedCheckpointHash } = await fetchBoundEvidence(
    engine,
    (treeSize) => apiClient.directAdmissionEvidence(engine.token, conversationId, treeSize, engineRequestOptions(engine)),
    (fetched) => {
      if (fetched.conversationId !== conversationId) throw new Error(ADMISSION_TEXTS.directSubstituted);
    },
    ADMISSION_TEXTS.directUnbound,
    refreshed,
  );
  const decision = await verifyDirectAdmission({
    conversationId,
    expectedAccountIds: ids,
    ...proven,
    recipients: evidence.recipients,
    expectedCheckpointHash,
    now: new Date().toISOString(),
  });
  if (decision.authorizedRecipients.length !== evidence.recipients.length) throw new Error(ADMISSION_TEXTS.directOmitted);
  await recordSigners(engine, conversationId, decision.authorizedRecipients, bundle.checkpoint.payload.timestamp);
  return {
    recipients: evidence.recipients as unknown as DirectAdmissionRecipient[],
    authorizedRecipients: decision.authorizedRecipients,
    checkpoint: bundle.checkpoint.payload,
  };
}

/**
 * Keeps what an admission proved about who may write. A failed vault write does not fail
 * the admission: the devices stay unproven here until a later admission records them.
 */
async function recordSigners(
  engine: EngineSession,
  scopeId: string,
  authorized: readonly VerifiedAdmissionRecipient[],
  checkedAt: string,
  roles?: ReturnType<typeof provenRoles>,
): Promise<void> {
  await recordAdmission(engine, scopeId, authorized, checkedAt, roles).catch(() => undefined);
}

interface Delivery {
  record: AdmissionRecipient;
  /** The key the decision proved for this device; the envelope is sealed to it. */
  encryptionPublicKey: string;
}

function isThisDevice(engine: EngineSession, device: { deviceId: string; encryptionPublicKey: string; signingPublicKey: string }): boolean {
  return (
    device.deviceId === engine.deviceId &&
    device.encryptionPublicKey === engine.deviceKeys.encryptionPublicKey &&
    device.signingPublicKey === engine.deviceKeys.signingPublicKey
  );
}

/**
 * Decides, in the service's order, which recipients without an envelope get one now: this
 * device always; others by the directory, recording unseen devices an automatic policy
 * accepts. The held-back ones replace this resource's pending approvals.
 */
async function decideDeliveries(
  engine: EngineSession,
  scope: PendingKeyApproval["scope"],
  resourceId: string,
  recipients: readonly AdmissionRecipient[],
  authorized: readonly VerifiedAdmissionRecipient[],
): Promise<{ deliveries: Delivery[]; heldBack: number }> {
  const accountId = engine.account.id;
  const directory = await loadTrustedDevices(accountId, engine.vault);
  const deliveries: Delivery[] = [];
  const held: AdmissionRecipient[] = [];
  for (const [index, record] of recipients.entries()) {
    if (record.hasEnvelope) continue;
    const encryptionPublicKey = authorized[index]!.encryptionPublicKey;
    if (isThisDevice(engine, record)) {
      deliveries.push({ record, encryptionPublicKey });
      continue;
    }
    const decision = keyDeliveryDecision(record, directory, record.approvalPolicy);
    if (decision === "review") {
      held.push(record);
      continue;
    }
    if (decision === "trust-and-deliver") {
      await trustDevice(accountId, record, engine.vault);
      directory.push({ ...record, approvedAt: new Date().toISOString() });
    }
    deliveries.push({ record, encryptionPublicKey });
  }

  const pending = await Promise.all(
    held.map(
      async (record): Promise<PendingKeyApproval> => ({
        ...record,
        scope,
        resourceId,
        status: deviceTrustStatus(record, directory) as PendingKeyApproval["status"],
        fingerprint: await deviceFingerprint(record),
      }),
    ),
  );
  engine.update((state) => {
    const pendingKeyApprovals = replacePendingApprovals(state.pendingKeyApprovals, scope, resourceId, pending);
    // A pass holding back what the last one held back changes nothing on screen.
    return JSON.stringify(pendingKeyApprovals) === JSON.stringify(state.pendingKeyApprovals) ? {} : { pendingKeyApprovals };
  });
  return { deliveries, heldBack: held.length };
}

type EnvelopeUpload = (body: KeyEnvelopeUpload) => Promise<void>;

/**
 * Seals the key for every delivered device and uploads the envelopes together. When one
 * upload failed, fails with the first failure once all have ended.
 */
async function deliverAll(
  engine: EngineSession,
  deliveries: readonly Delivery[],
  scope: { id: string; keyVersion: number },
  key: Uint8Array<ArrayBuffer>,
  upload: EnvelopeUpload,
): Promise<void> {
  const ownKey = engine.deviceKeys.encryptionPrivateKey;
  const results = await Promise.allSettled(
    deliveries.map(async ({ record, encryptionPublicKey }) => {
      const sealed = await sealKeyEnvelope(scope.id, key, ownKey, encryptionPublicKey, scope.keyVersion);
      await upload({ recipientDeviceId: record.deviceId, ...sealed });
    }),
  );
  const failed = results.find((result): result is PromiseRejectedResult => result.status === "rejected");
  if (failed) throw failed.reason;
}

export async function shareRoomKey(
  session: EngineSession | null | undefined,
  denId: string,
  roomId: string,
  roomKey: Uint8Array<ArrayBuffer>,
  keyVersion: number,
  refreshed?: CheckpointBundle,
): Promise<void> {
  if (!session?.deviceKeys) return;
  requireNoSplitView(session);
  forgetShared(session, roomId);
  const admission = await loadVerifiedRoomAdmission(session, denId, roomId, keyVersion, refreshed);
  await deliverRoomKey(session, admission, roomId, roomKey, keyVersion);
}

/** Shares the key by an admission verified within the same open. */
export async function deliverRoomKey(
  session: EngineSession,
  admission: VerifiedRoomAdmission,
  roomId: string,
  roomKey: Uint8Array<ArrayBuffer>,
  keyVersion: number,
): Promise<void> {
  requireNoSplitView(session);
  forgetShared(session, roomId);
  const { deliveries, heldBack } = await decideDeliveries(session, "room", roomId, admission.recipients, admission.authorizedRecipients);
  const options = engineRequestOptions(session);
  await deliverAll(session, deliveries, { id: roomId, keyVersion }, roomKey, (body) =>
    apiClient.putKeyEnvelope(session.token, roomId, body, options),
  );
  if (heldBack === 0) rememberShared(session, roomId, keyVersion, admission.checkpoint);
}

/**
 * What the open room's poll and a socket refresh do to keep its key shared with every
 * admitted device. The pin is refreshed every time. The evidence is fetched and verified
 * again only when the log may hold something new: every change that could give a device a
 * claim to the key (a member, a device, a policy, a revocation) is a log entry, so while the
 * latest checkpoint is the one the last completed pass of this room shared by, at the same
 * key version, there is nothing new to share. Any growth of the log, another key version, a
 * pass that failed, or one that held a device back for the user's review, and the whole road
 * runs again (sends and opens always run it).
 */
export async function keepRoomKeyShared(
  session: EngineSession | null | undefined,
  denId: string,
  roomId: string,
  roomKey: Uint8Array<ArrayBuffer>,
  keyVersion: number,
): Promise<void> {
  if (!session?.deviceKeys) return;
  requireNoSplitView(session);
  const bundle = await refreshTransparency(session);
  if (sharedBy(session, roomId, keyVersion, bundle)) return;
  await shareRoomKey(session, denId, roomId, roomKey, keyVersion, bundle);
}

function rememberShared(engine: EngineSession, scopeId: string, keyVersion: number, checkpoint: Checkpoint): void {
  engine.memory.shared.set(scopeId, { treeSize: checkpoint.treeSize, rootHash: checkpoint.rootHash, keyVersion });
}

function forgetShared(engine: EngineSession, scopeId: string): void {
  engine.memory.shared.delete(scopeId);
}

/** Whether the last completed pass of the scope shared by this very checkpoint, at this key version. */
function sharedBy(engine: EngineSession, scopeId: string, keyVersion: number, bundle: CheckpointBundle): boolean {
  const shared = engine.memory.shared.get(scopeId);
  const latest = bundle.checkpoint.payload;
  return shared !== undefined && shared.keyVersion === keyVersion && shared.treeSize === latest.treeSize && shared.rootHash === latest.rootHash;
}

/**
 * The admission an open fetched, reused for its sharing, with the envelope the open
 * itself uploaded for this device counted, so sharing does not seal it twice.
 */
function withOwnEnvelope<A extends { recipients: { deviceId: string; hasEnvelope: boolean }[] }>(
  engine: EngineSession,
  admission: A,
): A {
  return {
    ...admission,
    recipients: admission.recipients.map((r) => (r.deviceId === engine.deviceId ? { ...r, hasEnvelope: true } : r)),
  };
}

/** A direct recipient as a device record, named "username#discriminator". */
function directRecord(recipient: DirectAdmissionRecipient): AdmissionRecipient {
  return {
    accountId: recipient.accountId,
    deviceId: recipient.deviceId,
    displayName: `${recipient.username}#${recipient.discriminator}`,
    encryptionPublicKey: recipient.encryptionPublicKey,
    signingPublicKey: recipient.signingPublicKey,
    hasEnvelope: recipient.hasEnvelope,
    approvalPolicy: recipient.approvalPolicy,
  };
}

export async function shareDirectKey(
  session: EngineSession | null | undefined,
  conversationId: string,
  key: Uint8Array<ArrayBuffer>,
  refreshed?: CheckpointBundle,
): Promise<void> {
  if (!session?.deviceKeys) return;
  requireNoSplitView(session);
  forgetShared(session, conversationId);
  await deliverDirectKey(session, await loadVerifiedDirectAdmission(session, conversationId, refreshed), conversationId, key);
}

/** The direct conversation's counterpart of `keepRoomKeyShared`, for its poll. */
export async function keepDirectKeyShared(
  session: EngineSession | null | undefined,
  conversationId: string,
  key: Uint8Array<ArrayBuffer>,
): Promise<void> {
  if (!session?.deviceKeys) return;
  requireNoSplitView(session);
  const bundle = await refreshTransparency(session);
  if (sharedBy(session, conversationId, 1, bundle)) return;
  await shareDirectKey(session, conversationId, key, bundle);
}

/** Shares the conversation key by an admission verified within the same open. */
export async function deliverDirectKey(
  session: EngineSession,
  admission: VerifiedDirectAdmission,
  conversationId: string,
  key: Uint8Array<ArrayBuffer>,
): Promise<void> {
  requireNoSplitView(session);
  forgetShared(session, conversationId);
  const records = admission.recipients.map(directRecord);
  const { deliveries, heldBack } = await decideDeliveries(session, "direct", conversationId, records, admission.authorizedRecipients);
  const options = engineRequestOptions(session);
  await deliverAll(session, deliveries, { id: conversationId, keyVersion: 1 }, key, (body) =>
    apiClient.putDirectKeyEnvelope(session.token, conversationId, body, options),
  );
  if (heldBack === 0) rememberShared(session, conversationId, 1, admission.checkpoint);
}

function isNotFound(error: unknown): boolean {
  return error instanceof ApiError && error.status === 404;
}

/** A fetched envelope or, on 404, undefined; other failures pass. */
async function envelopeOrNone<T>(fetching: Promise<T>): Promise<T | undefined> {
  try {
    return await fetching;
  } catch (error) {
    if (isNotFound(error)) return undefined;
    throw error;
  }
}

/** Creates the first key as the key owner: stored, sealed to this device and uploaded. */
async function createFirstKey(
  engine: EngineSession,
  scope: { id: string; keyVersion: number },
  upload: EnvelopeUpload,
): Promise<Uint8Array<ArrayBuffer>> {
  requireNoSplitView(engine);
  const keys = engine.deviceKeys;
  const key = generateRoomKey();
  await storeRoomKey(scope.id, key, keys.vaultKey, scope.keyVersion, engine.vault);
  const sealed = await sealKeyEnvelope(scope.id, key, keys.encryptionPrivateKey, keys.encryptionPublicKey, scope.keyVersion);
  await upload({ recipientDeviceId: engine.deviceId, ...sealed });
  return key;
}

interface ObtainedRoomKey {
  key?: Uint8Array<ArrayBuffer>;
  /** The admission verified on the way, when the key was not in the vault. */
  admission?: VerifiedRoomAdmission;
}

/** Finds or obtains the key of the room's current version. Answers no key when there is none yet. */
export async function obtainRoomKey(engine: EngineSession, room: Room): Promise<ObtainedRoomKey> {
  const keys = engine.deviceKeys;
  await requireRoomScope(engine, room.id, room.keyVersion);
  const stored = await loadRoomKey(room.id, keys.vaultKey, room.keyVersion, engine.vault);
  if (stored) return { key: stored };

  const admission = await loadVerifiedRoomAdmission(engine, room.denId, room.id, room.keyVersion);
  const options = engineRequestOptions(engine);
  const envelope = await envelopeOrNone(apiClient.keyEnvelope(engine.token, room.id, options));
  if (envelope) {
    const sender = checkKeyEnvelope(
      { resourceKind: "room", resourceId: room.id, recipientDeviceId: engine.deviceId, keyVersion: room.keyVersion },
      envelope,
      admission.authorizedRecipients,
    );
    const key = await openKeyEnvelope(room.id, envelope, keys.encryptionPrivateKey, sender, room.keyVersion);
    await storeRoomKey(room.id, key, keys.vaultKey, room.keyVersion, engine.vault);
    return { key, admission };
  }

  const recovery = await envelopeOrNone(apiClient.roomRecoveryEnvelope(engine.token, room.id, options));
  if (recovery) {
    if (engine.openRoomIdRef.current === room.id) engine.update({ roomRecoveryRequest: { room, envelope: recovery } });
    return {};
  }

  if (admission.recipients.some((r) => r.hasEnvelope) || room.rekeyOwnerAccountId !== engine.account.id) return {};
  const key = await createFirstKey(engine, { id: room.id, keyVersion: room.keyVersion }, (body) =>
    apiClient.putKeyEnvelope(engine.token, room.id, body, options),
  );
  const secret = await engine.vault.secureGet(DEN_RECOVERY_SECRET_PREFIX + room.denId);
  if (secret !== undefined) {
    const sealed = await sealDenRecoveryEnvelope(room.denId, room.id, room.keyVersion, secret, key);
    await apiClient.putRoomRecoveryEnvelope(engine.token, room.id, { keyVersion: room.keyVersion, ...sealed }, options);
  }
  return { key, admission: withOwnEnvelope(engine, admission) };
}

export async function obtainDirectKey(
  engine: EngineSession,
  conversation: DirectConversation,
  admission: VerifiedDirectAdmission,
): Promise<{ key?: Uint8Array<ArrayBuffer>; admission: VerifiedDirectAdmission }> {
  const keys = engine.deviceKeys;
  const stored = await loadRoomKey(conversation.id, keys.vaultKey, 1, engine.vault);
  if (stored) return { key: stored, admission };

  const options = engineRequestOptions(engine);
  const envelope = await envelopeOrNone(apiClient.directKeyEnvelope(engine.token, conversation.id, options));
  if (envelope) {
    const sender = checkKeyEnvelope(
      { resourceKind: "direct", resourceId: conversation.id, recipientDeviceId: engine.deviceId },
      envelope,
      admission.authorizedRecipients,
    );
    const key = await openKeyEnvelope(conversation.id, envelope, keys.encryptionPrivateKey, sender, 1);
    await storeRoomKey(conversation.id, key, keys.vaultKey, 1, engine.vault);
    return { key, admission };
  }
  if (admission.recipients.some((r) => r.hasEnvelope) || conversation.keyOwnerAccountId !== engine.account.id) return { admission };
  const key = await createFirstKey(engine, { id: conversation.id, keyVersion: 1 }, (body) =>
    apiClient.putDirectKeyEnvelope(engine.token, conversation.id, body, options),
  );
  return { key, admission: withOwnEnvelope(engine, admission) };
}
