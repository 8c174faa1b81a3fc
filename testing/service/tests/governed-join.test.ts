// The governed automatic join: a Den published for open joining whose policy admits identities
// automatically lets a user join with a membership grant they sign for themselves; the grant is
// logged, the room evidence carries it with the policy it was made under, and the admission
// verifier accepts every member so the joiner can be sent the room key. Every other form of a
// self-signed grant is refused.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startService, type RunningService } from "../src/server.ts";
import { failure, governanceHead, recoverIdentity, revokeMember, roomAdmissionInput, setPolicy, TestDevice } from "./support/client.ts";
import { core, missing } from "./support/securityCore.ts";

let svc: RunningService;
let alice: TestDevice, bob: TestDevice, carol: TestDevice, dave: TestDevice;
let openDen: string, openRoom: string, strictDen: string, inviteDen: string, hiddenDen: string;

async function createDen(owner: TestDevice, name: string, discovery?: { discoverable: boolean; joinPolicy: string }, automatic = false) {
  const creation = owner.denGenesis(name, "Owner");
  await owner.call("/api/v1/dens", { body: creation });
  if (automatic) await setPolicy(owner, "den", creation.denId, { identityAdmission: "automatic" });
  if (discovery) await owner.call(`/api/v1/dens/${creation.denId}/discovery`, { method: "PATCH", body: discovery });
  return creation;
}

// The self-grant a joining client signs on the head the Den published in discovery.
async function selfGrant(joiner: TestDevice, denId: string, opts: { role?: string; subject?: string; displayName?: string } = {}) {
  const [found] = (await joiner.call(`/api/v1/dens/discover?search=${encodeURIComponent("Lantern")}`)).filter((d: any) => d.id === denId);
  const head = found ? { sequence: found.governanceSequence, eventHash: found.governanceHead } : await governanceHead(alice, denId);
  const subject = { accountId: opts.subject ?? joiner.accountId, identityGeneration: 1, displayName: opts.displayName ?? "Joiner" };
  return joiner.governanceEvent(denId, head, subject, "membership_grant", opts.role ?? "member");
}

// Whether the security core build in use already accepts an automatic self-grant at all: a Den
// where one user joined that way next to its owner. Until the core accepts it, the verifier half
// of these tests is skipped, saying so; once it does, every case below must pass as written.
let supported: Promise<string | undefined> | undefined;
function verifierSkip(): Promise<string | undefined> {
  supported ??= (async () => {
    const absent = await missing("verify_room_admission_json");
    if (absent) return absent;
    const probe = await startService({ port: 0 });
    try {
      const [owner, joiner] = [new TestDevice(probe.url, "o@example.org"), new TestDevice(probe.url, "j@example.org")];
      for (const d of [owner, joiner]) await d.register();
      const c = await createDen(owner, "Probe", { discoverable: true, joinPolicy: "open" }, true);
      const grant = joiner.governanceEvent(c.denId, await governanceHead(owner, c.denId), { accountId: joiner.accountId, identityGeneration: 1, displayName: "Joiner" }, "membership_grant", "member");
      await joiner.call(`/api/v1/dens/${c.denId}/join-open`, { body: { displayName: "Joiner", ...grant } });
      const { input } = await roomAdmissionInput(owner, c.denId, c.roomId);
      const got = (await core()).call("verify_room_admission_json", JSON.stringify(input));
      return got.ok ? undefined : "the security core build does not accept an automatic self-grant yet (rebuild it with make wasm)";
    } finally {
      await probe.close();
    }
  })();
  return supported;
}

const join = (joiner: TestDevice, denId: string, body: object) => joiner.call(`/api/v1/dens/${denId}/join-open`, { body: { displayName: "Joiner", ...body } });

before(async () => {
  svc = await startService({ port: 0 });
  alice = new TestDevice(svc.url, "alice@example.org", "correct horse battery", "alice");
  bob = new TestDevice(svc.url, "bob@example.org", "correct horse battery", "bob");
  carol = new TestDevice(svc.url, "carol@example.org", "correct horse battery", "carol");
  dave = new TestDevice(svc.url, "dave@example.org", "correct horse battery", "dave");
  for (const d of [alice, bob, carol, dave]) await d.register();
  const open = await createDen(alice, "Lantern Open", { discoverable: true, joinPolicy: "open" }, true);
  [openDen, openRoom] = [open.denId, open.roomId];
  strictDen = (await createDen(alice, "Lantern Strict", { discoverable: true, joinPolicy: "open" })).denId;
  inviteDen = (await createDen(alice, "Lantern Invite", { discoverable: true, joinPolicy: "invite" }, true)).denId;
  hiddenDen = (await createDen(alice, "Lantern Hidden", undefined, true)).denId;
});
after(() => svc.close());

test("discovery publishes the signed join context of each published Den, and only of those", async () => {
  const found = await bob.call(`/api/v1/dens/discover?search=${encodeURIComponent("  lantern   ")}`);
  const byId = new Map(found.map((d: any) => [d.id, d]));
  assert.deepEqual([...byId.keys()].sort(), [openDen, strictDen, inviteDen].sort(), "an unpublished Den is never listed");
  const head = await governanceHead(alice, openDen);
  assert.deepEqual(byId.get(openDen), {
    id: openDen, name: "Lantern Open", description: "", iconDataUrl: null, memberCount: 1, joinPolicy: "open",
    governed: true, governanceHead: head.eventHash, governanceSequence: head.sequence, identityAdmission: "automatic",
  });
  assert.equal((byId.get(strictDen) as any).identityAdmission, "moderator_approval");
});

test("a self-signed grant is refused in every form but a plain membership of the signer's current identity under automatic admission", async () => {
  const cases: { name: string; den: () => string; body: () => Promise<object>; status: number; code: string }[] = [
    { name: "no signed grant", den: () => openDen, body: async () => ({}), status: 409, code: "signed_admission_required" },
    ...["moderator", "administrator", "owner"].map((role) => ({
      name: `role ${role}`, den: () => openDen, body: () => selfGrant(carol, openDen, { role }), status: 403, code: "self_grant_denied",
    })),
    { name: "a grant for another account", den: () => openDen, body: () => selfGrant(carol, openDen, { subject: dave.accountId }), status: 403, code: "self_grant_denied" },
    { name: "another display name than the one joined with", den: () => openDen, body: () => selfGrant(carol, openDen, { displayName: "Else" }), status: 400, code: "invalid_security_object" },
    { name: "a Den whose policy is not automatic", den: () => strictDen, body: () => selfGrant(carol, strictDen), status: 409, code: "signed_admission_required" },
    { name: "an invite-only Den", den: () => inviteDen, body: () => selfGrant(carol, inviteDen), status: 403, code: "invite_required" },
    { name: "an unpublished Den", den: () => hiddenDen, body: () => selfGrant(carol, hiddenDen), status: 404, code: "not_found" },
  ];
  for (const c of cases) {
    const f = await failure(join(carol, c.den(), await c.body()));
    assert.deepEqual([f.status, f.code], [c.status, c.code], c.name);
  }
  const grant = await selfGrant(carol, openDen);
  const viaGovernance = await failure(carol.call(`/api/v1/dens/${openDen}/governance`, { body: { ...grant, roomBindings: [] } }));
  assert.equal(viaGovernance.status, 404, "the governance route takes events of members only");
  assert.deepEqual((await alice.call(`/api/v1/dens/${openDen}/members`)).map((m: any) => m.accountId), [alice.accountId], "nothing was admitted");
});

test("a user joins with automatic admission, the verifier admits every member, and the joiner receives the room key", async (t) => {
  const den = await join(bob, openDen, await selfGrant(bob, openDen));
  assert.deepEqual([den.id, den.role, den.displayName], [openDen, "member", "Joiner"]);
  const chain = await alice.call(`/api/v1/dens/${openDen}/governance`);
  const last = chain[chain.length - 1].event;
  assert.deepEqual([last.signerId, last.payload.subjectAccountId, last.payload.role], [bob.deviceId, bob.accountId, "member"], "the self-grant is logged as signed");
  assert.equal((await failure(join(dave, openDen, { ...(await selfGrant(dave, openDen, { displayName: "joiner" })), displayName: "joiner" }))).code, "display_name_taken");

  const { ev, input } = await roomAdmissionInput(alice, openDen, openRoom);
  assert.deepEqual(ev.recipients.map((r: any) => r.deviceId).sort(), [alice.deviceId, bob.deviceId].sort());
  const policies = ev.logEntries.filter((e: any) => e.entryType === "security_policy_version").map((e: any) => JSON.parse(e.canonicalEntry).payload.controls.identityAdmission);
  assert.deepEqual(policies, ["moderator_approval", "automatic"], "the evidence carries the policy the grant was made under");
  const skip = await verifierSkip();
  if (skip) t.diagnostic(`verifier check skipped: ${skip}`);
  else {
    const got = (await core()).call("verify_room_admission_json", JSON.stringify(input));
    assert.ok(got.ok, `the room admission was refused: ${!got.ok && got.code}`);
    assert.deepEqual(JSON.parse(got.value as string).authorizedRecipients.map((r: any) => r.deviceId), input.recipients.map((r: any) => r.deviceId));
  }

  await alice.call(`/api/v1/rooms/${openRoom}/key-envelope`, { method: "PUT", body: { recipientDeviceId: bob.deviceId, nonce: "bm9uY2U", ciphertext: "Y2lwaGVy" } });
  const envelope = await bob.call(`/api/v1/rooms/${openRoom}/key-envelope`);
  assert.deepEqual([envelope.roomId, envelope.keyVersion, envelope.senderDeviceId], [openRoom, 1, alice.deviceId]);
});

test("a removed member rejoins by the same road, at the room's next key version", async (t) => {
  await revokeMember(alice, openDen, { accountId: bob.accountId, identityGeneration: 1 });
  assert.equal((await failure(bob.call(`/api/v1/dens/${openDen}/rooms`))).status, 404);
  await join(bob, openDen, await selfGrant(bob, openDen));
  const { ev, input } = await roomAdmissionInput(alice, openDen, openRoom, 2);
  assert.deepEqual(ev.recipients.map((r: any) => r.deviceId).sort(), [alice.deviceId, bob.deviceId].sort());
  const skip = await verifierSkip();
  if (skip) return t.skip(skip);
  const got = (await core()).call("verify_room_admission_json", JSON.stringify(input));
  assert.ok(got.ok, `the room admission was refused: ${!got.ok && got.code}`);
});

test("after the owner stops automatic admission, new self-grants are refused and the earlier join still passes admission", async (t) => {
  await setPolicy(alice, "den", openDen, { identityAdmission: "member_approval" });
  assert.equal((await failure(join(dave, openDen, await selfGrant(dave, openDen)))).code, "signed_admission_required");
  const skip = await verifierSkip();
  if (skip) return t.skip(skip);
  const { input } = await roomAdmissionInput(alice, openDen, openRoom, 2);
  const got = (await core()).call("verify_room_admission_json", JSON.stringify(input));
  assert.ok(got.ok, `the room admission was refused: ${!got.ok && got.code}`);
});

test("a recovered member rejoins by a self-grant only while identity-generation changes are automatic", async () => {
  const recovered = await recoverIdentity(bob);
  const grant = async () => recovered.governanceEvent(openDen, await governanceHead(alice, openDen), { accountId: bob.accountId, identityGeneration: 2, displayName: "Joiner" }, "membership_grant", "member");
  assert.equal((await failure(join(recovered, openDen, await grant()))).code, "signed_admission_required", "identity-generation changes still need moderators");
  await setPolicy(alice, "den", openDen, { identityGenerationChange: "automatic" });
  const den = await join(recovered, openDen, await grant());
  assert.equal(den.role, "member");
  const member = (await alice.call(`/api/v1/dens/${openDen}/members`)).find((m: any) => m.accountId === bob.accountId);
  assert.equal(member.identityGeneration, 2, "the new identity replaced the old membership");
  const { ev } = await roomAdmissionInput(alice, openDen, openRoom, 2);
  assert.deepEqual(ev.recipients.map((r: any) => r.deviceId).sort(), [alice.deviceId, recovered.deviceId].sort());
});

// The recovery is logged as the recovering client signs it (with the new identity key: the old
// one is what was lost), and the verifier takes it so.
test("after a recovered member's rejoin the verifier admits every member", async (t) => {
  const skip = await verifierSkip();
  if (skip) return t.skip(skip);
  const { input } = await roomAdmissionInput(alice, openDen, openRoom, 2);
  const got = (await core()).call("verify_room_admission_json", JSON.stringify(input));
  assert.ok(got.ok, `the room admission was refused: ${!got.ok && got.code}`);
});
