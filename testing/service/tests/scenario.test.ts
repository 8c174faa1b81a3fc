// A scripted scenario: two accounts, a Den with a room, an invite refused for lack of signed
// admission, an approval and a grant, a direct conversation; the evidence the double builds is
// then checked piece by piece and as a whole by the security core.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes, randomUUID } from "node:crypto";
import { startService, type RunningService } from "../src/server.ts";
import { signBytes } from "../src/p256.ts";
import { failure, hashOf, idem, iso, nonce, roomAdmissionInput, signed, TestDevice } from "./support/client.ts";
import { core, missing } from "./support/securityCore.ts";

let svc: RunningService;
let alice: TestDevice, bob: TestDevice, carol: TestDevice;
let denId: string, roomId: string, conversationId: string;
let beforeDen: number;

const latest = (d: TestDevice) => d.call("/api/v1/transparency/checkpoint/latest");

before(async () => {
  svc = await startService({ port: 0 });
  alice = new TestDevice(svc.url, "alice@example.org", "correct horse battery", "alice");
  bob = new TestDevice(svc.url, "bob@example.org", "correct horse battery", "bob");
  carol = new TestDevice(svc.url, "carol@example.org", "correct horse battery", "carol");
  for (const d of [alice, bob, carol]) await d.register();
  beforeDen = (await latest(alice)).checkpoint.payload.treeSize;

  const creation = alice.denGenesis("Harbor", "Alice");
  denId = creation.denId;
  roomId = creation.roomId;
  await alice.call("/api/v1/dens", { body: creation });
  const invite = await alice.call(`/api/v1/dens/${denId}/invites`, { body: { maxUses: 25, expiresInHours: 72 } });
  const join = await failure(bob.call(`/api/v1/invites/${encodeURIComponent(invite.code)}/join`, { body: { displayName: "Bob" } }));
  assert.equal(join.status, 409);
  await bob.call(`/api/v1/invites/${encodeURIComponent(invite.code)}/admission-request`, {
    body: { displayName: "Bob", idempotencyKey: idem(bob.signing.publicKey, `den-admission:${invite.code.toUpperCase()}`) },
  });
  const [request] = await alice.call(`/api/v1/dens/${denId}/admission-requests`);
  const bundle = await latest(alice);
  const approval = {
    version: 1, protocolEpoch: 2, signerAccountId: alice.accountId, signerIdentityGeneration: 1, signerDeviceId: alice.deviceId,
    subjectKind: "identity", subjectId: bob.accountId, action: "den_identity_admission", scopeKind: "den", scopeId: denId,
    policyHash: request.policyHash, governanceStateHash: request.governanceStateHash, checkpointHash: hashOf(bundle.checkpoint),
    issuedAt: iso(), expiresAt: iso(Date.now() + 24 * 3600_000), nonce: randomUUID().replace(/-/g, ""),
  };
  await alice.call(`/api/v1/security/approvals/den/${denId}`, { body: { approval: signed(alice.signing, alice.deviceId, approval), idempotencyKey: `approval:${hashOf(approval)}` } });
  const governance = await alice.call(`/api/v1/dens/${denId}/governance`);
  const head = governance[governance.length - 1];
  const grant = alice.governanceEvent(denId, { sequence: head.event.payload.sequence, eventHash: head.eventHash }, { accountId: bob.accountId, identityGeneration: 1, displayName: "Bob" }, "membership_grant", "member");
  await alice.call(`/api/v1/dens/${denId}/governance`, { body: { ...grant, roomBindings: [] } });

  const conv = await alice.call("/api/v1/direct-conversations", { body: { accountId: bob.accountId } });
  conversationId = conv.id;
  const participants = [alice.accountId, bob.accountId].sort();
  const establishment = { version: 1, protocolEpoch: 2, conversationId, participantAccountIds: participants, participantIdentityGenerations: [1, 1], establishedAt: iso(), nonce: nonce() };
  await alice.call(`/api/v1/direct-conversations/${conversationId}/security-binding`, { body: { establishment: signed(alice.signing, alice.deviceId, establishment) } });
  const fetched = await bob.call(`/api/v1/direct-conversations/${conversationId}/security-binding`);
  const acceptance = { version: 1, protocolEpoch: 2, conversationId, establishmentHash: hashOf(fetched.establishment.payload), participantAccountIds: participants, participantIdentityGenerations: [1, 1], acceptedAt: iso(), nonce: nonce() };
  await bob.call(`/api/v1/direct-conversations/${conversationId}/accept-binding`, { body: { acceptance: signed(bob.signing, bob.deviceId, acceptance) } });
});
after(() => svc.close());

test("the joined member sees the Den, its room and both members", async () => {
  const dens = await bob.call("/api/v1/dens");
  assert.deepEqual(dens.map((d: any) => [d.id, d.role]), [[denId, "member"]]);
  const rooms = await bob.call(`/api/v1/dens/${denId}/rooms`);
  assert.deepEqual(rooms.map((r: any) => [r.id, r.keyVersion, r.canAccess]), [[roomId, 1, true]]);
  assert.equal((await bob.call(`/api/v1/dens/${denId}/members`)).length, 2);
  assert.equal((await failure(carol.call(`/api/v1/dens/${denId}/rooms`))).status, 404, "a non-member does not see the Den");
});

test("a grant without the required approval, or after a stale head, is refused", async () => {
  const governance = await alice.call(`/api/v1/dens/${denId}/governance`);
  const head = governance[governance.length - 1];
  const grant = alice.governanceEvent(denId, { sequence: head.event.payload.sequence, eventHash: head.eventHash }, { accountId: carol.accountId, identityGeneration: 1, displayName: "Carol" }, "membership_grant", "member");
  assert.equal((await failure(alice.call(`/api/v1/dens/${denId}/governance`, { body: { ...grant, roomBindings: [] } }))).code, "approval_required");
  const stale = alice.governanceEvent(denId, { sequence: 1, eventHash: governance[0].eventHash }, { accountId: carol.accountId, identityGeneration: 1, displayName: "Carol" }, "membership_grant", "member");
  assert.equal((await failure(alice.call(`/api/v1/dens/${denId}/governance`, { body: { ...stale, roomBindings: [] } }))).code, "stale_governance");
});

test("room messages: signed by the sender's device, visible to members only", async () => {
  const createdAt = iso();
  const body = { clientEventId: randomUUID(), keyVersion: 1, createdAt, nonce: randomBytes(12).toString("base64url"), ciphertext: randomBytes(40).toString("base64url") };
  const input = ["moxary-message-v2", roomId, "1", body.clientEventId, createdAt, body.nonce, body.ciphertext].join("\n");
  assert.equal((await failure(bob.call(`/api/v1/rooms/${roomId}/messages`, { body: { ...body, signature: signBytes(alice.signing.privateKey, input) } }))).code, "invalid_signature");
  await bob.call(`/api/v1/rooms/${roomId}/messages`, { body: { ...body, signature: signBytes(bob.signing.privateKey, input) } });
  const list = await alice.call(`/api/v1/rooms/${roomId}/messages?limit=200`);
  assert.deepEqual(list.map((m: any) => [m.senderAccountId, m.ciphertext, m.senderDisplayName]), [[bob.accountId, body.ciphertext, "Bob"]]);
  assert.equal((await failure(carol.call(`/api/v1/rooms/${roomId}/messages?limit=200`))).status, 404);
});

test("a direct conversation's messages and envelopes are visible to its two participants only", async () => {
  const body = { clientEventId: randomUUID(), createdAt: iso(), nonce: randomBytes(12).toString("base64url"), ciphertext: randomBytes(40).toString("base64url") };
  const input = ["moxary-message-v1", conversationId, body.clientEventId, body.createdAt, body.nonce, body.ciphertext].join("\n");
  await alice.call(`/api/v1/direct-conversations/${conversationId}/messages`, { body: { ...body, signature: signBytes(alice.signing.privateKey, input) } });
  assert.equal((await bob.call(`/api/v1/direct-conversations/${conversationId}/messages?limit=200`)).length, 1);
  for (const path of ["messages?limit=200", "security-binding", "key-envelope"]) {
    assert.equal((await failure(carol.call(`/api/v1/direct-conversations/${conversationId}/${path}`))).status, 404, path);
  }
  await alice.call(`/api/v1/direct-conversations/${conversationId}/key-envelope`, { method: "PUT", body: { recipientDeviceId: bob.deviceId, nonce: "bm9uY2U", ciphertext: "Y2lwaGVy" } });
  const env = await bob.call(`/api/v1/direct-conversations/${conversationId}/key-envelope`);
  assert.deepEqual([env.conversationId, env.senderDeviceId, env.senderEncryptionPublicKey], [conversationId, alice.deviceId, alice.encryption.publicKey]);
  assert.equal((await failure(carol.call(`/api/v1/direct-conversations/${conversationId}/key-envelope`, { method: "PUT", body: { recipientDeviceId: carol.deviceId, nonce: "bm9uY2U", ciphertext: "Y2lwaGVy" } }))).status, 404);
});

const roomInput = (device: TestDevice) => roomAdmissionInput(device, denId, roomId);

test("room evidence: every entry and state proof passes the core, recipients are both members' devices", async (t) => {
  const { ev, bundle } = await roomInput(bob);
  assert.deepEqual(ev.checkpoint, bundle, "the evidence is bound to the bundle the client verified");
  assert.deepEqual(ev.recipients.map((r: any) => r.deviceId).sort(), [alice.deviceId, bob.deviceId].sort());
  assert.equal(ev.approvalCheckpoints.length, 1, "the approval's checkpoint travels with the evidence");
  const skip = await missing("verify_inclusion_json", "verify_security_state_proof_json");
  if (skip) return t.skip(skip);
  const c = await core();
  const root = bundle.checkpoint.payload.rootHash;
  for (const e of ev.logEntries) {
    assert.deepEqual(c.call("verify_inclusion_json", JSON.stringify({ leafHash: e.leafHash, proof: e.proof, expectedRoot: root })), { ok: true, value: undefined }, e.entryType);
  }
  for (const p of ev.stateProofs) {
    assert.deepEqual(c.call("verify_security_state_proof_json", JSON.stringify(p), bundle.checkpoint.payload.securityStateRoot), { ok: true, value: undefined }, p.key);
  }
  assert.ok(ev.stateProofs.some((p: any) => p.key === `policy:room:${roomId}` && p.value === null), "the room's own policy is proven absent");
});

test("the room admission verifier accepts the evidence and refuses a substituted key", async (t) => {
  const skip = await missing("verify_room_admission_json");
  if (skip) return t.skip(skip);
  const { input } = await roomInput(alice);
  const c = await core();
  const got = c.call("verify_room_admission_json", JSON.stringify(input));
  assert.ok(got.ok, `refused: ${!got.ok && got.code}`);
  const decision = JSON.parse(got.value as string);
  assert.equal(decision.checkpointHash, input.expectedCheckpointHash);
  assert.deepEqual(decision.authorizedRecipients.map((r: any) => r.deviceId), input.recipients.map((r: any) => r.deviceId));
  const forged = structuredClone(input);
  forged.recipients[0].encryptionPublicKey = carol.encryption.publicKey;
  assert.deepEqual(c.call("verify_room_admission_json", JSON.stringify(forged)), { ok: false, code: "invalid_object" });
});

test("the direct admission verifier accepts the conversation's evidence", async (t) => {
  const bundle = await latest(bob);
  const size = bundle.checkpoint.payload.treeSize;
  const ev = await bob.call(`/api/v1/direct-conversations/${conversationId}/admission-evidence?pinnedTreeSize=${size}`);
  assert.deepEqual(ev.recipients.map((r: any) => r.accountId).sort(), [alice.accountId, bob.accountId].sort());
  const skip = await missing("verify_direct_admission_json");
  if (skip) return t.skip(skip);
  const input = {
    conversationId, expectedAccountIds: [alice.accountId, bob.accountId].sort(), generatedAt: ev.generatedAt, checkpoint: ev.checkpoint,
    pinnedCheckpoint: bundle.checkpoint.payload, consistencyProof: ev.consistencyProof, logEntries: ev.logEntries, stateProofs: ev.stateProofs,
    recipients: ev.recipients, expectedCheckpointHash: hashOf(bundle.checkpoint), now: iso(),
  };
  const got = (await core()).call("verify_direct_admission_json", JSON.stringify(input));
  assert.ok(got.ok, `refused: ${!got.ok && got.code}`);
  assert.equal(JSON.parse(got.value as string).authorizedRecipients.length, 2);
});

test("evidence is built at the pinned size even after the log has grown", async () => {
  const before = await latest(alice);
  await new TestDevice(svc.url, "later@example.org").register();
  const ev = await alice.call(`/api/v1/rooms/${roomId}/admission-evidence?pinnedTreeSize=${before.checkpoint.payload.treeSize}`);
  assert.deepEqual(ev.checkpoint, before);
  assert.ok(ev.logEntries.every((e: any) => e.proof.treeSize === before.checkpoint.payload.treeSize));
  assert.equal((await failure(alice.call(`/api/v1/rooms/${roomId}/admission-evidence?pinnedTreeSize=999999`))).status, 400);
  // Pinned before the Den existed: nothing to prove there, said as such rather than as a fault.
  const early = await failure(alice.call(`/api/v1/rooms/${roomId}/admission-evidence?pinnedTreeSize=${beforeDen}`));
  assert.deepEqual([early.status, early.code], [409, "no_governance_head"]);
});

test("the socket sends one frame per change to the accounts it concerns", async () => {
  const { ticket } = await bob.call("/api/v1/ws-ticket", { body: {} });
  const { WebSocket } = await import("ws");
  const ws = new WebSocket(`${svc.url.replace(/^http/, "ws")}/api/v1/ws?ticket=${encodeURIComponent(ticket)}&protocolEpoch=2&clientVersion=0.1.0`);
  const frames: string[] = [];
  await new Promise((resolve, reject) => { ws.once("open", resolve); ws.once("error", reject); });
  ws.on("message", (m) => frames.push(String(m)));
  const createdAt = iso();
  const body = { clientEventId: randomUUID(), keyVersion: 1, createdAt, nonce: "bm9uY2U", ciphertext: "Y2lwaGVy" };
  const input = ["moxary-message-v2", roomId, "1", body.clientEventId, createdAt, body.nonce, body.ciphertext].join("\n");
  await alice.call(`/api/v1/rooms/${roomId}/messages`, { body: { ...body, signature: signBytes(alice.signing.privateKey, input) } });
  for (let i = 0; i < 50 && frames.length === 0; i++) await new Promise((r) => setTimeout(r, 20));
  ws.close();
  assert.deepEqual(frames.map((f) => JSON.parse(f)), [{ type: "room-message", id: roomId }]);
  const reuse = new WebSocket(`${svc.url.replace(/^http/, "ws")}/api/v1/ws?ticket=${encodeURIComponent(ticket)}&protocolEpoch=2&clientVersion=0.1.0`);
  const refused = await new Promise((resolve) => { reuse.once("open", () => resolve(false)); reuse.once("error", () => resolve(true)); });
  assert.equal(refused, true, "a ticket opens one socket only");
});
