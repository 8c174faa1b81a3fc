// The service's HTTP operations as data: one row per operation, from which
// `apiClient` builds every method. A row says the method, the path template,
// whether the session token goes along, and how the call's arguments become
// the body and the query. The argument order of each method follows from the
// row: the token (when taken), the path parameters in path order, then the
// body members (or the whole body record), then any query value.

import { decimalTreeSize, type ApiRequestInit, type HttpMethod } from "./api";
import type { RequestOperation } from "./apiOperations";
import type { JsonObject } from "./apiTypes";

/** What happens to a body member the caller left out. */
export type AbsentRule =
  | { kind: "send" } // sent as given (JSON drops an undefined member)
  | { kind: "omit" } // left out when undefined or null
  | { kind: "null" } // null when undefined, null or ""
  | { kind: "default"; value: unknown };

export interface BodyMember {
  name: string;
  absent: AbsentRule;
}

export type BodyRule =
  | { kind: "text"; text: string }
  | { kind: "record"; rules: readonly BodyMember[] }
  | { kind: "members"; members: readonly BodyMember[]; constants: JsonObject; merge?: string };

export interface QueryRule {
  name: string;
  format: "discoverySearch" | "treeSize";
}

export interface Endpoint {
  method: HttpMethod;
  /** Path template; every "{name}" is a positional argument, percent-encoded. */
  path: string;
  token: boolean;
  body?: BodyRule;
  query?: QueryRule;
  /** Only where the method's argument order differs from the derived one. */
  argOrder?: readonly string[];
}

/** The argument that carries a whole body record. */
export const BODY_ARGUMENT = "body";

const send = (name: string): BodyMember => ({ name, absent: { kind: "send" } });
const optional = (name: string): BodyMember => ({ name, absent: { kind: "omit" } });
const nullWhenEmpty = (name: string): BodyMember => ({ name, absent: { kind: "null" } });
const withDefault = (name: string, value: unknown): BodyMember => ({ name, absent: { kind: "default", value } });

const asMember = (member: string | BodyMember): BodyMember => (typeof member === "string" ? send(member) : member);
const members = (...list: (string | BodyMember)[]): BodyRule => ({ kind: "members", members: list.map(asMember), constants: {} });
const record = (...rules: BodyMember[]): BodyRule => ({ kind: "record", rules });
const EMPTY: BodyRule = { kind: "text", text: "{}" };

const GET = "GET";
const POST = "POST";
const PUT = "PUT";
const PATCH = "PATCH";
const DELETE = "DELETE";

export const ENDPOINTS: Readonly<Record<RequestOperation, Endpoint>> = {
  // Sign-in, registration and onboarding
  clientCompatibility: { method: GET, path: "/api/v1/client-compatibility", token: false },
  signupEligibility: { method: GET, path: "/api/v1/signup/eligibility", token: false },
  register: { method: POST, path: "/api/v1/accounts/register", token: false, body: record() },
  login: { method: POST, path: "/api/v1/sessions", token: false, body: record() },
  claimLegacyIdentity: { method: POST, path: "/api/v1/accounts/identity/claim-legacy", token: false, body: record() },
  submitDeviceCandidate: { method: POST, path: "/api/v1/device-onboarding/{onboardingToken}/candidate", token: false, body: record() },
  completeDeviceOnboarding: { method: POST, path: "/api/v1/device-onboarding/{onboardingToken}/complete", token: false, body: EMPTY },
  createQrLogin: { method: POST, path: "/api/v1/account/qr-logins", token: true, body: EMPTY },
  claimQrLogin: { method: POST, path: "/api/v1/qr-logins/{qrToken}/claim", token: false, body: record() },
  pendingDeviceOnboardings: { method: GET, path: "/api/v1/account/device-onboardings", token: true },
  authorizeDeviceOnboarding: { method: POST, path: "/api/v1/account/device-onboardings/{onboardingId}/authorize", token: true, body: record() },
  verifyEmail: { method: POST, path: "/api/v1/accounts/email/verify", token: false, body: members("token") },
  resendVerification: { method: POST, path: "/api/v1/accounts/email/resend", token: true, body: EMPTY },
  startPasswordReset: { method: POST, path: "/api/v1/accounts/password-reset/start", token: false, body: members("email") },
  completePasswordReset: { method: POST, path: "/api/v1/accounts/password-reset/complete", token: false, body: members("token", "newPassword") },
  current: { method: GET, path: "/api/v1/session", token: true },
  resume: { method: GET, path: "/api/v1/session/resume", token: true },
  logout: { method: POST, path: "/api/v1/session/logout", token: true, body: EMPTY },
  startAssistedRecovery: { method: POST, path: "/api/v1/accounts/identity-recovery/start", token: false, body: record(nullWhenEmpty("totpCode")) },
  assistedRecoveryChallenge: { method: POST, path: "/api/v1/accounts/identity-recovery/challenge", token: false, body: members("token") },
  completeAssistedRecovery: { method: POST, path: "/api/v1/accounts/identity-recovery/complete", token: false, body: members("token", "recoveryRequest") },

  // Account, devices and two-factor sign-in
  devices: { method: GET, path: "/api/v1/account/devices", token: true },
  keyApprovalSettings: { method: GET, path: "/api/v1/account/key-approval", token: true },
  updateKeyApprovalSettings: { method: PATCH, path: "/api/v1/account/key-approval", token: true, body: members("approvalPolicy") },
  updateDeviceKeyApprovalPolicy: { method: PATCH, path: "/api/v1/account/devices/{deviceId}/key-approval", token: true, body: members("approvalPolicy") },
  revokeDeviceCredential: { method: POST, path: "/api/v1/account/devices/{deviceId}/credential/revoke", token: true, body: record() },
  updateAccount: { method: PATCH, path: "/api/v1/account", token: true, body: members("username") },
  accountDeletion: { method: GET, path: "/api/v1/account/deletion", token: true },
  scheduleAccountDeletion: { method: POST, path: "/api/v1/account/deletion", token: true, body: members("password", nullWhenEmpty("totpCode")) },
  cancelAccountDeletion: { method: DELETE, path: "/api/v1/account/deletion", token: true },
  security: { method: GET, path: "/api/v1/account/security", token: true },
  beginTwoFactorSetup: { method: POST, path: "/api/v1/account/2fa/setup", token: true, body: EMPTY },
  enableTwoFactor: { method: POST, path: "/api/v1/account/2fa/enable", token: true, body: members("code") },
  disableTwoFactor: { method: POST, path: "/api/v1/account/2fa/disable", token: true, body: members("password", "code") },

  // Notifications, presence, safety tickets, calls and the socket
  notificationState: { method: GET, path: "/api/v1/account/notifications", token: true },
  updateNotificationSetting: { method: PUT, path: "/api/v1/account/notifications", token: true, body: members("scope", "level", optional("scopeId")) },
  markNotificationsRead: { method: POST, path: "/api/v1/account/notifications/read", token: true, body: members("scope", optional("resourceId")) },
  heartbeatPresence: { method: POST, path: "/api/v1/presence/heartbeat", token: true, body: members("status") },
  previewTicket: { method: POST, path: "/api/v1/tickets/preview", token: true, body: record() },
  createTicket: { method: POST, path: "/api/v1/tickets", token: true, body: members("previewHash") },
  submitTicket: {
    method: POST,
    path: "/api/v1/tickets/{ticketId}/submit",
    token: true,
    body: { kind: "members", members: [send("previewHash")], constants: { disclosureAccepted: true } },
  },
  createCall: { method: POST, path: "/api/v1/calls", token: true, body: members("roomId") },
  leaveCall: { method: POST, path: "/api/v1/calls/{callId}/leave", token: true, body: EMPTY },
  endCall: { method: POST, path: "/api/v1/calls/{callId}/end", token: true, body: EMPTY },
  websocketTicket: { method: POST, path: "/api/v1/ws-ticket", token: true, body: EMPTY },

  // Dens, discovery, governance and policies
  dens: { method: GET, path: "/api/v1/dens", token: true },
  discoverDens: { method: GET, path: "/api/v1/dens/discover", token: true, query: { name: "search", format: "discoverySearch" } },
  denDiscoverySettings: { method: GET, path: "/api/v1/dens/{denId}/discovery", token: true },
  updateDenDiscovery: { method: PATCH, path: "/api/v1/dens/{denId}/discovery", token: true, body: members("discoverable", "joinPolicy") },
  joinDiscoverableDen: {
    method: POST,
    path: "/api/v1/dens/{denId}/join-open",
    token: true,
    body: { kind: "members", members: [send("displayName")], constants: {}, merge: "governedJoin" },
  },
  createDen: { method: POST, path: "/api/v1/dens", token: true, body: record() },
  updateDen: { method: PATCH, path: "/api/v1/dens/{denId}", token: true, body: record() },
  updateDisplayName: { method: PATCH, path: "/api/v1/dens/{denId}/me", token: true, body: members("displayName") },
  governanceEvents: { method: GET, path: "/api/v1/dens/{denId}/governance", token: true },
  submitGovernanceEvent: {
    method: POST,
    path: "/api/v1/dens/{denId}/governance",
    token: true,
    body: members("event", withDefault("roomBindings", []), "idempotencyKey"),
    argOrder: ["denId", "event", "idempotencyKey", "roomBindings"],
  },
  activeSecurityPolicy: { method: GET, path: "/api/v1/security/policies/{scopeKind}/{scopeId}", token: true },
  putSecurityPolicy: { method: PUT, path: "/api/v1/security/policies/{scopeKind}/{scopeId}", token: true, body: members("policy", "expectedPolicyHash", "idempotencyKey") },
  securityApprovals: { method: GET, path: "/api/v1/security/approvals/{scopeKind}/{scopeId}", token: true },
  submitSecurityApproval: { method: POST, path: "/api/v1/security/approvals/{scopeKind}/{scopeId}", token: true, body: members("approval", "idempotencyKey") },
  denAdmissionRequests: { method: GET, path: "/api/v1/dens/{denId}/admission-requests", token: true },
  joinInvite: { method: POST, path: "/api/v1/invites/{inviteCode}/join", token: true, body: members("displayName") },
  requestDenAdmission: { method: POST, path: "/api/v1/invites/{inviteCode}/admission-request", token: true, body: members("displayName", "idempotencyKey") },
  ownAdmissionRequests: { method: GET, path: "/api/v1/admission-requests", token: true },
  resubmitAdmissionRequest: { method: POST, path: "/api/v1/admission-requests/{requestId}/resubmit", token: true, body: EMPTY },

  // Rooms, members, groups, moderation, invites and bots
  rooms: { method: GET, path: "/api/v1/dens/{denId}/rooms", token: true },
  createRoom: { method: POST, path: "/api/v1/dens/{denId}/rooms", token: true, body: record() },
  updateRoom: { method: PATCH, path: "/api/v1/rooms/{roomId}", token: true, body: record() },
  deleteRoom: { method: DELETE, path: "/api/v1/rooms/{roomId}", token: true },
  roomSecurityBinding: { method: GET, path: "/api/v1/rooms/{roomId}/security-binding", token: true },
  setRoomAccess: { method: POST, path: "/api/v1/rooms/{roomId}/access", token: true, body: members("accountId", "allowed", "securityBinding") },
  rotateRoomKey: { method: POST, path: "/api/v1/rooms/{roomId}/rekey", token: true, body: members("securityBinding") },
  members: { method: GET, path: "/api/v1/dens/{denId}/members", token: true },
  updateMember: { method: PATCH, path: "/api/v1/dens/{denId}/members/{accountId}", token: true, body: record() },
  listDenUserTypes: { method: GET, path: "/api/v1/dens/{denId}/user-types", token: true },
  createDenUserType: { method: POST, path: "/api/v1/dens/{denId}/user-types", token: true, body: record() },
  updateDenUserType: { method: PATCH, path: "/api/v1/dens/{denId}/user-types/{userTypeId}", token: true, body: record() },
  deleteDenUserType: { method: DELETE, path: "/api/v1/dens/{denId}/user-types/{userTypeId}", token: true, body: EMPTY },
  removeMember: { method: POST, path: "/api/v1/dens/{denId}/members/{accountId}/remove", token: true, body: members("ban", withDefault("reason", "")) },
  bans: { method: GET, path: "/api/v1/dens/{denId}/bans", token: true },
  unban: { method: POST, path: "/api/v1/dens/{denId}/bans/{accountId}/remove", token: true, body: EMPTY },
  memberTimeouts: { method: GET, path: "/api/v1/dens/{denId}/timeouts", token: true },
  setMemberTimeout: { method: POST, path: "/api/v1/dens/{denId}/members/{accountId}/timeout", token: true, body: members("durationMinutes", withDefault("reason", "")) },
  clearMemberTimeout: { method: DELETE, path: "/api/v1/dens/{denId}/members/{accountId}/timeout", token: true },
  // Every invite is made with the same limits, whoever asks.
  createInvite: { method: POST, path: "/api/v1/dens/{denId}/invites", token: true, body: { kind: "text", text: '{"maxUses":25,"expiresInHours":72}' } },
  invites: { method: GET, path: "/api/v1/dens/{denId}/invites", token: true },
  revokeInvite: { method: POST, path: "/api/v1/dens/{denId}/invites/{inviteId}/revoke", token: true, body: EMPTY },
  audit: { method: GET, path: "/api/v1/dens/{denId}/audit", token: true },
  bots: { method: GET, path: "/api/v1/dens/{denId}/bots", token: true },
  createBot: { method: POST, path: "/api/v1/dens/{denId}/bots", token: true, body: record() },
  revokeBot: { method: DELETE, path: "/api/v1/dens/{denId}/bots/{botId}", token: true },

  // Room keys and messages
  keyRecipients: { method: GET, path: "/api/v1/rooms/{roomId}/key-recipients", token: true },
  roomAdmissionEvidence: { method: GET, path: "/api/v1/rooms/{roomId}/admission-evidence", token: true, query: { name: "pinnedTreeSize", format: "treeSize" } },
  keyEnvelope: { method: GET, path: "/api/v1/rooms/{roomId}/key-envelope", token: true },
  putKeyEnvelope: { method: PUT, path: "/api/v1/rooms/{roomId}/key-envelope", token: true, body: record() },
  roomRecoveryEnvelope: { method: GET, path: "/api/v1/rooms/{roomId}/recovery-envelope", token: true },
  putRoomRecoveryEnvelope: { method: PUT, path: "/api/v1/rooms/{roomId}/recovery-envelope", token: true, body: record() },
  messages: { method: GET, path: "/api/v1/rooms/{roomId}/messages?limit=200", token: true },
  sendMessage: { method: POST, path: "/api/v1/rooms/{roomId}/messages", token: true, body: record() },

  // Direct conversations
  directConversations: { method: GET, path: "/api/v1/direct-conversations", token: true },
  createDirectConversation: { method: POST, path: "/api/v1/direct-conversations", token: true, body: members("accountId") },
  respondDirectRequest: { method: POST, path: "/api/v1/direct-conversations/{conversationId}/respond", token: true, body: members("action") },
  blockAccount: { method: POST, path: "/api/v1/accounts/{accountId}/block", token: true, body: EMPTY },
  unblockAccount: { method: DELETE, path: "/api/v1/accounts/{accountId}/block", token: true },
  directKeyRecipients: { method: GET, path: "/api/v1/direct-conversations/{conversationId}/key-recipients", token: true },
  bindDirectConversation: { method: POST, path: "/api/v1/direct-conversations/{conversationId}/security-binding", token: true, body: members("establishment") },
  directSecurityBinding: { method: GET, path: "/api/v1/direct-conversations/{conversationId}/security-binding", token: true },
  acceptDirectConversationBinding: { method: POST, path: "/api/v1/direct-conversations/{conversationId}/accept-binding", token: true, body: members("acceptance") },
  directAdmissionEvidence: {
    method: GET,
    path: "/api/v1/direct-conversations/{conversationId}/admission-evidence",
    token: true,
    query: { name: "pinnedTreeSize", format: "treeSize" },
  },
  directKeyEnvelope: { method: GET, path: "/api/v1/direct-conversations/{conversationId}/key-envelope", token: true },
  putDirectKeyEnvelope: { method: PUT, path: "/api/v1/direct-conversations/{conversationId}/key-envelope", token: true, body: record() },
  directMessages: { method: GET, path: "/api/v1/direct-conversations/{conversationId}/messages?limit=200", token: true },
  sendDirectMessage: { method: POST, path: "/api/v1/direct-conversations/{conversationId}/messages", token: true, body: record() },
};

export const DISCOVERY_SEARCH_ERROR = "Discovery search must be 3–64 characters";
const DISCOVERY_SEARCH_MIN = 3;
const DISCOVERY_SEARCH_MAX = 64;

/** Trims, folds white-space runs to one space, and bounds the length in code points. */
export function normaliseDiscoverySearch(text: string): string {
  const search = text.trim().replace(/\s+/g, " ");
  const codePoints = [...search].length;
  if (codePoints < DISCOVERY_SEARCH_MIN || codePoints > DISCOVERY_SEARCH_MAX) throw new Error(DISCOVERY_SEARCH_ERROR);
  return search;
}

const PATH_PARAMETER = /\{([A-Za-z]+)\}/g;

/** The positional arguments that follow the token, in call order. */
export function argumentNames(endpoint: Endpoint): readonly string[] {
  if (endpoint.argOrder) return endpoint.argOrder;
  const names = [...endpoint.path.matchAll(PATH_PARAMETER)].map((match) => match[1] as string);
  const body = endpoint.body;
  if (body?.kind === "record") names.push(BODY_ARGUMENT);
  if (body?.kind === "members") {
    names.push(...body.members.map((member) => member.name));
    if (body.merge) names.push(body.merge);
  }
  if (endpoint.query) names.push(endpoint.query.name);
  return names;
}

export interface BuiltRequest {
  path: string;
  init: ApiRequestInit;
  token: string | undefined;
}

/**
 * Turns one call's arguments into the request `apiRequest` sends. Every path
 * parameter is percent-encoded, not only the free-text ones: an identifier
 * from a service answer must not be able to move a request to another path.
 */
export function buildRequest(endpoint: Endpoint, args: readonly unknown[]): BuiltRequest {
  const rest = endpoint.token ? args.slice(1) : args;
  const token = endpoint.token ? (args[0] as string | undefined) : undefined;
  const names = argumentNames(endpoint);
  const named = new Map<string, unknown>(names.map((name, index) => [name, rest[index]]));

  let path = endpoint.path.replace(PATH_PARAMETER, (_, name: string) => pathSegment(name, named.get(name)));
  if (endpoint.query) {
    const value = named.get(endpoint.query.name);
    const text = endpoint.query.format === "treeSize" ? decimalTreeSize(value as number) : normaliseDiscoverySearch(value as string);
    path += `?${new URLSearchParams([[endpoint.query.name, text]]).toString()}`;
  }

  const init: ApiRequestInit = { method: endpoint.method };
  const body = buildBody(endpoint.body, named);
  if (body !== undefined) init.body = body;
  return { path, init, token };
}

/**
 * URL parsers resolve "." and ".." segments (even percent-encoded), and an
 * empty segment changes which route answers, so those values never reach a path.
 */
function pathSegment(name: string, value: unknown): string {
  const text = typeof value === "string" || typeof value === "number" ? String(value) : "";
  if (text === "" || text === "." || text === "..") throw new Error(`The ${name} is missing or not valid`);
  return encodeURIComponent(text);
}

function buildBody(rule: BodyRule | undefined, named: ReadonlyMap<string, unknown>): string | undefined {
  if (!rule) return undefined;
  if (rule.kind === "text") return rule.text;
  if (rule.kind === "record") {
    const body = { ...(named.get(BODY_ARGUMENT) as JsonObject) };
    for (const member of rule.rules) applyMember(body, member, body[member.name]);
    return JSON.stringify(body);
  }
  const body: JsonObject = {};
  for (const member of rule.members) applyMember(body, member, named.get(member.name));
  Object.assign(body, rule.constants);
  if (rule.merge) Object.assign(body, named.get(rule.merge) as JsonObject | undefined);
  return JSON.stringify(body);
}

function applyMember(body: JsonObject, member: BodyMember, value: unknown): void {
  const absent = member.absent;
  const missing = value === undefined || value === null;
  if (absent.kind === "send") body[member.name] = value;
  else if (absent.kind === "omit") {
    if (missing) delete body[member.name];
    else body[member.name] = value;
  } else if (absent.kind === "null") body[member.name] = missing || value === "" ? null : value;
  else body[member.name] = missing ? absent.value : value;
}
