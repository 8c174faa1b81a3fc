// The client's only signer and the builders of every signed protocol object
// it sends. The core signs and hashes the typed form of a record, in which an
// absent optional member is null; so every builder writes optional members
// explicitly, as null when empty, and the bytes we sign are the bytes the core
// checks.

import type {
  DenCreationRequest,
  JsonObject,
  RecoveryChallenge,
  RecoveryRequest,
  RegistrationProofs,
  SignedObject,
} from "./protocolTypes";
import { PROTOCOL_EPOCH } from "./protocolTypes";
import { sealDeviceVaultRecord, type DeviceKeys, type PreparedDevice } from "./deviceKeys";
import { base64UrlEncode, randomBytes, utf8Encode } from "./encoding";
import { signBytes } from "./messageCrypto";
import { canonicalBytes, objectHash } from "./securityCore";

export const PROTOCOL_OBJECT_TEXTS = {
  noIdentityKey: "This device does not have the account identity key required for registration",
  otherRecoveryDevice: "Open this recovery link on the same device that requested account recovery",
  foreignCredential: "The service offered a device credential that does not belong to this device",
} as const;

/** The one policy text the admission verifier accepts for Dens and rooms. */
export const denPolicyTemplate = [
  "permit(principal, action, resource) when {",
  "    principal.eligible == true && resource.policyHash == context.policyHash",
  "};",
].join("\n");

export const DEN_GOVERNANCE_GENESIS_LABEL = "moxary-den-governance-genesis-v1";
export const DEVICE_CAPABILITIES = ["message_signing", "device_onboarding"] as const;
export const CREDENTIAL_LIFETIME_MS = 4_320 * 60 * 60 * 1000;
export const REVOCATION_REASON_LIMIT = 160;
const NONCE_BYTES = 24;

export type AdmissionStrength =
  | "automatic"
  | "inherit_den"
  | "inherit_approved_user"
  | "member_approval"
  | "moderator_approval";
export type GovernanceAction =
  | "den_genesis"
  | "membership_grant"
  | "membership_revocation"
  | "role_grant"
  | "role_revocation";
export type RoomOverrideMode = "inherit" | "rooms_may_only_strengthen" | "rooms_may_override";
export type AuthorizationKind = "account_identity" | "existing_device" | "recovery_authority";

// Payload records. Members are listed, and written, in the core's order.

interface PayloadHeader {
  version: 1;
  protocolEpoch: number;
}

export interface AccountIdentityGenesis extends PayloadHeader {
  accountId: string;
  generation: number;
  signingPublicKey: string;
  createdAt: string;
  nonce: string;
}

export interface IdentityRecovery extends PayloadHeader {
  accountId: string;
  previousGeneration: number;
  newGeneration: number;
  newSigningPublicKey: string;
  recoveredAt: string;
  nonce: string;
}

export interface DeviceCredential extends PayloadHeader {
  accountId: string;
  identityGeneration: number;
  deviceId: string;
  encryptionPublicKey: string;
  signingPublicKey: string;
  issuedAt: string;
  expiresAt: string;
  capabilities: string[];
  nonce: string;
}

export interface DeviceAuthorization extends PayloadHeader {
  credentialHash: string;
  authorizerKind: AuthorizationKind;
  authorizerId: string;
  authorizerCredentialHash: string | null;
}

export interface DeviceRevocation extends PayloadHeader {
  accountId: string;
  identityGeneration: number;
  deviceId: string;
  credentialHash: string;
  revokedAt: string;
  reason: string;
  nonce: string;
}

export interface DenGovernanceEvent extends PayloadHeader {
  denId: string;
  sequence: number;
  action: GovernanceAction;
  subjectAccountId: string;
  subjectIdentityGeneration: number;
  role: string | null;
  displayName: string | null;
  priorStateHash: string;
  occurredAt: string;
  nonce: string;
}

export interface RoomSecurityBinding extends PayloadHeader {
  roomId: string;
  denId: string;
  keyVersion: number;
  governanceStateHash: string;
  priorBindingHash: string | null;
  boundAt: string;
  nonce: string;
}

export interface PolicyControls {
  identityAdmission: AdmissionStrength;
  roomIdentityAdmission: AdmissionStrength;
  deviceAdmission: AdmissionStrength;
  identityGenerationChange: AdmissionStrength;
}

export interface SecurityPolicyEnvelope extends PayloadHeader {
  scopeKind: "den" | "room";
  scopeId: string;
  parentPolicyHash: string | null;
  schemaVersion: number;
  cedarLanguageVersion: string;
  controls: PolicyControls;
  overrideMode: RoomOverrideMode;
  cedarPolicy: string;
  signerIdentity: string;
  activationTime: string;
  nonce: string;
}

export interface DirectConversationEstablishment extends PayloadHeader {
  conversationId: string;
  participantAccountIds: string[];
  participantIdentityGenerations: number[];
  establishedAt: string;
  nonce: string;
}

export interface DirectConversationAcceptance extends PayloadHeader {
  conversationId: string;
  establishmentHash: string;
  participantAccountIds: string[];
  participantIdentityGenerations: number[];
  acceptedAt: string;
  nonce: string;
}

/** A payload as it is signed: any record above, or one received from the service. */
type Payload = object;

function header(): PayloadHeader {
  return { version: 1, protocolEpoch: PROTOCOL_EPOCH };
}

/** UTC with milliseconds and "Z", the one time form the client writes. */
function timeText(at: Date): string {
  return at.toISOString();
}

export function randomNonce(byteCount = NONCE_BYTES): string {
  return base64UrlEncode(randomBytes(byteCount));
}

/**
 * ECDSA P-256/SHA-256 over the core's canonical bytes of the payload; raw r‖s,
 * base64url. A payload the core refuses fails with its bare code and nothing
 * is signed.
 */
export async function signObject(privateKey: CryptoKey, payload: Payload): Promise<string> {
  return signBytes(privateKey, await canonicalBytes(payload));
}

async function signed<P extends Payload>(privateKey: CryptoKey, signerId: string, payload: P): Promise<SignedObject<P & JsonObject>> {
  return { payload: payload as P & JsonObject, signerId, signature: await signObject(privateKey, payload) };
}

/**
 * The label, ":", and the SHA-256 of label, U+0000 and the key. The zero
 * character keeps ("ab", "c") and ("a", "bc") apart.
 */
export async function deriveIdempotencyKey(publicKey: string, label: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", utf8Encode(`${label}\u0000${publicKey}`));
  return `${label}:${base64UrlEncode(new Uint8Array(digest))}`;
}

function requireIdentity(keys: DeviceKeys): { privateKey: CryptoKey; publicKey: string } {
  if (!keys.identitySigningPrivateKey || keys.identitySigningPublicKey === undefined) {
    throw new Error(PROTOCOL_OBJECT_TEXTS.noIdentityKey);
  }
  return { privateKey: keys.identitySigningPrivateKey, publicKey: keys.identitySigningPublicKey };
}

function deviceCredential(
  keys: Pick<DeviceKeys, "encryptionPublicKey" | "signingPublicKey">,
  accountId: string,
  identityGeneration: number,
  deviceId: string,
  now: Date,
): DeviceCredential {
  return {
    ...header(),
    accountId,
    identityGeneration,
    deviceId,
    encryptionPublicKey: keys.encryptionPublicKey,
    signingPublicKey: keys.signingPublicKey,
    issuedAt: timeText(now),
    expiresAt: timeText(new Date(now.getTime() + CREDENTIAL_LIFETIME_MS)),
    capabilities: [...DEVICE_CAPABILITIES],
    nonce: randomNonce(),
  };
}

function deviceAuthorization(
  credentialHash: string,
  authorizerKind: AuthorizationKind,
  authorizerId: string,
  authorizerCredentialHash: string | null,
): DeviceAuthorization {
  return { ...header(), credentialHash, authorizerKind, authorizerId, authorizerCredentialHash };
}

function identityGenesis(accountId: string, generation: number, signingPublicKey: string, now: Date): AccountIdentityGenesis {
  return { ...header(), accountId, generation, signingPublicKey, createdAt: timeText(now), nonce: randomNonce() };
}

// --- Dens, governance and policy ---------------------------------------------

export async function buildDenGenesis(
  keys: DeviceKeys,
  accountId: string,
  signerId: string,
  identityGeneration: number,
  name: string,
  displayName: string,
): Promise<DenCreationRequest> {
  const denId = crypto.randomUUID();
  const roomId = crypto.randomUUID();
  const now = timeText(new Date());
  const genesis: DenGovernanceEvent = {
    ...header(),
    denId,
    sequence: 1,
    action: "den_genesis",
    subjectAccountId: accountId,
    subjectIdentityGeneration: identityGeneration,
    role: "owner",
    displayName,
    priorStateHash: DEN_GOVERNANCE_GENESIS_LABEL,
    occurredAt: now,
    nonce: randomNonce(),
  };
  const policy: SecurityPolicyEnvelope = {
    ...header(),
    scopeKind: "den",
    scopeId: denId,
    parentPolicyHash: null,
    schemaVersion: 1,
    cedarLanguageVersion: "4.12",
    controls: {
      identityAdmission: "moderator_approval",
      roomIdentityAdmission: "inherit_den",
      deviceAdmission: "inherit_approved_user",
      identityGenerationChange: "moderator_approval",
    },
    overrideMode: "rooms_may_only_strengthen",
    cedarPolicy: denPolicyTemplate,
    signerIdentity: accountId,
    activationTime: now,
    nonce: randomNonce(),
  };
  const binding: RoomSecurityBinding = {
    ...header(),
    roomId,
    denId,
    keyVersion: 1,
    governanceStateHash: await objectHash(genesis),
    priorBindingHash: null,
    boundAt: now,
    nonce: randomNonce(),
  };
  const [genesisObject, policyObject, bindingObject] = await Promise.all([
    signed(keys.signingPrivateKey, signerId, genesis),
    signed(keys.signingPrivateKey, signerId, policy),
    signed(keys.signingPrivateKey, signerId, binding),
  ]);
  return {
    name,
    displayName,
    denId,
    roomId,
    genesis: genesisObject,
    policy: policyObject,
    roomBinding: bindingObject,
    idempotencyKey: `den-genesis:${denId}`,
  };
}

export interface GovernanceHead {
  sequence: number;
  eventHash: string;
}

export interface GovernanceSubject {
  accountId: string;
  identityGeneration: number;
  displayName?: string | null;
}

export async function buildGovernanceEvent(
  keys: DeviceKeys,
  signerId: string,
  denId: string,
  head: GovernanceHead,
  subject: GovernanceSubject,
  action: GovernanceAction,
  role: string | null,
): Promise<{ event: SignedObject; idempotencyKey: string }> {
  const event: DenGovernanceEvent = {
    ...header(),
    denId,
    sequence: head.sequence + 1,
    action,
    subjectAccountId: subject.accountId,
    subjectIdentityGeneration: subject.identityGeneration,
    role: role ?? null,
    // Only a membership grant names the member.
    displayName: action === "membership_grant" ? (subject.displayName ?? null) : null,
    priorStateHash: head.eventHash,
    occurredAt: timeText(new Date()),
    nonce: randomNonce(),
  };
  return {
    event: await signed(keys.signingPrivateKey, signerId, event),
    idempotencyKey: `governance:${await objectHash(event)}`,
  };
}

/**
 * The payload with its optional parent written in place, as null when a copy
 * read back left it out: the core signs and hashes the member as null, so a
 * copy without it would carry a signature the core cannot verify.
 */
function withParentPolicyHash(payload: JsonObject): JsonObject {
  const parentPolicyHash = payload.parentPolicyHash ?? null;
  const copy: JsonObject = {};
  for (const [key, value] of Object.entries(payload)) {
    if (key === "parentPolicyHash") continue;
    copy[key] = value;
    if (key === "scopeId") copy.parentPolicyHash = parentPolicyHash;
  }
  if (!("parentPolicyHash" in copy)) copy.parentPolicyHash = parentPolicyHash;
  return copy;
}

/** A copy of the active policy with new controls, override mode, signer, time and nonce. */
export async function buildPolicyChange(
  keys: DeviceKeys,
  signerId: string,
  signerIdentity: string,
  activePayload: JsonObject,
  controls: PolicyControls,
  overrideMode: RoomOverrideMode,
): Promise<{ policy: SignedObject; idempotencyKey: string }> {
  const policy: JsonObject = {
    ...withParentPolicyHash(activePayload),
    controls: { ...controls },
    overrideMode,
    signerIdentity,
    activationTime: timeText(new Date()),
    nonce: randomNonce(),
  };
  return {
    policy: await signed(keys.signingPrivateKey, signerId, policy),
    idempotencyKey: `policy:${await objectHash(policy)}`,
  };
}

export async function buildRoomBinding(
  keys: DeviceKeys,
  signerId: string,
  denId: string,
  roomId: string,
  keyVersion: number,
  governanceStateHash: string,
  priorBindingHash: string | null,
): Promise<SignedObject> {
  const binding: RoomSecurityBinding = {
    ...header(),
    roomId,
    denId,
    keyVersion,
    governanceStateHash,
    priorBindingHash: priorBindingHash ?? null,
    boundAt: timeText(new Date()),
    nonce: randomNonce(),
  };
  return signed(keys.signingPrivateKey, signerId, binding);
}

export interface RoomToRebind {
  roomId: string;
  keyVersion: number;
  priorBindingHash: string | null;
}

/** Each room moves to its next key version, bound to the given governance event. */
export async function buildRebindings(
  keys: DeviceKeys,
  signerId: string,
  denId: string,
  eventPayload: JsonObject,
  rooms: readonly RoomToRebind[],
): Promise<SignedObject[]> {
  const governanceStateHash = await objectHash(eventPayload);
  return Promise.all(
    rooms.map((room) =>
      buildRoomBinding(keys, signerId, denId, room.roomId, room.keyVersion + 1, governanceStateHash, room.priorBindingHash),
    ),
  );
}

// --- Accounts and devices ----------------------------------------------------

export async function buildRegistrationProofs(
  keys: DeviceKeys,
  accountId: string,
  deviceId: string,
): Promise<RegistrationProofs> {
  const identity = requireIdentity(keys);
  const now = new Date();
  const genesis = identityGenesis(accountId, 1, identity.publicKey, now);
  const credential = deviceCredential(keys, accountId, 1, deviceId, now);
  const authorization = deviceAuthorization(await objectHash(credential), "account_identity", accountId, null);
  const [identityGenesisSignature, deviceCandidateSignature, deviceAuthorizationObject] = await Promise.all([
    signObject(identity.privateKey, genesis),
    signObject(keys.signingPrivateKey, credential),
    signed(identity.privateKey, accountId, authorization),
  ]);
  return {
    identityGenesis: genesis as unknown as JsonObject,
    identityGenesisSignature,
    deviceCredential: credential as unknown as JsonObject,
    deviceCandidateSignature,
    deviceAuthorization: deviceAuthorizationObject,
  };
}

/**
 * Signs a credential the service drew up for this device, but only after
 * checking that it names this device's own keys and that the service's hash is
 * its hash: otherwise we would vouch for someone else's keys.
 */
export async function buildDeviceCandidate(
  keys: DeviceKeys,
  credential: JsonObject,
  credentialHash: string,
): Promise<{ credential: JsonObject; candidateSignature: string; authorization?: SignedObject }> {
  if (
    credential.encryptionPublicKey !== keys.encryptionPublicKey ||
    credential.signingPublicKey !== keys.signingPublicKey ||
    (await objectHash(credential)) !== credentialHash
  ) {
    throw new Error(PROTOCOL_OBJECT_TEXTS.foreignCredential);
  }
  const candidateSignature = await signObject(keys.signingPrivateKey, credential);
  if (!keys.identitySigningPrivateKey) return { credential, candidateSignature };
  const accountId = String(credential.accountId);
  const authorization = await signed(
    keys.identitySigningPrivateKey,
    accountId,
    deviceAuthorization(credentialHash, "recovery_authority", accountId, null),
  );
  return { credential, candidateSignature, authorization };
}

/** Build only after the user has confirmed that both devices show the same comparison code. */
export function buildDeviceApproval(
  keys: DeviceKeys,
  ownDeviceId: string,
  ownCredentialHash: string,
  pendingCredentialHash: string,
): Promise<SignedObject> {
  return signed(
    keys.signingPrivateKey,
    ownDeviceId,
    deviceAuthorization(pendingCredentialHash, "existing_device", ownDeviceId, ownCredentialHash),
  );
}

/**
 * At most 160 UTF-16 code units. A cut that would leave half of a surrogate
 * pair drops that half too: a lone surrogate is not valid UTF-8, and the core
 * would refuse the whole revocation.
 */
export function cutRevocationReason(reason: string): string {
  let cut = reason.slice(0, REVOCATION_REASON_LIMIT);
  const last = cut.charCodeAt(cut.length - 1);
  if (cut.length === REVOCATION_REASON_LIMIT && last >= 0xd800 && last <= 0xdbff) cut = cut.slice(0, -1);
  return cut;
}

export async function buildDeviceRevocation(
  keys: DeviceKeys,
  accountId: string,
  deviceId: string,
  identityGeneration: number,
  credentialHash: string,
  reason: string,
): Promise<{ revocation: JsonObject; signature: string }> {
  const revocation: DeviceRevocation = {
    ...header(),
    accountId,
    identityGeneration,
    deviceId,
    credentialHash,
    revokedAt: timeText(new Date()),
    reason: cutRevocationReason(reason),
    nonce: randomNonce(),
  };
  return {
    revocation: revocation as unknown as JsonObject,
    signature: await signObject(keys.signingPrivateKey, revocation),
  };
}

// --- Direct conversations ----------------------------------------------------

export interface DirectParticipant {
  accountId: string;
  identityGeneration: number;
}

export function buildDirectEstablishment(
  keys: DeviceKeys,
  signerId: string,
  conversationId: string,
  participants: readonly DirectParticipant[],
): Promise<SignedObject> {
  // Code-unit order, the same on every device whatever its language.
  const ordered = [...participants].sort((a, b) => (a.accountId < b.accountId ? -1 : a.accountId > b.accountId ? 1 : 0));
  const establishment: DirectConversationEstablishment = {
    ...header(),
    conversationId,
    participantAccountIds: ordered.map((p) => p.accountId),
    participantIdentityGenerations: ordered.map((p) => p.identityGeneration),
    establishedAt: timeText(new Date()),
    nonce: randomNonce(),
  };
  return signed(keys.signingPrivateKey, signerId, establishment);
}

export async function buildDirectAcceptance(
  keys: DeviceKeys,
  signerId: string,
  establishment: SignedObject,
): Promise<SignedObject> {
  const payload = establishment.payload;
  const acceptance: DirectConversationAcceptance = {
    ...header(),
    conversationId: payload.conversationId as string,
    establishmentHash: await objectHash(payload),
    participantAccountIds: payload.participantAccountIds as string[],
    participantIdentityGenerations: payload.participantIdentityGenerations as number[],
    acceptedAt: timeText(new Date()),
    nonce: randomNonce(),
  };
  return signed(keys.signingPrivateKey, signerId, acceptance);
}

// --- Assisted recovery -------------------------------------------------------

/**
 * A new identity generation for this device's account, signed by a freshly
 * drawn identity key. Nothing is stored: the flow persists the prepared device
 * once the service has completed the recovery.
 */
export async function prepareAssistedRecovery(
  prepared: PreparedDevice,
  password: string,
  challenge: RecoveryChallenge,
): Promise<{ prepared: PreparedDevice; recoveryRequest: RecoveryRequest }> {
  const { keys } = prepared;
  if (
    keys.encryptionPublicKey !== challenge.encryptionPublicKey ||
    keys.signingPublicKey !== challenge.signingPublicKey
  ) {
    throw new Error(PROTOCOL_OBJECT_TEXTS.otherRecoveryDevice);
  }
  const identity = await crypto.subtle.generateKey({ name: "ECDSA", namedCurve: "P-256" }, true, ["sign", "verify"]);
  const identityPublicKey = base64UrlEncode(new Uint8Array(await crypto.subtle.exportKey("raw", identity.publicKey)));
  const { accountId, previousGeneration } = challenge;
  const newGeneration = previousGeneration + 1;
  const now = new Date();

  const recovery: IdentityRecovery = {
    ...header(),
    accountId,
    previousGeneration,
    newGeneration,
    newSigningPublicKey: identityPublicKey,
    recoveredAt: timeText(now),
    nonce: randomNonce(),
  };
  const newGenesis = identityGenesis(accountId, newGeneration, identityPublicKey, now);
  const credential = deviceCredential(keys, accountId, newGeneration, challenge.deviceId, now);
  const authorization = deviceAuthorization(await objectHash(credential), "account_identity", accountId, null);
  const [signature, newGenesisSignature, newDeviceCandidateSignature, newDeviceAuthorization, idempotencyKey] =
    await Promise.all([
      signObject(identity.privateKey, recovery),
      signObject(identity.privateKey, newGenesis),
      signObject(keys.signingPrivateKey, credential),
      signed(identity.privateKey, accountId, authorization),
      deriveIdempotencyKey(identityPublicKey, "assisted-recovery"),
    ]);

  const renewed: DeviceKeys = {
    ...keys,
    identitySigningPrivateKey: identity.privateKey,
    identitySigningPublicKey: identityPublicKey,
    identityGeneration: newGeneration,
  };
  return {
    prepared: { ...prepared, keys: renewed, record: await sealDeviceVaultRecord(password, renewed), isNew: true },
    recoveryRequest: {
      recovery: recovery as unknown as JsonObject,
      signature,
      newGenesis: newGenesis as unknown as JsonObject,
      newGenesisSignature,
      newDeviceCredential: credential as unknown as JsonObject,
      newDeviceCandidateSignature,
      newDeviceAuthorization,
      idempotencyKey,
    },
  };
}
