// A scripted client for the tests: device and identity keys on node:crypto, the signed records a
// real client builds, and API calls carrying the protocol headers.
import { randomBytes, randomUUID } from "node:crypto";
import { base64url, canonicalJson, objectHash, sha256, type Json } from "../../src/canonical.ts";
import { generateSigningKey, signPayload, type SigningKey } from "../../src/p256.ts";
import { DEN_POLICY_TEMPLATE, GOVERNANCE_GENESIS_PRIOR } from "../../src/records.ts";

export const HEADERS = { "Content-Type": "application/json", "X-Moxary-Protocol-Epoch": "2", "X-Moxary-Client-Version": "0.1.0" };

export class ApiFailure extends Error {
  constructor(readonly status: number, readonly code: string, message: string) {
    super(message);
  }
}

export async function api(base: string, path: string, opts: { method?: string; body?: unknown; token?: string; headers?: Record<string, string> } = {}): Promise<any> {
  const res = await fetch(base + path, {
    method: opts.method ?? (opts.body === undefined ? "GET" : "POST"),
    headers: { ...HEADERS, ...(opts.token ? { Authorization: `Bearer ${opts.token}` } : {}), ...opts.headers },
    body: opts.body === undefined ? undefined : JSON.stringify(opts.body),
  });
  const text = await res.text();
  const value = text ? JSON.parse(text) : undefined;
  if (!res.ok) throw new ApiFailure(res.status, value?.code ?? "request_failed", value?.message ?? `Request failed (${res.status})`);
  return value;
}

export const nonce = () => base64url(randomBytes(24));
export const iso = (ms = Date.now()) => new Date(ms).toISOString();
export const idem = (publicKey: string, label: string) => `${label}:${base64url(sha256(label + "\u0000" + publicKey))}`;

export interface Signed { payload: any; signerId: string; signature: string }

export function signed(key: SigningKey, signerId: string, payload: Json): Signed {
  return { payload, signerId, signature: signPayload(key.privateKey, payload) };
}

export class TestDevice {
  readonly signing = generateSigningKey();
  readonly encryption = generateSigningKey(); // only its public point travels here
  identity?: SigningKey;
  accountId = randomUUID();
  deviceId = randomUUID();
  token = "";
  credentialHash = "";
  generation = 1;
  constructor(readonly base: string, readonly email: string, readonly password = "correct horse battery", readonly username = "harbor") {}

  call(path: string, opts: { method?: string; body?: unknown } = {}) {
    return api(this.base, path, { ...opts, token: this.token });
  }

  credential(deviceId = this.deviceId, generation = 1): any {
    const now = Date.now();
    return {
      version: 1, protocolEpoch: 2, accountId: this.accountId, identityGeneration: generation, deviceId,
      encryptionPublicKey: this.encryption.publicKey, signingPublicKey: this.signing.publicKey,
      issuedAt: iso(now), expiresAt: iso(now + 4320 * 3600_000), capabilities: ["message_signing", "device_onboarding"], nonce: nonce(),
    };
  }

  registrationBody(): any {
    this.identity = generateSigningKey();
    const genesis = { version: 1, protocolEpoch: 2, accountId: this.accountId, generation: 1, signingPublicKey: this.identity.publicKey, createdAt: iso(), nonce: nonce() };
    const credential = this.credential();
    const authorization = { version: 1, protocolEpoch: 2, credentialHash: objectHash(credential), authorizerKind: "account_identity", authorizerId: this.accountId, authorizerCredentialHash: null };
    return {
      email: this.email, password: this.password, username: this.username, totpCode: "", deviceName: "Desktop device",
      encryptionPublicKey: this.encryption.publicKey, signingPublicKey: this.signing.publicKey,
      idempotencyKey: idem(this.signing.publicKey, "register"), accountId: this.accountId, deviceId: this.deviceId,
      identityGenesis: genesis, identityGenesisSignature: signPayload(this.identity.privateKey, genesis),
      deviceCredential: credential, deviceCandidateSignature: signPayload(this.signing.privateKey, credential),
      deviceAuthorization: signed(this.identity, this.accountId, authorization),
    };
  }

  async register(): Promise<any> {
    const session = await api(this.base, "/api/v1/accounts/register", { body: this.registrationBody() });
    this.adopt(session);
    return session;
  }

  loginBody(totpCode = ""): any {
    return {
      email: this.email, password: this.password, username: "", totpCode, deviceName: "Desktop device",
      encryptionPublicKey: this.encryption.publicKey, signingPublicKey: this.signing.publicKey, idempotencyKey: idem(this.signing.publicKey, "login"),
    };
  }

  adopt(session: any): void {
    this.token = session.token;
    this.deviceId = session.deviceId;
    this.accountId = session.account.id;
    this.credentialHash = session.credentialHash;
    this.generation = session.identityGeneration;
  }

  // Signed Den records as the client's builders make them.
  denGenesis(name: string, displayName: string) {
    const denId = randomUUID();
    const roomId = randomUUID();
    const now = iso();
    const genesis = { version: 1, protocolEpoch: 2, denId, sequence: 1, action: "den_genesis", subjectAccountId: this.accountId,
      subjectIdentityGeneration: this.generation, role: "owner", displayName, priorStateHash: GOVERNANCE_GENESIS_PRIOR, occurredAt: now, nonce: nonce() };
    const policy = { version: 1, protocolEpoch: 2, scopeKind: "den", scopeId: denId, parentPolicyHash: null, schemaVersion: 1, cedarLanguageVersion: "4.12",
      controls: { identityAdmission: "moderator_approval", roomIdentityAdmission: "inherit_den", deviceAdmission: "inherit_approved_user", identityGenerationChange: "moderator_approval" },
      overrideMode: "rooms_may_only_strengthen", cedarPolicy: DEN_POLICY_TEMPLATE, signerIdentity: this.accountId, activationTime: now, nonce: nonce() };
    const binding = { version: 1, protocolEpoch: 2, roomId, denId, keyVersion: 1, governanceStateHash: objectHash(genesis), priorBindingHash: null, boundAt: now, nonce: nonce() };
    return {
      name, displayName, denId, roomId,
      genesis: signed(this.signing, this.deviceId, genesis),
      policy: signed(this.signing, this.deviceId, policy),
      roomBinding: signed(this.signing, this.deviceId, binding),
      idempotencyKey: `den-genesis:${denId}`,
    };
  }

  governanceEvent(denId: string, head: { sequence: number; eventHash: string }, subject: { accountId: string; identityGeneration: number; displayName?: string }, action: string, role: string | null) {
    const event = { version: 1, protocolEpoch: 2, denId, sequence: head.sequence + 1, action, subjectAccountId: subject.accountId,
      subjectIdentityGeneration: subject.identityGeneration, role, displayName: action === "membership_grant" ? subject.displayName ?? null : null,
      priorStateHash: head.eventHash, occurredAt: iso(), nonce: nonce() };
    return { event: signed(this.signing, this.deviceId, event), idempotencyKey: `governance:${objectHash(event)}` };
  }

  roomBinding(denId: string, roomId: string, keyVersion: number, governanceStateHash: string, priorBindingHash: string | null) {
    const binding = { version: 1, protocolEpoch: 2, roomId, denId, keyVersion, governanceStateHash, priorBindingHash, boundAt: iso(), nonce: nonce() };
    return signed(this.signing, this.deviceId, binding);
  }
}

export const hashOf = (v: unknown) => objectHash(v as Json);
export const canonical = (v: unknown) => canonicalJson(v as Json);

// The failure of a request that must fail.
export async function failure(p: Promise<unknown>): Promise<ApiFailure> {
  try {
    await p;
  } catch (e) {
    if (e instanceof ApiFailure) return e;
    throw e;
  }
  throw new Error("the request succeeded");
}

export type Controls = { identityAdmission: string; roomIdentityAdmission: string; deviceAdmission: string; identityGenerationChange: string };

// A signed copy of a policy payload with other controls, as the client's policy change builds it.
export function policyChange(device: TestDevice, active: any, changes: Partial<Controls> & { overrideMode?: string; scopeKind?: string; scopeId?: string; parentPolicyHash?: string | null }) {
  const { overrideMode, scopeKind, scopeId, parentPolicyHash, ...controls } = changes;
  const payload = {
    ...active, controls: { ...active.controls, ...controls }, overrideMode: overrideMode ?? active.overrideMode,
    scopeKind: scopeKind ?? active.scopeKind, scopeId: scopeId ?? active.scopeId, parentPolicyHash: parentPolicyHash === undefined ? active.parentPolicyHash : parentPolicyHash,
    signerIdentity: device.accountId, activationTime: iso(), nonce: nonce(),
  };
  return { policy: signed(device.signing, device.deviceId, payload), idempotencyKey: `policy:${objectHash(payload)}` };
}

// Sets a scope's policy through the service, from the policy active there now.
export async function setPolicy(device: TestDevice, scopeKind: string, scopeId: string, changes: Parameters<typeof policyChange>[2]) {
  const active = await device.call(`/api/v1/security/policies/${scopeKind}/${scopeId}`);
  const change = policyChange(device, active.policy.payload, changes);
  await device.call(`/api/v1/security/policies/${scopeKind}/${scopeId}`, { method: "PUT", body: { ...change, expectedPolicyHash: active.policyHash } });
  return change.policy;
}

// The head of a Den's governance chain as the client reads it.
export async function governanceHead(device: TestDevice, denId: string) {
  const chain = await device.call(`/api/v1/dens/${denId}/governance`);
  const last = chain[chain.length - 1];
  return { sequence: last.event.payload.sequence as number, eventHash: last.eventHash as string };
}

// The admission verifier's input for a room, from evidence fetched at the latest checkpoint.
export async function roomAdmissionInput(device: TestDevice, denId: string, roomId: string, expectedKeyVersion = 1) {
  const bundle = await device.call("/api/v1/transparency/checkpoint/latest");
  const size = bundle.checkpoint.payload.treeSize;
  const ev = await device.call(`/api/v1/rooms/${roomId}/admission-evidence?pinnedTreeSize=${size}`);
  const input = {
    denId, roomId, expectedKeyVersion, generatedAt: ev.generatedAt, checkpoint: ev.checkpoint, pinnedCheckpoint: bundle.checkpoint.payload,
    consistencyProof: ev.consistencyProof, logEntries: ev.logEntries, stateProofs: ev.stateProofs, policy: ev.policy, recipients: ev.recipients,
    verifiedApprovalCheckpoints: ev.approvalCheckpoints.map((a: any) => ({
      checkpointHash: hashOf(a.bundle.checkpoint), treeSize: a.bundle.checkpoint.payload.treeSize, timestamp: a.bundle.checkpoint.payload.timestamp,
      manifestGeneration: a.bundle.checkpoint.payload.manifestGeneration, manifestHash: a.bundle.checkpoint.payload.manifestHash,
    })),
    expectedCheckpointHash: hashOf(bundle.checkpoint), now: iso(),
  };
  return { ev, input, bundle };
}

// An approval statement as the client signs it, bound to the latest checkpoint.
export async function approvalBody(signer: TestDevice, fields: { subjectKind: string; subjectId: string; action: string; scopeKind: string; scopeId: string; policyHash: string; governanceStateHash: string }) {
  const bundle = await signer.call("/api/v1/transparency/checkpoint/latest");
  const payload = {
    version: 1, protocolEpoch: 2, signerAccountId: signer.accountId, signerIdentityGeneration: signer.generation, signerDeviceId: signer.deviceId, ...fields,
    checkpointHash: hashOf(bundle.checkpoint), issuedAt: iso(), expiresAt: iso(Date.now() + 24 * 3600_000), nonce: randomUUID().replace(/-/g, ""),
  };
  return { approval: signed(signer.signing, signer.deviceId, payload), idempotencyKey: `approval:${hashOf(payload)}` };
}

// A Den whose owner approved and granted three users and made one an administrator and one a
// moderator: the four roles, each with its own device, under the Den's first policy.
export async function denWithRoles(base: string, name = "Roles") {
  const [owner, admin, mod, member] = ["owner", "admin", "mod", "member"].map((n) => new TestDevice(base, `${n}-${randomUUID()}@example.org`, "correct horse battery", n));
  for (const d of [owner, admin, mod, member]) await d.register();
  const creation = owner.denGenesis(name, "Owner");
  await owner.call("/api/v1/dens", { body: creation });
  const { denId, roomId } = creation;
  const submit = async (subject: TestDevice, action: string, role: string, displayName?: string) => {
    const event = owner.governanceEvent(denId, await governanceHead(owner, denId), { accountId: subject.accountId, identityGeneration: 1, displayName }, action, role);
    await owner.call(`/api/v1/dens/${denId}/governance`, { body: { ...event, roomBindings: [] } });
  };
  for (const [d, displayName] of [[admin, "Admin"], [mod, "Mod"], [member, "Member"]] as const) {
    const { policyHash } = await owner.call(`/api/v1/security/policies/den/${denId}`);
    const head = await governanceHead(owner, denId);
    const fields = { subjectKind: "identity", subjectId: d.accountId, action: "den_identity_admission", scopeKind: "den", scopeId: denId, policyHash, governanceStateHash: head.eventHash };
    await owner.call(`/api/v1/security/approvals/den/${denId}`, { body: await approvalBody(owner, fields) });
    await submit(d, "membership_grant", "member", displayName);
  }
  await submit(admin, "role_grant", "administrator");
  await submit(mod, "role_grant", "moderator");
  return { owner, admin, mod, member, denId, roomId };
}

// A signed membership revocation with the rebinding of every room of the Den it requires.
export async function revokeMember(owner: TestDevice, denId: string, subject: { accountId: string; identityGeneration: number }) {
  const revocation = owner.governanceEvent(denId, await governanceHead(owner, denId), subject, "membership_revocation", null);
  const rooms = await owner.call(`/api/v1/dens/${denId}/rooms`);
  const bindings = await Promise.all(rooms.map(async (r: any) => {
    const current = await owner.call(`/api/v1/rooms/${r.id}/security-binding`);
    return owner.roomBinding(denId, r.id, current.binding.payload.keyVersion + 1, objectHash(revocation.event.payload), current.bindingHash);
  }));
  await owner.call(`/api/v1/dens/${denId}/governance`, { body: { ...revocation, roomBindings: bindings } });
}

// Assisted recovery of an account on a new device: the account moves to its next identity
// generation, and its old devices end. Answers the new device, signed in.
export async function recoverIdentity(old: TestDevice): Promise<TestDevice> {
  const d = new TestDevice(old.base, old.email, old.password, old.username);
  d.accountId = old.accountId;
  const login = await api(d.base, "/api/v1/sessions", { body: d.loginBody() });
  const started = await api(d.base, "/api/v1/accounts/identity-recovery/start", { body: { onboardingToken: login.challenge.onboardingToken, email: d.email, password: d.password, totpCode: null } });
  const identity = generateSigningKey();
  const generation = old.generation + 1;
  const accountId = d.accountId;
  const recovery = { version: 1, protocolEpoch: 2, accountId, previousGeneration: old.generation, newGeneration: generation, newSigningPublicKey: identity.publicKey, recoveredAt: iso(), nonce: nonce() };
  const genesis = { version: 1, protocolEpoch: 2, accountId, generation, signingPublicKey: identity.publicKey, createdAt: iso(), nonce: nonce() };
  const credential = d.credential(login.challenge.credential.deviceId, generation);
  const authorization = { version: 1, protocolEpoch: 2, credentialHash: objectHash(credential), authorizerKind: "account_identity", authorizerId: accountId, authorizerCredentialHash: null };
  const recoveryRequest = {
    recovery, signature: signPayload(identity.privateKey, recovery), newGenesis: genesis, newGenesisSignature: signPayload(identity.privateKey, genesis),
    newDeviceCredential: credential, newDeviceCandidateSignature: signPayload(d.signing.privateKey, credential),
    newDeviceAuthorization: signed(identity, accountId, authorization), idempotencyKey: idem(identity.publicKey, "assisted-recovery"),
  };
  d.adopt(await api(d.base, "/api/v1/accounts/identity-recovery/complete", { body: { token: started.developmentRecoveryToken, recoveryRequest } }));
  d.identity = identity;
  return d;
}
