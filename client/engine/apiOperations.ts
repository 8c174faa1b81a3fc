// The type of every service operation: what `apiClient` offers, and what the endpoint table and
// the answer readers are keyed by. Types only, so those three modules read it without a circle.

import type { ApiRequestInit } from "./api";
import type * as T from "./apiTypes";

export type RequestOptions = Pick<ApiRequestInit, "signal" | "timeoutMs">;

type Op<A extends unknown[], R> = (...args: [...A, options?: RequestOptions]) => Promise<R>;

export interface ApiClient {
  // Sign-in, registration and onboarding
  clientCompatibility: Op<[], T.ClientCompatibility>;
  signupEligibility: Op<[], T.SignupEligibility>;
  register: Op<[body: T.RegistrationRequest], T.Session>;
  /** Fails with code "two_factor_required" when the authenticator code is needed. */
  login: Op<[body: T.LoginRequest], T.LoginResult>;
  claimLegacyIdentity: Op<[body: T.LegacyIdentityClaimRequest], T.Session>;
  submitDeviceCandidate: Op<[onboardingToken: string, body: T.DeviceCandidate], void>;
  /** Fails with status 409 while the device is not yet approved. */
  completeDeviceOnboarding: Op<[onboardingToken: string], T.Session>;
  createQrLogin: Op<[token: string], T.QrLogin>;
  claimQrLogin: Op<[qrToken: string, body: T.QrLoginClaimRequest], T.QrLoginClaim>;
  pendingDeviceOnboardings: Op<[token: string], T.PendingOnboarding[]>;
  authorizeDeviceOnboarding: Op<[token: string, onboardingId: string, body: T.DeviceOnboardingAuthorization], void>;
  verifyEmail: Op<[verificationToken: string], T.Account>;
  resendVerification: Op<[token: string], { developmentVerificationToken?: string }>;
  startPasswordReset: Op<[email: string], { developmentResetToken?: string }>;
  /** Answers the address of the account it reset (a service that predates that answers nothing). */
  completePasswordReset: Op<[resetToken: string, newPassword: string], { email?: unknown } | undefined>;
  current: Op<[token: string], void>;
  resume: Op<[token: string], T.Session>;
  logout: Op<[token: string], void>;
  startAssistedRecovery: Op<[body: T.AssistedRecoveryStart], { developmentRecoveryToken?: string; readyAt: string }>;
  assistedRecoveryChallenge: Op<[recoveryToken: string], T.RecoveryChallenge>;
  completeAssistedRecovery: Op<[recoveryToken: string, recoveryRequest: T.RecoveryRequest], T.Session>;

  // Account, devices and two-factor sign-in
  devices: Op<[token: string], T.EnrolledDevice[]>;
  keyApprovalSettings: Op<[token: string], void>;
  updateKeyApprovalSettings: Op<[token: string, approvalPolicy: string], void>;
  updateDeviceKeyApprovalPolicy: Op<[token: string, deviceId: string, approvalPolicy: string], void>;
  revokeDeviceCredential: Op<[token: string, deviceId: string, body: T.DeviceCredentialRevocation], void>;
  updateAccount: Op<[token: string, username: string], T.Account>;
  accountDeletion: Op<[token: string], T.AccountDeletion>;
  /** An empty or absent authenticator code is sent as null. */
  scheduleAccountDeletion: Op<[token: string, password: string, totpCode?: string | null], T.AccountDeletion>;
  cancelAccountDeletion: Op<[token: string], T.AccountDeletion>;
  security: Op<[token: string], T.TwoFactorStatus>;
  beginTwoFactorSetup: Op<[token: string], T.TwoFactorSetup>;
  enableTwoFactor: Op<[token: string, code: string], T.TwoFactorStatus>;
  disableTwoFactor: Op<[token: string, password: string, code: string], T.TwoFactorStatus>;

  // Notifications, presence, safety tickets, calls and the socket
  notificationState: Op<[token: string], T.NotificationState>;
  updateNotificationSetting: Op<[token: string, scope: T.NotificationScope, level: T.NotificationSettingLevel, scopeId?: string | null], void>;
  markNotificationsRead: Op<[token: string, scope: T.NotificationReadScope, resourceId?: string | null], void>;
  heartbeatPresence: Op<[token: string, status: string], void>;
  previewTicket: Op<[token: string, body: T.DisclosureRequest], T.DisclosurePreview>;
  createTicket: Op<[token: string, previewHash: string], { ticketId: string }>;
  submitTicket: Op<[token: string, ticketId: string, previewHash: string], void>;
  createCall: Op<[token: string, roomId: string], T.CallConnectInfo>;
  leaveCall: Op<[token: string, callId: string], void>;
  endCall: Op<[token: string, callId: string], void>;
  websocketTicket: Op<[token: string], { ticket: string }>;
  /** No request: the socket address for a ticket. */
  websocketUrl: (ticket: string) => string;

  // Dens, discovery, governance and policies
  dens: Op<[token: string], T.Den[]>;
  /** Fails before any request unless the folded text has 3 to 64 code points. */
  discoverDens: Op<[token: string, search: string], T.DiscoveredDen[]>;
  denDiscoverySettings: Op<[token: string, denId: string], T.DenDiscoverySettings>;
  updateDenDiscovery: Op<[token: string, denId: string, discoverable: boolean, joinPolicy: T.JoinPolicy], T.DenDiscoverySettings>;
  joinDiscoverableDen: Op<[token: string, denId: string, displayName: string, governedJoin?: T.GovernedJoin], T.Den>;
  createDen: Op<[token: string, body: T.DenCreationRequest], { den: T.Den; room: T.Room }>;
  updateDen: Op<[token: string, denId: string, body: T.DenUpdate], void>;
  updateDisplayName: Op<[token: string, denId: string, displayName: string], void>;
  governanceEvents: Op<[token: string, denId: string], T.GovernanceEntry[]>;
  submitGovernanceEvent: Op<
    [token: string, denId: string, event: T.SignedObject, idempotencyKey: string, roomBindings?: T.SignedObject[]],
    void
  >;
  activeSecurityPolicy: Op<[token: string, scopeKind: T.SecurityScopeKind, scopeId: string], T.ActivePolicy>;
  putSecurityPolicy: Op<
    [
      token: string,
      scopeKind: T.SecurityScopeKind,
      scopeId: string,
      policy: T.SignedObject,
      expectedPolicyHash: string | null,
      idempotencyKey: string,
    ],
    void
  >;
  securityApprovals: Op<[token: string, scopeKind: T.SecurityScopeKind, scopeId: string], T.SecurityApprovalEntry[]>;
  submitSecurityApproval: Op<
    [token: string, scopeKind: T.SecurityScopeKind, scopeId: string, approval: T.SignedObject, idempotencyKey: string],
    void
  >;
  denAdmissionRequests: Op<[token: string, denId: string], T.AdmissionRequest[]>;
  /** Fails with status 409 when the Den admits by signed approval only. */
  joinInvite: Op<[token: string, inviteCode: string, displayName: string], T.Den>;
  requestDenAdmission: Op<[token: string, inviteCode: string, displayName: string, idempotencyKey: string], void>;
  /** This account's own pending requests, each with its Den's name and whether it went stale. */
  ownAdmissionRequests: Op<[token: string], T.OwnAdmissionRequest[]>;
  /** Ties this account's own request to the Den's current governance head and policy. */
  resubmitAdmissionRequest: Op<[token: string, requestId: string], T.OwnAdmissionRequest>;

  // Rooms, members, groups, moderation, invites and bots
  rooms: Op<[token: string, denId: string], T.Room[]>;
  createRoom: Op<[token: string, denId: string, body: T.RoomCreationRequest], void>;
  updateRoom: Op<[token: string, roomId: string, body: T.RoomUpdate], void>;
  deleteRoom: Op<[token: string, roomId: string], void>;
  roomSecurityBinding: Op<[token: string, roomId: string], T.RoomBindingEntry>;
  setRoomAccess: Op<[token: string, roomId: string, accountId: string, allowed: boolean, securityBinding: T.SignedObject], void>;
  rotateRoomKey: Op<[token: string, roomId: string, securityBinding: T.SignedObject], void>;
  members: Op<[token: string, denId: string], T.DenMember[]>;
  updateMember: Op<[token: string, denId: string, accountId: string, body: T.MemberUpdate], void>;
  listDenUserTypes: Op<[token: string, denId: string], T.DenUserType[]>;
  createDenUserType: Op<[token: string, denId: string, body: T.DenUserTypeFields], void>;
  updateDenUserType: Op<[token: string, denId: string, userTypeId: string, body: T.DenUserTypeFields], void>;
  deleteDenUserType: Op<[token: string, denId: string, userTypeId: string], void>;
  removeMember: Op<[token: string, denId: string, accountId: string, ban: boolean, reason?: string], void>;
  bans: Op<[token: string, denId: string], T.DenBan[]>;
  unban: Op<[token: string, denId: string, accountId: string], void>;
  memberTimeouts: Op<[token: string, denId: string], T.MemberTimeout[]>;
  setMemberTimeout: Op<[token: string, denId: string, accountId: string, durationMinutes: number, reason?: string], void>;
  clearMemberTimeout: Op<[token: string, denId: string, accountId: string], void>;
  /** Always asks for 25 uses and 72 hours. */
  createInvite: Op<[token: string, denId: string], T.CreatedInvite>;
  invites: Op<[token: string, denId: string], T.Invite[]>;
  revokeInvite: Op<[token: string, denId: string, inviteId: string], void>;
  audit: Op<[token: string, denId: string], T.AuditEntry[]>;
  bots: Op<[token: string, denId: string], T.DenBot[]>;
  createBot: Op<[token: string, denId: string, body: T.BotCreationRequest], { bot: T.DenBot; token: string }>;
  revokeBot: Op<[token: string, denId: string, botId: string], void>;

  // Room keys and messages
  keyRecipients: Op<[token: string, roomId: string], void>;
  roomAdmissionEvidence: Op<[token: string, roomId: string, treeSize: number], T.RoomAdmissionEvidence>;
  /** Fails with status 404 when no envelope is addressed to this device. */
  keyEnvelope: Op<[token: string, roomId: string], T.KeyEnvelope>;
  putKeyEnvelope: Op<[token: string, roomId: string, body: T.KeyEnvelopeUpload], void>;
  /** Fails with status 404 when the room has none. */
  roomRecoveryEnvelope: Op<[token: string, roomId: string], T.RoomRecoveryEnvelope>;
  putRoomRecoveryEnvelope: Op<[token: string, roomId: string, body: T.RoomRecoveryEnvelope], void>;
  /** The latest 200, oldest first. */
  messages: Op<[token: string, roomId: string], T.EncryptedMessage[]>;
  sendMessage: Op<[token: string, roomId: string, body: T.RoomMessageUpload], void>;

  // Direct conversations
  directConversations: Op<[token: string], T.DirectConversation[]>;
  createDirectConversation: Op<[token: string, accountId: string], T.DirectConversation>;
  respondDirectRequest: Op<[token: string, conversationId: string, action: string], void>;
  blockAccount: Op<[token: string, accountId: string], void>;
  unblockAccount: Op<[token: string, accountId: string], void>;
  directKeyRecipients: Op<[token: string, conversationId: string], void>;
  bindDirectConversation: Op<[token: string, conversationId: string, establishment: T.SignedObject], void>;
  directSecurityBinding: Op<[token: string, conversationId: string], T.DirectSecurityBinding>;
  acceptDirectConversationBinding: Op<[token: string, conversationId: string, acceptance: T.SignedObject], void>;
  directAdmissionEvidence: Op<[token: string, conversationId: string, treeSize: number], T.DirectAdmissionEvidence>;
  /** Fails with status 404 when no envelope is addressed to this device. */
  directKeyEnvelope: Op<[token: string, conversationId: string], T.KeyEnvelope>;
  putDirectKeyEnvelope: Op<[token: string, conversationId: string, body: T.KeyEnvelopeUpload], void>;
  /** The latest 200, oldest first. */
  directMessages: Op<[token: string, conversationId: string], T.EncryptedMessage[]>;
  sendDirectMessage: Op<[token: string, conversationId: string, body: T.DirectMessageUpload], void>;
}

/** The operations that send a request (all but `websocketUrl`). */
export type RequestOperation = Exclude<keyof ApiClient, "websocketUrl">;
