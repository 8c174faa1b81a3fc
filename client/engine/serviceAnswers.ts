// The one checked reader of what the service answers. The client draws the service's lists and
// records (Dens, rooms, members, messages, conversations, the administration lists), and the
// service, or anything posing as it, can send any JSON at all: a name that is an object, a
// count that is a text, a list of a million entries. Every such answer is read here, once, as
// it arrives: each entry must have its members with their types, or it is dropped and the
// rest kept; lists are cut to the length the client ever shows; an answer that is not even
// the list or record asked for fails the call as a request the service answered wrongly.
// Members the reader does not name pass through untouched, for the engine's own checks.

import * as v from "valibot";
import { ApiError } from "./api";
import type { RequestOperation } from "./apiOperations";
import type * as T from "./apiTypes";

/** A message list is the newest 200 of the conversation, oldest first. */
export const MESSAGE_LIST_LIMIT = 200;
/** A Den lists at most this many members: the member index of its signed state holds no more. */
export const MEMBER_LIST_LIMIT = 4_096;
/** Any other list the service sends is cut to this many entries. */
export const SERVICE_LIST_LIMIT = 4_096;

export const UNREADABLE_ANSWER = "The service sent an answer this client cannot read";

const text = v.string();
const count = v.pipe(v.number(), v.safeInteger(), v.minValue(0));
const finite = v.pipe(v.number(), v.finite());
const texts = v.array(v.string());
const role = v.picklist(["owner", "administrator", "moderator", "member"]);
const joinPolicy = v.picklist(["invite", "open"]);

const den = v.looseObject({
  id: text,
  name: text,
  description: text,
  iconDataUrl: v.nullish(v.string(), null),
  role,
  displayName: text,
  memberCount: count,
  joinPolicy,
});

const discoveredDen = v.looseObject({
  id: text,
  name: text,
  description: text,
  iconDataUrl: v.nullish(v.string(), null),
  memberCount: count,
  joinPolicy,
  governed: v.boolean(),
  governanceHead: v.nullish(v.string(), null),
  governanceSequence: v.nullish(count, null),
  identityAdmission: v.nullish(v.string(), null),
});

const room = v.looseObject({
  id: text,
  denId: text,
  name: text,
  topic: v.nullish(v.string(), ""),
  motd: v.nullish(v.string(), ""),
  category: v.nullish(v.string(), ""),
  kind: v.picklist(["text", "voice", "announcement"]),
  visibility: v.picklist(["open", "locked", "hidden"]),
  minimumRole: role,
  keyVersion: v.pipe(v.number(), v.safeInteger(), v.minValue(1)),
  allowedUserTypeIds: texts,
  position: finite,
  canAccess: v.boolean(),
  rekeyOwnerAccountId: v.nullish(v.string(), null),
});

const member = v.looseObject({
  accountId: text,
  displayName: text,
  username: text,
  discriminator: text,
  role,
  isBot: v.boolean(),
  userTypeIds: texts,
  identityGeneration: count,
  presence: text,
});

const message = v.looseObject({
  id: text,
  senderAccountId: text,
  senderDisplayName: v.optional(v.string()),
  senderHandle: v.nullish(v.string(), ""),
  keyVersion: v.optional(v.pipe(v.number(), v.safeInteger(), v.minValue(1))),
  conversationId: v.optional(v.string()),
  createdAt: text,
  receivedAt: v.optional(v.string()),
  nonce: text,
  ciphertext: text,
});

const directConversation = v.looseObject({
  id: text,
  peerAccountId: text,
  peerUsername: text,
  peerDiscriminator: text,
  status: v.picklist(["pending", "accepted", "declined"]),
  requestDirection: v.picklist(["incoming", "outgoing"]),
  blocked: v.boolean(),
  blockedByMe: v.boolean(),
  keyOwnerAccountId: v.nullish(v.string(), null),
});

const invite = v.looseObject({
  id: text,
  code: text,
  uses: count,
  maxUses: count,
  expiresAt: text,
  revokedAt: v.nullish(v.string(), null),
});

const createdInvite = v.looseObject({ ...invite.entries, denName: text });

const auditEntry = v.looseObject({ id: text, createdAt: text, action: text, targetType: text, targetId: text });
const ban = v.looseObject({ accountId: text, username: text, discriminator: text, reason: v.nullish(v.string(), "") });
const bot = v.looseObject({
  id: text,
  name: text,
  capabilities: v.array(v.picklist(["read_messages", "send_messages"])),
  revokedAt: v.nullish(v.string(), null),
});
const userType = v.looseObject({ id: text, name: text, position: finite, memberCount: count });
const timeout = v.looseObject({ accountId: text, expiresAt: text });
const admissionRequest = v.looseObject({
  id: text,
  denId: text,
  accountId: text,
  identityGeneration: count,
  displayName: text,
  governanceStateHash: text,
  policyHash: text,
  expiresAt: text,
});
const ownAdmissionRequest = v.looseObject({ ...admissionRequest.entries, denName: text, stale: v.boolean() });
const approval = v.looseObject({
  approvalHash: text,
  state: text,
  approval: v.looseObject({ payload: v.looseObject({}), signerId: v.optional(v.string()), signature: v.optional(v.string()) }),
});
const device = v.looseObject({
  id: text,
  name: text,
  current: v.boolean(),
  lastSeenAt: v.nullish(v.string(), null),
  identityGeneration: count,
  credentialExpiresAt: v.nullish(v.string(), null),
  credentialHash: text,
});
const onboarding = v.looseObject({
  id: text,
  deviceName: text,
  credential: v.looseObject({ expiresAt: v.optional(v.string()) }),
  credentialHash: text,
});
const unread = v.looseObject({
  resourceKind: v.picklist(["room", "direct"]),
  resourceId: text,
  denId: v.optional(v.string()),
  count,
});
const override = v.looseObject({ scopeId: text, level: text });
const discoverySettings = v.looseObject({ discoverable: v.boolean(), joinPolicy });

type Schema<T> = v.GenericSchema<unknown, T>;
type Reader<T> = (answer: unknown) => T;

function unreadable(): ApiError {
  return new ApiError(UNREADABLE_ANSWER, 0, "unreadable_answer");
}

/** The entries of a list that pass, each once by its key (the first wins), at most `limit`, from the end when `newest`. */
function readList<T>(answer: unknown, entry: Schema<T>, limit: number, key: (item: T) => string, newest = false): T[] {
  if (!Array.isArray(answer)) throw unreadable();
  const kept: T[] = [];
  const seen = new Set<string>();
  // Reading stops once the list is full, so a huge answer costs no more than the entries kept.
  for (let n = 0; n < answer.length && kept.length < limit; n++) {
    const parsed = v.safeParse(entry, answer[newest ? answer.length - 1 - n : n]);
    if (!parsed.success) continue;
    const id = key(parsed.output);
    if (seen.has(id)) continue;
    seen.add(id);
    kept.push(parsed.output);
  }
  return newest ? kept.reverse() : kept;
}

function list<T extends { id: string }>(entry: Schema<T>, limit = SERVICE_LIST_LIMIT): Reader<T[]> {
  return (answer) => readList(answer, entry, limit, (item) => item.id);
}

function listBy<T>(entry: Schema<T>, key: (item: T) => string, limit = SERVICE_LIST_LIMIT): Reader<T[]> {
  return (answer) => readList(answer, entry, limit, key);
}

function record<T>(schema: Schema<T>): Reader<T> {
  return (answer) => {
    const parsed = v.safeParse(schema, answer);
    if (!parsed.success) throw unreadable();
    return parsed.output;
  };
}

// Where a duplicate sender or resource shows twice, React would draw one row for two.
const byAccount = (item: { accountId: string }) => item.accountId;

function notificationState(answer: unknown): T.NotificationState {
  const state = record(
    v.looseObject({
      unread: v.array(v.unknown()),
      roomLevel: text,
      directLevel: text,
      denOverrides: v.array(v.unknown()),
      roomOverrides: v.array(v.unknown()),
    }),
  )(answer);
  return {
    ...state,
    unread: readList(state.unread, unread as Schema<T.UnreadCount>, SERVICE_LIST_LIMIT, (u) => `${u.resourceKind}:${u.resourceId}`),
    denOverrides: listBy(override as Schema<T.NotificationOverride>, (o) => o.scopeId)(state.denOverrides),
    roomOverrides: listBy(override as Schema<T.NotificationOverride>, (o) => o.scopeId)(state.roomOverrides),
  } as T.NotificationState;
}

/** The reader of each operation whose answer the client shows. */
export const ANSWER_READERS: Partial<Record<RequestOperation, Reader<unknown>>> = {
  dens: list(den as Schema<T.Den>),
  discoverDens: list(discoveredDen as Schema<T.DiscoveredDen>),
  joinDiscoverableDen: record(den as Schema<T.Den>),
  joinInvite: record(den as Schema<T.Den>),
  createDen: record(v.looseObject({ den, room }) as Schema<{ den: T.Den; room: T.Room }>),
  denDiscoverySettings: record(discoverySettings as Schema<T.DenDiscoverySettings>),
  updateDenDiscovery: record(discoverySettings as Schema<T.DenDiscoverySettings>),
  rooms: list(room as Schema<T.Room>),
  members: listBy(member as Schema<T.DenMember>, byAccount, MEMBER_LIST_LIMIT),
  listDenUserTypes: list(userType as Schema<T.DenUserType>),
  bans: listBy(ban as Schema<T.DenBan>, byAccount),
  memberTimeouts: listBy(timeout as Schema<T.MemberTimeout>, byAccount),
  createInvite: record(createdInvite as Schema<T.CreatedInvite>),
  invites: list(invite as Schema<T.Invite>),
  audit: list(auditEntry as Schema<T.AuditEntry>),
  bots: list(bot as Schema<T.DenBot>),
  denAdmissionRequests: list(admissionRequest as Schema<T.AdmissionRequest>),
  ownAdmissionRequests: list(ownAdmissionRequest as Schema<T.OwnAdmissionRequest>),
  resubmitAdmissionRequest: record(ownAdmissionRequest as Schema<T.OwnAdmissionRequest>),
  securityApprovals: listBy(approval as unknown as Schema<T.SecurityApprovalEntry>, (a) => a.approvalHash),
  devices: list(device as Schema<T.EnrolledDevice>),
  pendingDeviceOnboardings: list(onboarding as unknown as Schema<T.PendingOnboarding>),
  notificationState,
  messages: (answer) => readList(answer, message as Schema<T.EncryptedMessage>, MESSAGE_LIST_LIMIT, (m) => m.id, true),
  directMessages: (answer) => readList(answer, message as Schema<T.EncryptedMessage>, MESSAGE_LIST_LIMIT, (m) => m.id, true),
  directConversations: list(directConversation as Schema<T.DirectConversation>),
  createDirectConversation: record(directConversation as Schema<T.DirectConversation>),
};

/** The answer of an operation as the client may use it; answers of other operations pass unchanged. */
export function readAnswer(operation: RequestOperation, answer: unknown): unknown {
  const reader = ANSWER_READERS[operation];
  return reader ? reader(answer) : answer;
}
