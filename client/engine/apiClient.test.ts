import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "./api";
import { apiClient } from "./apiClient";
import { jsonResponse, recordingFetch, type RecordingFetch } from "./apiFakeFetch";
import { apiBaseUrl } from "./config";
import { ANSWER_READERS } from "./serviceAnswers";

const T = "session-token";
const SIGNED = { payload: { version: 1, protocolEpoch: 2 }, signerId: "signer-1", signature: "sig" };

// Free-text parameters carry "/" and "?" to show they stay inside their segment.
const ONBOARDING = "onboard/ing?1";
const ONBOARDING_ENC = "onboard%2Fing%3F1";
const QR = "qr/tok en";
const QR_ENC = "qr%2Ftok%20en";
const INVITE = "invite/code?x=1";
const INVITE_ENC = "invite%2Fcode%3Fx%3D1";

const LOGIN = {
  email: "fox@example.com",
  password: "pw",
  username: "fox",
  totpCode: "",
  deviceName: "Windows PC",
  encryptionPublicKey: "enc",
  signingPublicKey: "sig",
  idempotencyKey: "login:k",
};
const PROOFS = {
  identityGenesis: { accountId: "acct-1" },
  identityGenesisSignature: "g-sig",
  deviceCredential: { deviceId: "dev-1" },
  deviceCandidateSignature: "c-sig",
  deviceAuthorization: SIGNED,
};
const REGISTRATION = { ...LOGIN, ...PROOFS, accountId: "acct-1", deviceId: "dev-1" };
const CANDIDATE = { credential: { deviceId: "dev-1" }, candidateSignature: "c-sig", idempotencyKey: "candidate:k" };
const QR_CLAIM = { deviceName: "Desktop device", encryptionPublicKey: "enc", signingPublicKey: "sig", idempotencyKey: "qr-login:k" };
const AUTHORIZATION = { authorization: SIGNED, idempotencyKey: "approve-onb-1:k" };
const RECOVERY_START = { onboardingToken: "onb", email: "fox@example.com", password: "pw", totpCode: "123456" };
const RECOVERY = {
  recovery: { accountId: "acct-1" },
  signature: "r-sig",
  newGenesis: { generation: 2 },
  newGenesisSignature: "g-sig",
  newDeviceCredential: { deviceId: "dev-2" },
  newDeviceCandidateSignature: "c-sig",
  newDeviceAuthorization: SIGNED,
  idempotencyKey: "recovery:k",
};
const REVOCATION = { revocation: { deviceId: "dev-1" }, signature: "sig", idempotencyKey: "revoke-h:k" };
const DISCLOSURE = {
  category: "abuse_report",
  targetRefs: {
    reportedAccountId: "acct-2",
    reportedUsernameAsSeen: "wolf#0001",
    reportCategory: "spam",
    reporterDescription: "spam links",
    conversationId: "conv-1",
  },
  selectedEvidenceMetadata: { items: [{ messageId: "m-1" }] },
};
const DEN_CREATION = {
  name: "Burrow",
  displayName: "Fox",
  denId: "den-1",
  roomId: "room-1",
  genesis: SIGNED,
  policy: SIGNED,
  roomBinding: SIGNED,
  idempotencyKey: "den-genesis:den-1",
};
const ROOM_CREATION = {
  name: "general",
  allowedUserTypeIds: [],
  visibility: "open",
  minimumRole: "member",
  roomId: "room-2",
  securityBinding: SIGNED,
};
const BOT = { name: "helper", encryptionPublicKey: "enc", signingPublicKey: "sig", capabilities: ["read_messages"] };
const ENVELOPE = { recipientDeviceId: "dev-2", nonce: "n", ciphertext: "c" };
const RECOVERY_ENVELOPE = { keyVersion: 2, salt: "s", nonce: "n", ciphertext: "c" };
const DIRECT_MESSAGE = { clientEventId: "evt-1", createdAt: "2024-05-01T10:00:00.000Z", nonce: "n", ciphertext: "c", signature: "s" };
const ROOM_MESSAGE = { ...DIRECT_MESSAGE, keyVersion: 3 };

/**
 * name, arguments, "METHOD path", and the body: absent for none, a text where
 * the exact text matters, otherwise the JSON value. A row whose first argument
 * is the session token expects the bearer header; every other row expects none.
 */
type Row = [name: string, args: unknown[], request: string, body?: unknown];

const ROWS: Row[] = [
  // Sign-in, registration and onboarding
  ["clientCompatibility", [], "GET /api/v1/client-compatibility"],
  ["signupEligibility", [], "GET /api/v1/signup/eligibility"],
  ["register", [REGISTRATION], "POST /api/v1/accounts/register", REGISTRATION],
  ["login", [LOGIN], "POST /api/v1/sessions", LOGIN],
  ["claimLegacyIdentity", [REGISTRATION], "POST /api/v1/accounts/identity/claim-legacy", REGISTRATION],
  ["submitDeviceCandidate", [ONBOARDING, CANDIDATE], `POST /api/v1/device-onboarding/${ONBOARDING_ENC}/candidate`, CANDIDATE],
  ["completeDeviceOnboarding", [ONBOARDING], `POST /api/v1/device-onboarding/${ONBOARDING_ENC}/complete`, "{}"],
  ["createQrLogin", [T], "POST /api/v1/account/qr-logins", "{}"],
  ["claimQrLogin", [QR, QR_CLAIM], `POST /api/v1/qr-logins/${QR_ENC}/claim`, QR_CLAIM],
  ["pendingDeviceOnboardings", [T], "GET /api/v1/account/device-onboardings"],
  ["authorizeDeviceOnboarding", [T, "onb-1", AUTHORIZATION], "POST /api/v1/account/device-onboardings/onb-1/authorize", AUTHORIZATION],
  ["verifyEmail", ["verify-1"], "POST /api/v1/accounts/email/verify", { token: "verify-1" }],
  ["resendVerification", [T], "POST /api/v1/accounts/email/resend", "{}"],
  ["startPasswordReset", ["fox@example.com"], "POST /api/v1/accounts/password-reset/start", { email: "fox@example.com" }],
  ["completePasswordReset", ["reset-1", "new pw"], "POST /api/v1/accounts/password-reset/complete", { token: "reset-1", newPassword: "new pw" }],
  ["current", [T], "GET /api/v1/session"],
  ["resume", [T], "GET /api/v1/session/resume"],
  ["logout", [T], "POST /api/v1/session/logout", "{}"],
  ["startAssistedRecovery", [RECOVERY_START], "POST /api/v1/accounts/identity-recovery/start", RECOVERY_START],
  ["assistedRecoveryChallenge", ["rec-1"], "POST /api/v1/accounts/identity-recovery/challenge", { token: "rec-1" }],
  ["completeAssistedRecovery", ["rec-1", RECOVERY], "POST /api/v1/accounts/identity-recovery/complete", { token: "rec-1", recoveryRequest: RECOVERY }],

  // Account, devices and two-factor sign-in
  ["devices", [T], "GET /api/v1/account/devices"],
  ["keyApprovalSettings", [T], "GET /api/v1/account/key-approval"],
  ["updateKeyApprovalSettings", [T, "trusted"], "PATCH /api/v1/account/key-approval", { approvalPolicy: "trusted" }],
  ["updateDeviceKeyApprovalPolicy", [T, "dev-1", "manual"], "PATCH /api/v1/account/devices/dev-1/key-approval", { approvalPolicy: "manual" }],
  ["revokeDeviceCredential", [T, "dev-1", REVOCATION], "POST /api/v1/account/devices/dev-1/credential/revoke", REVOCATION],
  ["updateAccount", [T, "vixen"], "PATCH /api/v1/account", { username: "vixen" }],
  ["accountDeletion", [T], "GET /api/v1/account/deletion"],
  ["scheduleAccountDeletion", [T, "pw", "123456"], "POST /api/v1/account/deletion", { password: "pw", totpCode: "123456" }],
  ["cancelAccountDeletion", [T], "DELETE /api/v1/account/deletion"],
  ["security", [T], "GET /api/v1/account/security"],
  ["beginTwoFactorSetup", [T], "POST /api/v1/account/2fa/setup", "{}"],
  ["enableTwoFactor", [T, "123456"], "POST /api/v1/account/2fa/enable", { code: "123456" }],
  ["disableTwoFactor", [T, "pw", "654321"], "POST /api/v1/account/2fa/disable", { password: "pw", code: "654321" }],

  // Notifications, presence, safety tickets, calls and the socket
  ["notificationState", [T], "GET /api/v1/account/notifications"],
  ["updateNotificationSetting", [T, "room", "inherit", "room-1"], "PUT /api/v1/account/notifications", { scope: "room", level: "inherit", scopeId: "room-1" }],
  ["markNotificationsRead", [T, "direct", "conv-1"], "POST /api/v1/account/notifications/read", { scope: "direct", resourceId: "conv-1" }],
  ["heartbeatPresence", [T, "online"], "POST /api/v1/presence/heartbeat", { status: "online" }],
  ["previewTicket", [T, DISCLOSURE], "POST /api/v1/tickets/preview", DISCLOSURE],
  ["createTicket", [T, "preview-1"], "POST /api/v1/tickets", { previewHash: "preview-1" }],
  ["submitTicket", [T, "ticket-1", "preview-1"], "POST /api/v1/tickets/ticket-1/submit", { previewHash: "preview-1", disclosureAccepted: true }],
  ["createCall", [T, "room-1"], "POST /api/v1/calls", { roomId: "room-1" }],
  ["leaveCall", [T, "call-1"], "POST /api/v1/calls/call-1/leave", "{}"],
  ["endCall", [T, "call-1"], "POST /api/v1/calls/call-1/end", "{}"],
  ["websocketTicket", [T], "POST /api/v1/ws-ticket", "{}"],

  // Dens, discovery, governance and policies
  ["dens", [T], "GET /api/v1/dens"],
  ["discoverDens", [T, "  cozy   dens "], "GET /api/v1/dens/discover?search=cozy+dens"],
  ["denDiscoverySettings", [T, "den-1"], "GET /api/v1/dens/den-1/discovery"],
  ["updateDenDiscovery", [T, "den-1", true, "open"], "PATCH /api/v1/dens/den-1/discovery", { discoverable: true, joinPolicy: "open" }],
  [
    "joinDiscoverableDen",
    [T, "den-1", "Fox", { event: SIGNED, idempotencyKey: "governance:h" }],
    "POST /api/v1/dens/den-1/join-open",
    { displayName: "Fox", event: SIGNED, idempotencyKey: "governance:h" },
  ],
  ["createDen", [T, DEN_CREATION], "POST /api/v1/dens", DEN_CREATION],
  ["updateDen", [T, "den-1", { name: "Burrow", description: "d", iconDataUrl: null }], "PATCH /api/v1/dens/den-1", { name: "Burrow", description: "d", iconDataUrl: null }],
  ["updateDisplayName", [T, "den-1", "Fox"], "PATCH /api/v1/dens/den-1/me", { displayName: "Fox" }],
  ["governanceEvents", [T, "den-1"], "GET /api/v1/dens/den-1/governance"],
  [
    "submitGovernanceEvent",
    [T, "den-1", SIGNED, "governance:h", [SIGNED]],
    "POST /api/v1/dens/den-1/governance",
    { event: SIGNED, roomBindings: [SIGNED], idempotencyKey: "governance:h" },
  ],
  ["activeSecurityPolicy", [T, "den", "den-1"], "GET /api/v1/security/policies/den/den-1"],
  [
    "putSecurityPolicy",
    [T, "room", "room-1", SIGNED, "old-hash", "policy:h"],
    "PUT /api/v1/security/policies/room/room-1",
    { policy: SIGNED, expectedPolicyHash: "old-hash", idempotencyKey: "policy:h" },
  ],
  ["securityApprovals", [T, "den", "den-1"], "GET /api/v1/security/approvals/den/den-1"],
  ["submitSecurityApproval", [T, "den", "den-1", SIGNED, "approval:h"], "POST /api/v1/security/approvals/den/den-1", { approval: SIGNED, idempotencyKey: "approval:h" }],
  ["denAdmissionRequests", [T, "den-1"], "GET /api/v1/dens/den-1/admission-requests"],
  ["joinInvite", [T, INVITE, "Fox"], `POST /api/v1/invites/${INVITE_ENC}/join`, { displayName: "Fox" }],
  ["requestDenAdmission", [T, INVITE, "Fox", "admission:k"], `POST /api/v1/invites/${INVITE_ENC}/admission-request`, { displayName: "Fox", idempotencyKey: "admission:k" }],
  ["ownAdmissionRequests", [T], "GET /api/v1/admission-requests"],
  ["resubmitAdmissionRequest", [T, "request-1"], "POST /api/v1/admission-requests/request-1/resubmit", "{}"],

  // Rooms, members, groups, moderation, invites and bots
  ["rooms", [T, "den-1"], "GET /api/v1/dens/den-1/rooms"],
  ["createRoom", [T, "den-1", ROOM_CREATION], "POST /api/v1/dens/den-1/rooms", ROOM_CREATION],
  ["updateRoom", [T, "room-1", { visibility: "locked", securityBinding: SIGNED }], "PATCH /api/v1/rooms/room-1", { visibility: "locked", securityBinding: SIGNED }],
  ["deleteRoom", [T, "room-1"], "DELETE /api/v1/rooms/room-1"],
  ["roomSecurityBinding", [T, "room-1"], "GET /api/v1/rooms/room-1/security-binding"],
  ["setRoomAccess", [T, "room-1", "acct-2", false, SIGNED], "POST /api/v1/rooms/room-1/access", { accountId: "acct-2", allowed: false, securityBinding: SIGNED }],
  ["rotateRoomKey", [T, "room-1", SIGNED], "POST /api/v1/rooms/room-1/rekey", { securityBinding: SIGNED }],
  ["members", [T, "den-1"], "GET /api/v1/dens/den-1/members"],
  ["updateMember", [T, "den-1", "acct-2", { userTypeIds: ["ut-1"] }], "PATCH /api/v1/dens/den-1/members/acct-2", { userTypeIds: ["ut-1"] }],
  ["listDenUserTypes", [T, "den-1"], "GET /api/v1/dens/den-1/user-types"],
  ["createDenUserType", [T, "den-1", { name: "Crew", position: 2 }], "POST /api/v1/dens/den-1/user-types", { name: "Crew", position: 2 }],
  ["updateDenUserType", [T, "den-1", "ut-1", { name: "Elders", position: 1 }], "PATCH /api/v1/dens/den-1/user-types/ut-1", { name: "Elders", position: 1 }],
  ["deleteDenUserType", [T, "den-1", "ut-1"], "DELETE /api/v1/dens/den-1/user-types/ut-1", "{}"],
  ["removeMember", [T, "den-1", "acct-2", true, "spam"], "POST /api/v1/dens/den-1/members/acct-2/remove", { ban: true, reason: "spam" }],
  ["bans", [T, "den-1"], "GET /api/v1/dens/den-1/bans"],
  ["unban", [T, "den-1", "acct-2"], "POST /api/v1/dens/den-1/bans/acct-2/remove", "{}"],
  ["memberTimeouts", [T, "den-1"], "GET /api/v1/dens/den-1/timeouts"],
  ["setMemberTimeout", [T, "den-1", "acct-2", 15, "cool off"], "POST /api/v1/dens/den-1/members/acct-2/timeout", { durationMinutes: 15, reason: "cool off" }],
  ["clearMemberTimeout", [T, "den-1", "acct-2"], "DELETE /api/v1/dens/den-1/members/acct-2/timeout"],
  ["createInvite", [T, "den-1"], "POST /api/v1/dens/den-1/invites", { maxUses: 25, expiresInHours: 72 }],
  ["invites", [T, "den-1"], "GET /api/v1/dens/den-1/invites"],
  ["revokeInvite", [T, "den-1", "inv-1"], "POST /api/v1/dens/den-1/invites/inv-1/revoke", "{}"],
  ["audit", [T, "den-1"], "GET /api/v1/dens/den-1/audit"],
  ["bots", [T, "den-1"], "GET /api/v1/dens/den-1/bots"],
  ["createBot", [T, "den-1", BOT], "POST /api/v1/dens/den-1/bots", BOT],
  ["revokeBot", [T, "den-1", "bot-1"], "DELETE /api/v1/dens/den-1/bots/bot-1"],

  // Room keys and messages
  ["keyRecipients", [T, "room-1"], "GET /api/v1/rooms/room-1/key-recipients"],
  ["roomAdmissionEvidence", [T, "room-1", 42], "GET /api/v1/rooms/room-1/admission-evidence?pinnedTreeSize=42"],
  ["keyEnvelope", [T, "room-1"], "GET /api/v1/rooms/room-1/key-envelope"],
  ["putKeyEnvelope", [T, "room-1", ENVELOPE], "PUT /api/v1/rooms/room-1/key-envelope", ENVELOPE],
  ["roomRecoveryEnvelope", [T, "room-1"], "GET /api/v1/rooms/room-1/recovery-envelope"],
  ["putRoomRecoveryEnvelope", [T, "room-1", RECOVERY_ENVELOPE], "PUT /api/v1/rooms/room-1/recovery-envelope", RECOVERY_ENVELOPE],
  ["messages", [T, "room-1"], "GET /api/v1/rooms/room-1/messages?limit=200"],
  ["sendMessage", [T, "room-1", ROOM_MESSAGE], "POST /api/v1/rooms/room-1/messages", ROOM_MESSAGE],

  // Direct conversations
  ["directConversations", [T], "GET /api/v1/direct-conversations"],
  ["createDirectConversation", [T, "acct-2"], "POST /api/v1/direct-conversations", { accountId: "acct-2" }],
  ["respondDirectRequest", [T, "conv-1", "accept"], "POST /api/v1/direct-conversations/conv-1/respond", { action: "accept" }],
  ["blockAccount", [T, "acct-2"], "POST /api/v1/accounts/acct-2/block", "{}"],
  ["unblockAccount", [T, "acct-2"], "DELETE /api/v1/accounts/acct-2/block"],
  ["directKeyRecipients", [T, "conv-1"], "GET /api/v1/direct-conversations/conv-1/key-recipients"],
  ["bindDirectConversation", [T, "conv-1", SIGNED], "POST /api/v1/direct-conversations/conv-1/security-binding", { establishment: SIGNED }],
  ["directSecurityBinding", [T, "conv-1"], "GET /api/v1/direct-conversations/conv-1/security-binding"],
  ["acceptDirectConversationBinding", [T, "conv-1", SIGNED], "POST /api/v1/direct-conversations/conv-1/accept-binding", { acceptance: SIGNED }],
  ["directAdmissionEvidence", [T, "conv-1", 7], "GET /api/v1/direct-conversations/conv-1/admission-evidence?pinnedTreeSize=7"],
  ["directKeyEnvelope", [T, "conv-1"], "GET /api/v1/direct-conversations/conv-1/key-envelope"],
  ["putDirectKeyEnvelope", [T, "conv-1", ENVELOPE], "PUT /api/v1/direct-conversations/conv-1/key-envelope", ENVELOPE],
  ["directMessages", [T, "conv-1"], "GET /api/v1/direct-conversations/conv-1/messages?limit=200"],
  ["sendDirectMessage", [T, "conv-1", DIRECT_MESSAGE], "POST /api/v1/direct-conversations/conv-1/messages", DIRECT_MESSAGE],
];

type AnyOperation = (...args: unknown[]) => Promise<unknown>;
const call = (name: string, args: unknown[]) => (apiClient as unknown as Record<string, AnyOperation>)[name]!(...args);

let recorder: RecordingFetch;

beforeEach(() => {
  recorder = recordingFetch(() => jsonResponse({ answered: true }));
  vi.stubGlobal("fetch", recorder.fetch);
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("apiClient", () => {
  it("offers exactly the 113 operations, each covered by a row below", () => {
    const covered = [...ROWS.map(([name]) => name), "websocketUrl"].sort();
    expect(Object.keys(apiClient).sort()).toEqual(covered);
    expect(covered).toHaveLength(113);
  });

  it.each(ROWS)("%s", async (name, args, request, body) => {
    const answer = await call(name, args).catch((caught: unknown) => caught);

    // An answer the client shows is read by its checked reader: this one is not the list or
    // record asked for, so the call fails; any other answer is handed over as it came.
    if (name in ANSWER_READERS) expect(answer).toMatchObject({ name: "ApiError", code: "unreadable_answer" });
    else expect(answer).toEqual({ answered: true });
    expect(recorder.requests).toHaveLength(1);
    const sent = recorder.requests[0]!;
    const [method, path] = request.split(" ");
    expect(sent.method).toBe(method);
    expect(sent.url).toBe(`${apiBaseUrl}${path}`);
    expect(sent.headers["content-type"]).toBe("application/json");
    expect(sent.headers["x-moxary-protocol-epoch"]).toBe("2");
    expect(sent.headers["x-moxary-client-version"]).toBe("0.1.0");
    expect(sent.headers.authorization).toBe(args[0] === T ? `Bearer ${T}` : undefined);
    expect(sent.signal).toBeInstanceOf(AbortSignal);
    if (body === undefined) expect(sent.body).toBeUndefined();
    else if (typeof body === "string") expect(sent.body).toBe(body);
    else expect(JSON.parse(sent.body ?? "null")).toEqual(body);
  });

  it("builds the socket address without a request", () => {
    expect(apiClient.websocketUrl("t 1")).toBe(
      `${apiBaseUrl.replace(/^http/, "ws")}/api/v1/ws?ticket=t+1&protocolEpoch=2&clientVersion=0.1.0`,
    );
    expect(recorder.requests).toHaveLength(0);
  });
});

describe("bodies with members the caller left out", () => {
  const cases: [name: string, args: unknown[], body: string][] = [
    ["scheduleAccountDeletion", [T, "pw", ""], '{"password":"pw","totpCode":null}'],
    ["scheduleAccountDeletion", [T, "pw"], '{"password":"pw","totpCode":null}'],
    [
      "startAssistedRecovery",
      [{ onboardingToken: "o", email: "e", password: "p", totpCode: "" }],
      '{"onboardingToken":"o","email":"e","password":"p","totpCode":null}',
    ],
    ["updateNotificationSetting", [T, "directs", "none"], '{"scope":"directs","level":"none"}'],
    ["updateNotificationSetting", [T, "rooms", "mentions", null], '{"scope":"rooms","level":"mentions"}'],
    ["markNotificationsRead", [T, "room"], '{"scope":"room"}'],
    ["submitGovernanceEvent", [T, "den-1", SIGNED, "governance:h"], `{"event":${JSON.stringify(SIGNED)},"roomBindings":[],"idempotencyKey":"governance:h"}`],
    ["removeMember", [T, "den-1", "acct-2", false], '{"ban":false,"reason":""}'],
    ["setMemberTimeout", [T, "den-1", "acct-2", 60], '{"durationMinutes":60,"reason":""}'],
    ["joinDiscoverableDen", [T, "den-1", "Fox"], '{"displayName":"Fox"}'],
  ];

  it.each(cases)("%s leaves %j to its rule", async (name, args, body) => {
    await call(name, args).catch(() => undefined);
    expect(recorder.requests[0]?.body).toBe(body);
  });
});

describe("values checked before any request", () => {
  const cases: [what: string, name: string, args: unknown[], message: RegExp][] = [
    ["a two-letter search inside spaces", "discoverDens", [T, "  ab  "], /^Discovery search must be 3–64 characters$/],
    ["a search of 65 code points", "discoverDens", [T, "🦊".repeat(65)], /^Discovery search must be 3–64 characters$/],
    ["a negative tree size", "roomAdmissionEvidence", [T, "room-1", -1], /tree size/],
    ["a fractional tree size", "directAdmissionEvidence", [T, "conv-1", 1.5], /tree size/],
    ["a tree size that is not a number", "roomAdmissionEvidence", [T, "room-1", Number.NaN], /tree size/],
    ["a dot-dot identifier", "rooms", [T, ".."], /denId/],
    ["an empty identifier", "deleteRoom", [T, ""], /roomId/],
    ["a dot invite code", "joinInvite", [T, ".", "Fox"], /inviteCode/],
  ];

  it.each(cases)("refuses %s", async (_, name, args, message) => {
    await expect(call(name, args)).rejects.toThrow(message);
    expect(recorder.requests).toHaveLength(0);
  });

  it("accepts 64 emoji although they are 128 UTF-16 units", async () => {
    await apiClient.discoverDens(T, "🦊".repeat(64)).catch(() => undefined);
    const url = new URL(recorder.requests[0]!.url);
    expect(url.searchParams.get("search")).toBe("🦊".repeat(64));
  });

  it("keeps an identifier with a slash inside its own segment", async () => {
    await apiClient.rooms(T, "../account").catch(() => undefined);
    expect(recorder.requests[0]!.url).toBe(`${apiBaseUrl}/api/v1/dens/..%2Faccount/rooms`);
  });
});

describe("failures of operations", () => {
  it.each([
    ["completeDeviceOnboarding", [ONBOARDING], 409],
    ["keyEnvelope", [T, "room-1"], 404],
    ["joinInvite", [T, "code", "Fox"], 409],
  ] as [string, unknown[], number][])("%s passes status %i on as an ApiError", async (name, args, status) => {
    recorder = recordingFetch(() => jsonResponse({ message: "Not yet", code: "pending" }, status));
    vi.stubGlobal("fetch", recorder.fetch);
    const error: unknown = await call(name, args).catch((caught: unknown) => caught);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ status, code: "pending", message: "Not yet" });
  });

  it("hands the caller's options to the request so it can be cancelled", async () => {
    const controller = new AbortController();
    const reason = new Error("left the screen");
    recorder = recordingFetch(
      (request) =>
        new Promise((_, reject) => request.signal?.addEventListener("abort", () => reject(request.signal?.reason))),
    );
    vi.stubGlobal("fetch", recorder.fetch);
    const pending = apiClient.removeMember(T, "den-1", "acct-2", true, undefined, { signal: controller.signal });
    await Promise.resolve();
    controller.abort(reason);
    await expect(pending).rejects.toBe(reason);
    expect(recorder.requests[0]?.body).toBe('{"ban":true,"reason":""}');
  });
});
