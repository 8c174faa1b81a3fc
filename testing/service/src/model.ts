// The double's in-memory world: accounts, devices, sessions, Dens, rooms, direct conversations,
// and the transparency log that every signed change goes through. Everything is lost on exit
// unless the double was given a state file (keptState.ts), as `make run` does.
import { randomBytes, randomUUID, scryptSync, timingSafeEqual } from "node:crypto";
import { canonicalJson, type Json } from "./canonical.ts";
import { signedJson, type Signed } from "./records.ts";
import { TransparencyLog, type KeptLog, type TransparencyOptions } from "./transparency.ts";
import { HttpError } from "./http.ts";
import { noMessageFaults } from "./messageFaults.ts";

export interface AuthorizationLink {
  credentialHash: string;
  credential: Signed;
  authorization: Signed;
  authorizationPublicKey: string;
}

export interface Device {
  id: string;
  accountId: string;
  name: string;
  credential: Signed;
  credentialHash: string;
  authorization: Signed;
  authorizationPublicKey: string;
  chain: AuthorizationLink[];
  revoked: boolean;
  lastSeenAt: string;
  approvalPolicy: string;
}

export interface Account {
  id: string;
  email: string;
  emailKey: string;
  passwordHash: string;
  username: string;
  discriminator: string;
  emailVerified: boolean;
  totpSecret?: string;
  totpPending?: string;
  identityGeneration: number;
  genesis: Signed;
  identityKey: string;
  devices: Map<string, Device>;
  blocked: Set<string>;
  deletion?: { state: string; scheduledFor: string | null };
  presence: string;
  presenceAt: number;
  keyApprovalPolicy: string;
  notify: { roomLevel: string; directLevel: string; denOverrides: Map<string, string>; roomOverrides: Map<string, string> };
  readCounts: Map<string, number>; // resource id -> messages seen
}

export interface Session {
  token: string;
  accountId: string;
  deviceId: string;
  createdAt: string;
}

export interface Member {
  accountId: string;
  displayName: string;
  role: "owner" | "administrator" | "moderator" | "member";
  identityGeneration: number;
  governanceEventHash: string;
  admission?: { approvalHashes: string[]; policyHash: string; governanceHash: string; eventHash: string; action: string };
  userTypeIds: string[];
}

export interface GovernanceRecord {
  eventHash: string;
  event: Signed;
  logIndex: number;
}

export interface Approval {
  approvalHash: string;
  approval: Signed;
  logIndex: number;
  state: string;
}

export interface Envelope {
  recipientDeviceId: string;
  nonce: string;
  ciphertext: string;
  senderDeviceId: string;
  senderEncryptionPublicKey: string;
}

export interface StoredMessage {
  id: string;
  senderAccountId: string;
  senderDeviceId: string;
  clientEventId: string;
  keyVersion?: number;
  createdAt: string;
  receivedAt: string;
  nonce: string;
  ciphertext: string;
  signature: string;
}

export interface Room {
  id: string;
  denId: string;
  name: string;
  topic: string;
  motd: string;
  category: string | null;
  kind: string;
  visibility: string;
  minimumRole: string;
  keyVersion: number;
  allowedUserTypeIds: string[];
  position: number;
  binding: Signed;
  bindingHash: string;
  denied: Set<string>;
  allowed: Set<string>; // members let in below the room's minimum role
  policy?: { policyHash: string; policy: Signed; logIndex: number }; // the room's own policy, when it has one
  envelopes: Map<string, Envelope>; // keyVersion ":" recipient device id
  recoveryEnvelopes: Map<number, { keyVersion: number; salt: string; nonce: string; ciphertext: string }>;
  messages: StoredMessage[];
  rekeyOwnerAccountId: string;
}

export interface Invite {
  id: string;
  code: string;
  uses: number;
  maxUses: number;
  expiresAt: string;
  revokedAt: string | null;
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

export interface Den {
  id: string;
  name: string;
  description: string;
  iconDataUrl: string | null;
  joinPolicy: string;
  discoverable: boolean;
  members: Map<string, Member>;
  governance: GovernanceRecord[];
  policy: { policyHash: string; policy: Signed; logIndex: number };
  approvals: Approval[];
  rooms: Map<string, Room>;
  invites: Map<string, Invite>;
  bans: Map<string, string>;
  timeouts: Map<string, string>;
  userTypes: Map<string, { id: string; name: string; position: number }>;
  bots: Map<string, { id: string; name: string; capabilities: string[]; revokedAt: string | null; encryptionPublicKey: string; signingPublicKey: string; tokenHash: string }>;
  admissionRequests: Map<string, AdmissionRequest>;
  audit: { id: string; createdAt: string; action: string; targetType: string; targetId: string }[];
}

export interface DirectConversation {
  id: string;
  requesterId: string;
  peerId: string;
  status: "pending" | "accepted" | "declined";
  establishment?: Signed;
  acceptance?: Signed;
  envelopes: Map<string, Envelope>;
  messages: StoredMessage[];
}

export interface LegacyAccount {
  id: string;
  email: string;
  passwordHash: string;
  username: string;
  deviceId: string; // the device id its claim must use
}

export type Change = { type: string; id?: string };

export interface WorldOptions extends TransparencyOptions {
  requireEmailVerification?: boolean;
  signupCountryCode?: string;
  signupAllowed?: boolean;
  sfuUrl?: string;
  mediaSecret?: string;
}

export const ROLES = ["member", "moderator", "administrator", "owner"] as const;

export class World {
  readonly log: TransparencyLog;
  readonly accounts = new Map<string, Account>();
  readonly accountsByEmail = new Map<string, string>();
  readonly sessions = new Map<string, Session>();
  readonly dens = new Map<string, Den>();
  readonly rooms = new Map<string, Room>();
  readonly directs = new Map<string, DirectConversation>();
  readonly idempotent = new Map<string, unknown>();
  readonly legacyAccounts = new Map<string, LegacyAccount>(); // by lower-cased e-mail
  // The route modules' own records (pending e-mail checks, onboardings, recoveries…), by name.
  readonly tables = new Map<string, Map<string, unknown>>();
  /** Switches of a hostile service's message lists, for client tests; off by default. */
  readonly messageFaults = noMessageFaults();
  private readonly listeners = new Set<(accountId: string, change: Change) => void>();

  // With `keptLog`, the log goes on from a state file instead of starting with a new genesis.
  constructor(readonly opts: WorldOptions, keptLog?: KeptLog) {
    this.log = new TransparencyLog(opts, keptLog);
  }

  // A table of records that a restart from a state file keeps, like the world's own collections.
  table<T>(name: string): Map<string, T> {
    let t = this.tables.get(name);
    if (!t) this.tables.set(name, (t = new Map()));
    return t as Map<string, T>;
  }

  // What a state file keeps besides the log: every collection of the world, so one added later
  // is kept too (keptState.ts refuses to write a value it cannot read back).
  keptCollections(): Record<string, Map<unknown, unknown> | Set<unknown>> {
    const out: Record<string, Map<unknown, unknown> | Set<unknown>> = {};
    for (const [name, value] of Object.entries(this)) {
      // The message switches are a test's, not the service's state: a restart starts them off.
      if (name === "log" || name === "opts" || name === "listeners" || name === "messageFaults") continue;
      if (!(value instanceof Map || value instanceof Set)) throw new TypeError(`World.${name} is not a collection a state file can keep`);
      out[name] = value;
    }
    return out;
  }

  now(): number {
    return this.opts.now();
  }

  iso(ms = this.now()): string {
    return new Date(ms).toISOString();
  }

  uuid(): string {
    return randomUUID();
  }

  secret(bytes = 32): string {
    return randomBytes(bytes).toString("base64url");
  }

  onChange(fn: (accountId: string, change: Change) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  notify(accountIds: Iterable<string>, change: Change): void {
    for (const id of new Set(accountIds)) for (const fn of this.listeners) fn(id, change);
  }

  account(id: string): Account {
    const a = this.accounts.get(id);
    if (!a) throw new HttpError(404, "not_found", "Account not found");
    return a;
  }

  activeDevices(a: Account): Device[] {
    return [...a.devices.values()].filter((d) => !d.revoked && d.credential.payload.identityGeneration === a.identityGeneration);
  }

  // State values, written exactly as the admission verifier reads them.
  identityValue(a: Account): string {
    return canonicalJson(signedJson(a.genesis));
  }

  deviceValue(d: Device): string {
    return canonicalJson({
      credentialHash: d.credentialHash,
      credential: signedJson(d.credential),
      authorization: signedJson(d.authorization),
      authorizationPublicKey: d.authorizationPublicKey,
      authorizationChain: d.chain.map((l) => ({
        credentialHash: l.credentialHash,
        credential: signedJson(l.credential),
        authorization: signedJson(l.authorization),
        authorizationPublicKey: l.authorizationPublicKey,
      })),
    });
  }

  deviceIndexValue(a: Account): string {
    const devices = this.activeDevices(a)
      .map((d) => ({ deviceId: d.id, credentialHash: d.credentialHash }))
      .sort((x, y) => Buffer.compare(Buffer.from(x.deviceId), Buffer.from(y.deviceId)));
    return canonicalJson({ accountId: a.id, devices });
  }

  accountStateUpdates(a: Account): [string, string | undefined][] {
    const updates: [string, string | undefined][] = [
      [`identity:${a.id}`, this.identityValue(a)],
      [`device-index:${a.id}`, this.deviceIndexValue(a)],
    ];
    for (const d of a.devices.values()) {
      const active = !d.revoked && d.credential.payload.identityGeneration === a.identityGeneration;
      updates.push([`device:${a.id}:${d.id}`, active ? this.deviceValue(d) : undefined]);
    }
    return updates;
  }

  memberValue(m: Member): string {
    const v: { [k: string]: Json } = {
      accountId: m.accountId,
      identityGeneration: m.identityGeneration,
      role: m.role,
      governanceEventHash: m.governanceEventHash,
    };
    if (m.admission) {
      v.admissionApprovalHashes = m.admission.approvalHashes;
      v.admissionPolicyHash = m.admission.policyHash;
      v.admissionGovernanceHash = m.admission.governanceHash;
      v.admissionEventHash = m.admission.eventHash;
      v.admissionAction = m.admission.action;
    }
    return canonicalJson(v);
  }

  memberIndexValue(den: Den): string {
    const accounts = [...den.members.keys()].sort((x, y) => Buffer.compare(Buffer.from(x), Buffer.from(y)));
    return canonicalJson({ denId: den.id, accounts });
  }

  // An account from before account identities: e-mail, password and name, no identity, no device.
  addLegacyAccount(email: string, password: string, username = email.split("@")[0]): LegacyAccount {
    const key = email.trim().toLowerCase();
    if (this.accountsByEmail.has(key) || this.legacyAccounts.has(key)) throw new Error(`an account with ${email} exists`);
    const legacy = { id: this.uuid(), email: email.trim(), passwordHash: hashPassword(password), username, deviceId: this.uuid() };
    this.legacyAccounts.set(key, legacy);
    return legacy;
  }

  head(den: Den): GovernanceRecord {
    return den.governance[den.governance.length - 1];
  }

  denMemberIds(den: Den): string[] {
    return [...den.members.keys()];
  }
}

// Passwords are kept as scrypt hashes with a per-account salt.
export function hashPassword(password: string): string {
  const salt = randomBytes(16);
  return `${salt.toString("base64url")}:${scryptSync(password, salt, 32).toString("base64url")}`;
}

export function checkPassword(password: string, stored: string): boolean {
  const [salt, hash] = stored.split(":");
  const got = scryptSync(password, Buffer.from(salt, "base64url"), 32);
  const want = Buffer.from(hash, "base64url");
  return got.length === want.length && timingSafeEqual(got, want);
}
