// Headless engine sessions against the service double, over real HTTP on loopback and
// through the real WebAssembly core. Usage in a Vitest file (the harness FIRST: importing it
// starts the double and points the client's service address at it before the client's
// configuration loads):
//
//   import { admitMember, createTestAccount, createTestDen, roomFor, serviceDouble } from "./testing/engineHarness";
//   import { ensureRoomKey } from "./conversationKeys";
//
//   const owner = await createTestAccount("owner");
//   const member = await createTestAccount("member");
//   const { den, room } = await createTestDen(owner, "Harbor");
//   await admitMember(owner, den.id, member);
//   await ensureRoomKey(owner.session, await roomFor(owner, den.id, room.id));
//
// Every account is registered with the client's own builders (device keys with an identity
// key, signed registration proofs), keeps its own memory vault, and has an `EngineSession`
// (`account.session`) whose rendered state is readable with `session.state()`;
// `addTestDevice` enrols a further device of an account, `recoverTestAccount` takes it through
// assisted recovery onto a new device. `serviceDouble.world` exposes the
// double's stored envelopes and its transparency switches. One double per test file. The
// security core must be built (`make wasm`).

import { serviceDouble } from "./serviceDouble";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { memoryVaultBackend } from "../../security/memoryVault";
import { deviceRecordKey, generateDeviceKeys, type DeviceKeys } from "../../security/deviceKeys";
import { base64UrlEncode, randomBytes } from "../../security/encoding";
import {
  buildDeviceCandidate,
  buildDenGenesis,
  buildDirectAcceptance,
  buildDirectEstablishment,
  buildGovernanceEvent,
  buildRegistrationProofs,
  deriveIdempotencyKey,
  prepareAssistedRecovery,
  randomNonce,
  signObject,
} from "../../security/protocolObjects";
import { loadSecurityCore, objectHash } from "../../security/securityCore";
import { fetchTransparency } from "../api";
import { apiClient } from "../apiClient";
import type { Den, DirectConversation, JsonObject, Room, Session } from "../apiTypes";
import { createEngineSession, type EngineSession, type EngineVault } from "../engineSession";

const CORE_FILE = new URL("../../security/wasm/security-core.wasm", import.meta.url);

/**
 * Loads the core once for this file. The bridge fetches the module's own address, which
 * Node's fetch cannot read from disk; that one fetch is answered from the file and every
 * other request goes to the network as usual.
 */
async function loadCoreFromDisk(): Promise<void> {
  const networkFetch = globalThis.fetch;
  const bytes = readFileSync(fileURLToPath(CORE_FILE));
  globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
    const address = input instanceof Request ? input.url : String(input);
    if (address.startsWith("file:")) return new Response(bytes, { headers: { "content-type": "application/wasm" } });
    return networkFetch(input, init);
  }) as typeof fetch;
  try {
    await loadSecurityCore();
  } finally {
    globalThis.fetch = networkFetch;
  }
}

await loadCoreFromDisk();

export { serviceDouble };

export const TEST_PASSWORD = "correct horse battery staple";

export interface TestAccount {
  session: EngineSession;
  accountId: string;
  deviceId: string;
  token: string;
  email: string;
  username: string;
  keys: DeviceKeys;
  vault: EngineVault;
}

let accountCount = 0;

async function keyPair(algorithm: "ECDH" | "ECDSA"): Promise<{ privateKey: CryptoKey; publicKey: string }> {
  const usages: KeyUsage[] = algorithm === "ECDH" ? ["deriveBits"] : ["sign", "verify"];
  const pair = await crypto.subtle.generateKey({ name: algorithm, namedCurve: "P-256" }, false, usages);
  return { privateKey: pair.privateKey, publicKey: base64UrlEncode(new Uint8Array(await crypto.subtle.exportKey("raw", pair.publicKey))) };
}

/**
 * A device's keys as the client makes them, without the sealed device record: the record
 * costs a 310,000-round key derivation that headless sessions never need.
 */
export async function testDeviceKeys(withIdentity: boolean): Promise<DeviceKeys> {
  const [encryption, signing, identity] = await Promise.all([
    keyPair("ECDH"),
    keyPair("ECDSA"),
    withIdentity ? keyPair("ECDSA") : undefined,
  ]);
  const keys: DeviceKeys = {
    encryptionPrivateKey: encryption.privateKey,
    encryptionPublicKey: encryption.publicKey,
    signingPrivateKey: signing.privateKey,
    signingPublicKey: signing.publicKey,
    vaultKey: randomBytes(32),
  };
  if (identity) {
    keys.identitySigningPrivateKey = identity.privateKey;
    keys.identitySigningPublicKey = identity.publicKey;
    keys.identityGeneration = 1;
  }
  return keys;
}

/** A new memory vault of its own (not the page's one open vault). */
export function createTestVault(): EngineVault {
  const backend = memoryVaultBackend(`engine-test-${crypto.randomUUID()}`);
  return {
    secureGet: (key) => backend.get(key),
    secureSet: (key, value) => backend.set(key, value),
    secureRemove: (key) => backend.remove(key),
  };
}

/** A device's headless session, with a vault of its own, from the service's session record. */
function signedIn(record: Session, keys: DeviceKeys): Pick<TestAccount, "session" | "deviceId" | "token" | "keys" | "vault"> {
  const vault = createTestVault();
  const session = createEngineSession({
    token: record.token,
    account: { ...record.account, email: record.email, identityGeneration: record.identityGeneration },
    deviceId: record.deviceId,
    deviceKeys: keys,
    vault,
  });
  return { session, deviceId: record.deviceId, token: record.token, keys, vault };
}

/** Registers a new account with one device and answers its headless engine session. */
export async function createTestAccount(username = "member"): Promise<TestAccount> {
  accountCount += 1;
  const email = `${username}.${accountCount}.${crypto.randomUUID().slice(0, 8)}@example.org`;
  const keys = await testDeviceKeys(true);
  const accountId = crypto.randomUUID();
  const deviceId = crypto.randomUUID();
  const proofs = await buildRegistrationProofs(keys, accountId, deviceId);
  const registered = await apiClient.register({
    email,
    password: TEST_PASSWORD,
    username,
    deviceName: "Test device",
    encryptionPublicKey: keys.encryptionPublicKey,
    signingPublicKey: keys.signingPublicKey,
    idempotencyKey: await deriveIdempotencyKey(keys.signingPublicKey, "register"),
    accountId,
    deviceId,
    ...proofs,
  });
  return { ...signedIn(registered, keys), accountId, email, username };
}

/**
 * Enrols another device of the account (signed in with new keys, authorized by the account
 * identity key the first device holds) and answers its own session and vault.
 */
export async function addTestDevice(account: TestAccount): Promise<TestAccount> {
  const keys = await testDeviceKeys(false);
  const answer = await apiClient.login({
    email: account.email,
    password: TEST_PASSWORD,
    deviceName: "Another test device",
    encryptionPublicKey: keys.encryptionPublicKey,
    signingPublicKey: keys.signingPublicKey,
    idempotencyKey: await deriveIdempotencyKey(keys.signingPublicKey, "login"),
  });
  if (!("challenge" in answer) || !("onboardingToken" in answer.challenge)) throw new Error("the device was not asked to onboard");
  const { onboardingToken, credential, credentialHash } = answer.challenge;
  const withIdentity: DeviceKeys = {
    ...keys,
    identitySigningPrivateKey: account.keys.identitySigningPrivateKey,
    identitySigningPublicKey: account.keys.identitySigningPublicKey,
  };
  const candidate = await buildDeviceCandidate(withIdentity, credential, credentialHash);
  await apiClient.submitDeviceCandidate(onboardingToken, {
    ...candidate,
    idempotencyKey: await deriveIdempotencyKey(keys.signingPublicKey, "candidate"),
  });
  return { ...account, ...signedIn(await apiClient.completeDeviceOnboarding(onboardingToken), keys) };
}

/**
 * Assisted recovery of the account, as the recovering device's client does it when every
 * trusted device is lost: a new device signs in, asks for recovery, and completes it with the
 * client's own recovery request (a new identity key of the next generation, the recovery
 * signed by it). The service revokes the old devices. Answers the account on the new device,
 * with a new vault (nothing of the old device's is carried over).
 */
export async function recoverTestAccount(account: TestAccount): Promise<TestAccount> {
  const { keys, record } = await generateDeviceKeys(TEST_PASSWORD);
  const answer = await apiClient.login({
    email: account.email,
    password: TEST_PASSWORD,
    deviceName: "Recovering test device",
    encryptionPublicKey: keys.encryptionPublicKey,
    signingPublicKey: keys.signingPublicKey,
    idempotencyKey: await deriveIdempotencyKey(keys.signingPublicKey, "login"),
  });
  if (!("challenge" in answer) || !("onboardingToken" in answer.challenge)) throw new Error("the device was not asked to onboard");
  const started = await apiClient.startAssistedRecovery({
    onboardingToken: answer.challenge.onboardingToken,
    email: account.email,
    password: TEST_PASSWORD,
  });
  const token = started.developmentRecoveryToken;
  if (!token) throw new Error("the service handed out no recovery token");
  const challenge = await apiClient.assistedRecoveryChallenge(token);
  const prepared = { keys, record, storageKey: deviceRecordKey(account.email), isNew: true };
  const { prepared: recovered, recoveryRequest } = await prepareAssistedRecovery(prepared, TEST_PASSWORD, challenge);
  const session = await apiClient.completeAssistedRecovery(token, recoveryRequest);
  return { ...account, ...signedIn(session, recovered.keys) };
}

/** Creates a Den (owner role) with its first room, as the owner's client does. */
export async function createTestDen(owner: TestAccount, name = "Harbor"): Promise<{ den: Den; room: Room }> {
  const request = await buildDenGenesis(owner.keys, owner.accountId, owner.deviceId, 1, name, owner.username);
  return apiClient.createDen(owner.token, request);
}

/** The room as the account's room list shows it (with its own `canAccess`). */
export async function roomFor(account: TestAccount, denId: string, roomId: string): Promise<Room> {
  const room = (await apiClient.rooms(account.token, denId)).find((r) => r.id === roomId);
  if (!room) throw new Error(`room ${roomId} is not listed for ${account.username}`);
  return room;
}

/**
 * Admits `member` to the Den the way the Den requires by default: an invite, the member's
 * admission request, the owner's signed identity approval at the current checkpoint, then
 * the owner's membership grant.
 */
export async function admitMember(owner: TestAccount, denId: string, member: TestAccount, displayName = member.username): Promise<void> {
  const invite = await apiClient.createInvite(owner.token, denId);
  const admissionKey = await deriveIdempotencyKey(member.keys.signingPublicKey, `den-admission:${invite.code.toUpperCase()}`);
  await apiClient.requestDenAdmission(member.token, invite.code, displayName, admissionKey);
  const request = (await apiClient.denAdmissionRequests(owner.token, denId)).find((r) => r.accountId === member.accountId);
  if (!request) throw new Error("the admission request is not listed");
  const latest = (await fetchTransparency("/api/v1/transparency/checkpoint/latest")) as { checkpoint: JsonObject };
  const now = Date.now();
  const approval: JsonObject = {
    version: 1,
    protocolEpoch: 2,
    signerAccountId: owner.accountId,
    signerIdentityGeneration: 1,
    signerDeviceId: owner.deviceId,
    subjectKind: "identity",
    subjectId: member.accountId,
    action: "den_identity_admission",
    scopeKind: "den",
    scopeId: denId,
    policyHash: request.policyHash,
    governanceStateHash: request.governanceStateHash,
    checkpointHash: await objectHash(latest.checkpoint),
    issuedAt: new Date(now).toISOString(),
    expiresAt: new Date(now + 24 * 3600_000).toISOString(),
    nonce: randomNonce(),
  };
  const signed = { payload: approval, signerId: owner.deviceId, signature: await signObject(owner.keys.signingPrivateKey, approval) };
  await apiClient.submitSecurityApproval(owner.token, "den", denId, signed, `approval:${await objectHash(approval)}`);
  const governance = await apiClient.governanceEvents(owner.token, denId);
  const head = governance[governance.length - 1]!;
  const grant = await buildGovernanceEvent(
    owner.keys,
    owner.deviceId,
    denId,
    { sequence: head.event.payload.sequence as number, eventHash: head.eventHash },
    { accountId: member.accountId, identityGeneration: 1, displayName },
    "membership_grant",
    "member",
  );
  await apiClient.submitGovernanceEvent(owner.token, denId, grant.event, grant.idempotencyKey, []);
}

export const DIRECT_BINDING_PREFIX = "moxary.direct-binding.v1.";

/**
 * Opens an accepted direct conversation between the two accounts (the first asks, the
 * second accepts the signed binding) and pins its binding in both vaults. Answers the
 * conversation as each side lists it.
 */
export async function connectDirect(
  requester: TestAccount,
  peer: TestAccount,
): Promise<{ forRequester: DirectConversation; forPeer: DirectConversation }> {
  const created = await apiClient.createDirectConversation(requester.token, peer.accountId);
  const participants = [
    { accountId: requester.accountId, identityGeneration: 1 },
    { accountId: peer.accountId, identityGeneration: 1 },
  ];
  const establishment = await buildDirectEstablishment(requester.keys, requester.deviceId, created.id, participants);
  await apiClient.bindDirectConversation(requester.token, created.id, establishment);
  const fetched = await apiClient.directSecurityBinding(peer.token, created.id);
  await apiClient.acceptDirectConversationBinding(
    peer.token,
    created.id,
    await buildDirectAcceptance(peer.keys, peer.deviceId, fetched.establishment),
  );
  const payload = establishment.payload;
  const binding = JSON.stringify({
    conversationId: created.id,
    participantAccountIds: payload.participantAccountIds,
    participantIdentityGenerations: payload.participantIdentityGenerations,
    establishmentHash: await objectHash(payload),
  });
  await Promise.all([requester, peer].map((a) => a.vault.secureSet(DIRECT_BINDING_PREFIX + created.id, binding)));
  const listed = async (a: TestAccount) => (await apiClient.directConversations(a.token)).find((c) => c.id === created.id)!;
  return { forRequester: await listed(requester), forPeer: await listed(peer) };
}
