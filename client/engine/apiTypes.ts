// The records the client sends to and reads from the service. Answers name only
// the members the client reads; the service may send more. Signed members are
// built by the client's signer and travel as opaque JSON records here.

import type {
  DenCreationRequest,
  JsonObject,
  RecoveryChallenge,
  RecoveryRequest,
  RegistrationProofs,
  SignedObject,
} from "../security/protocolTypes";

export type { DenCreationRequest, JsonObject, RecoveryChallenge, RecoveryRequest, RegistrationProofs, SignedObject };

// --- Accounts, sign-in and devices -------------------------------------------

export interface Account {
  id: string;
  username: string;
  handle: string;
  discriminator: string;
}

export interface Session {
  token: string;
  email: string;
  deviceId: string;
  credentialHash: string;
  identityGeneration: number;
  account: Account;
  emailVerificationRequired: boolean;
  verificationDeliveryFailed: boolean;
  developmentVerificationToken?: string;
}

export interface LoginRequest {
  email: string;
  password: string;
  username?: string;
  totpCode?: string;
  deviceName: string;
  encryptionPublicKey: string;
  signingPublicKey: string;
  idempotencyKey: string;
}

export interface RegistrationRequest extends LoginRequest, RegistrationProofs {
  accountId: string;
  deviceId: string;
}

export interface LegacyIdentityClaimRequest extends LoginRequest, RegistrationProofs {
  accountId: string;
  deviceId: string;
}

export interface OnboardingChallenge {
  /** "authorized", "awaiting_authorization", or anything else: submit a candidate. */
  state: string;
  onboardingToken: string;
  credential: JsonObject;
  credentialHash: string;
}

export type LoginResult =
  | { status: "authenticated"; session: Session }
  | { status: "legacy_identity_claim_required"; challenge: { accountId: string; deviceId: string } }
  | { status?: string; challenge: OnboardingChallenge };

export interface ClientCompatibility {
  protocolEpoch: number;
  minimumClientVersion: string;
  serverVersion: string;
  compatible: boolean;
  resetRequired: boolean;
}

export interface SignupEligibility {
  allowed: boolean;
  countryCode: string;
}

export interface DeviceCandidate {
  credential: JsonObject;
  candidateSignature: string;
  authorization?: SignedObject;
  idempotencyKey: string;
}

export interface QrLogin {
  token: string;
  expiresAt: string;
}

export interface QrLoginClaimRequest {
  deviceName: string;
  encryptionPublicKey: string;
  signingPublicKey: string;
  idempotencyKey: string;
}

export interface QrLoginClaim {
  credential: JsonObject;
  credentialHash: string;
  onboardingToken: string;
  expiresAt: string;
}

export interface PendingOnboarding {
  id: string;
  deviceName: string;
  credential: JsonObject & { expiresAt: string };
  credentialHash: string;
}

export interface DeviceOnboardingAuthorization {
  authorization: SignedObject;
  idempotencyKey: string;
}

export interface AssistedRecoveryStart {
  onboardingToken: string;
  email: string;
  password: string;
  /** Sent as null when empty or absent. */
  totpCode?: string | null;
}

export interface EnrolledDevice {
  id: string;
  name: string;
  current: boolean;
  lastSeenAt: string;
  identityGeneration: number;
  credentialExpiresAt: string;
  credentialHash: string;
}

export interface DeviceCredentialRevocation {
  revocation: JsonObject;
  signature: string;
  idempotencyKey: string;
}

export interface AccountDeletion {
  /** "scheduled" or another state. */
  state: string;
  scheduledFor: string;
}

export interface TwoFactorStatus {
  twoFactorEnabled: boolean;
}

export interface TwoFactorSetup {
  otpauthUrl: string;
  secret: string;
}

// --- Notifications, presence, safety tickets and calls -----------------------

export type RoomNotificationLevel = "all" | "mentions" | "none";
export type DirectNotificationLevel = "all" | "none";
/** What a notification setting applies to: the Den and direct defaults, or one Den or room (with its id). */
export type NotificationScope = "rooms" | "directs" | "den" | "room";
/** A Den or room setting may also fall back to the setting above it. */
export type NotificationSettingLevel = RoomNotificationLevel | "inherit";
/** What `markNotificationsRead` clears: rooms, direct conversations, or everything. */
export type NotificationReadScope = "room" | "direct" | "all";

export interface UnreadCount {
  resourceKind: "room" | "direct";
  resourceId: string;
  denId?: string;
  count: number;
}

export interface NotificationOverride {
  scopeId: string;
  level: RoomNotificationLevel;
}

export interface NotificationState {
  unread: UnreadCount[];
  roomLevel: RoomNotificationLevel;
  directLevel: DirectNotificationLevel;
  denOverrides: NotificationOverride[];
  roomOverrides: NotificationOverride[];
}

export interface DisclosureRequest {
  category: "abuse_report";
  targetRefs: {
    reportedAccountId: string;
    reportedUsernameAsSeen: string;
    reportCategory: string;
    reporterDescription: string;
    conversationId: string;
  };
  selectedEvidenceMetadata: { items: JsonObject[] };
}

export interface DisclosurePreview {
  previewHash: string;
  manifestVersion: string | number;
  purposes: string[];
  concreteFields: { id: string; classification: string; purpose: string }[];
  legalHoldNotice: string;
}

export interface CallConnectInfo {
  call: { id: string };
  /** The call panel refuses to join unless this is true. */
  e2eeRequired: boolean;
  sfuUrl: string;
  sfuToken: string;
}

// --- Dens, discovery, governance and policies --------------------------------

export type DenRole = "owner" | "administrator" | "moderator" | "member";
export type JoinPolicy = "invite" | "open";

export interface Den {
  id: string;
  name: string;
  description: string;
  iconDataUrl: string | null;
  role: DenRole;
  displayName: string;
  memberCount: number;
  joinPolicy: JoinPolicy;
}

export interface DiscoveredDen {
  id: string;
  name: string;
  description: string;
  iconDataUrl: string | null;
  memberCount: number;
  joinPolicy: JoinPolicy;
  governed: boolean;
  governanceHead: string | null;
  governanceSequence: number | null;
  identityAdmission: string | null;
}

export interface DenDiscoverySettings {
  discoverable: boolean;
  joinPolicy: JoinPolicy;
}

/** The extra members of a join into a governed Den. */
export interface GovernedJoin {
  event: SignedObject;
  idempotencyKey: string;
}

export interface DenUpdate {
  name: string;
  description: string;
  iconDataUrl: string | null;
}

export interface GovernanceEntry {
  eventHash: string;
  event: SignedObject;
}

export type SecurityScopeKind = "den" | "room";

export interface ActivePolicy {
  policyHash: string;
  policy: SignedObject;
}

export interface SecurityApprovalEntry {
  approvalHash: string;
  state: string;
  approval: SignedObject;
}

export interface AdmissionRequest {
  id: string;
  denId: string;
  accountId: string;
  identityGeneration: number;
  displayName: string;
  governanceStateHash: string;
  policyHash: string;
  expiresAt: string;
}

/**
 * A request as its candidate sees it: the name of the Den it asks to join (a candidate sees
 * nothing else of it) and whether the Den's governance or policy moved on since it was made.
 */
export interface OwnAdmissionRequest extends AdmissionRequest {
  denName: string;
  stale: boolean;
}

// --- Rooms, members, groups, moderation, invites and bots --------------------

export type RoomKind = "text" | "voice" | "announcement";
export type RoomVisibility = "open" | "locked" | "hidden";

export interface Room {
  id: string;
  denId: string;
  name: string;
  topic: string;
  motd: string;
  category: string;
  kind: RoomKind;
  visibility: RoomVisibility;
  minimumRole: DenRole;
  keyVersion: number;
  allowedUserTypeIds: string[];
  position: number;
  canAccess: boolean;
  rekeyOwnerAccountId: string | null;
}

export interface RoomCreationRequest {
  name: string;
  topic?: string;
  motd?: string;
  allowedUserTypeIds: string[];
  visibility: RoomVisibility;
  minimumRole: DenRole;
  category?: string;
  roomId: string;
  securityBinding: SignedObject;
}

export interface RoomUpdate {
  topic?: string;
  motd?: string;
  category?: string;
  allowedUserTypeIds?: string[];
  visibility?: RoomVisibility;
  minimumRole?: DenRole;
  /** Present only when visibility or minimum role change. */
  securityBinding?: SignedObject;
}

export interface RoomBindingEntry {
  bindingHash: string;
  binding: unknown;
}

export interface DenMember {
  accountId: string;
  displayName: string;
  username: string;
  discriminator: string;
  role: DenRole;
  isBot: boolean;
  userTypeIds: string[];
  identityGeneration: number;
  presence: string;
}

export interface MemberUpdate {
  userTypeIds: string[];
}

export interface DenUserType {
  id: string;
  name: string;
  position: number;
  memberCount: number;
}

export interface DenUserTypeFields {
  name: string;
  position: number;
}

export interface DenBan {
  accountId: string;
  username: string;
  discriminator: string;
  reason: string;
}

export interface MemberTimeout {
  accountId: string;
  expiresAt: string;
}

export interface Invite {
  id: string;
  code: string;
  uses: number;
  maxUses: number;
  expiresAt: string;
  revokedAt: string | null;
}

export interface CreatedInvite extends Invite {
  denName: string;
}

export interface AuditEntry {
  id: string;
  createdAt: string;
  action: string;
  targetType: string;
  targetId: string;
}

export type BotCapability = "read_messages" | "send_messages";

export interface DenBot {
  id: string;
  name: string;
  capabilities: BotCapability[];
  revokedAt: string | null;
}

export interface BotCreationRequest {
  name: string;
  encryptionPublicKey: string;
  signingPublicKey: string;
  capabilities: BotCapability[];
}

// --- Keys, messages and direct conversations ---------------------------------

export interface KeyEnvelopeUpload {
  recipientDeviceId: string;
  nonce: string;
  ciphertext: string;
}

export interface KeyEnvelope extends KeyEnvelopeUpload {
  roomId?: string;
  conversationId?: string;
  keyVersion?: number;
  senderDeviceId: string;
  senderEncryptionPublicKey: string;
}

export interface RoomRecoveryEnvelope {
  keyVersion: number;
  salt: string;
  nonce: string;
  ciphertext: string;
}

export interface DirectMessageUpload {
  clientEventId: string;
  createdAt: string;
  nonce: string;
  ciphertext: string;
  signature: string;
}

export interface RoomMessageUpload extends DirectMessageUpload {
  keyVersion: number;
}

/** Lists come oldest first, newest last. */
export interface EncryptedMessage {
  id: string;
  senderAccountId: string;
  senderDisplayName?: string;
  senderHandle: string;
  keyVersion?: number;
  conversationId?: string;
  createdAt: string;
  receivedAt: string;
  nonce: string;
  ciphertext: string;
}

export interface AdmissionCheckpoint {
  bundle: JsonObject;
  consistencyProof: unknown;
}

export interface RoomAdmissionEvidence {
  roomId: string;
  denId: string;
  checkpoint: JsonObject;
  generatedAt: string;
  consistencyProof: unknown;
  logEntries: unknown[];
  stateProofs: unknown[];
  policy: JsonObject;
  recipients: JsonObject[];
  approvalCheckpoints: AdmissionCheckpoint[];
}

export interface DirectAdmissionEvidence {
  conversationId: string;
  checkpoint: JsonObject;
  generatedAt: string;
  consistencyProof: unknown;
  logEntries: unknown[];
  stateProofs: unknown[];
  recipients: JsonObject[];
}

export interface DirectConversation {
  id: string;
  peerAccountId: string;
  peerUsername: string;
  peerDiscriminator: string;
  status: "pending" | "accepted" | "declined";
  requestDirection: "incoming" | "outgoing";
  blocked: boolean;
  blockedByMe: boolean;
  keyOwnerAccountId: string | null;
}

export interface DirectSecurityBinding {
  establishment: SignedObject;
}
