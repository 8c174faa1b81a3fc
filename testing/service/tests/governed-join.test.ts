// The governed automatic join: a Den published for open joining whose policy admits identities
// automatically takes a join as the user's pending admission request, and a member whose role
// may grant signs the grant (a member's client does it on its own, no person deciding). No
// self-signed grant is ever taken, in any form: nothing in the evidence could prove which policy
// was in force where it was logged. The admission verifier then admits every member, so the
// joiner can be sent the room key.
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

const join = (joiner: TestDevice, denId: string, body: object = {}) => joiner.call(`/api/v1/dens/${denId}/join-open`, { body: { displayName: "Joiner", ...body } });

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

// The join waits as the joiner's request; the owner's client grants it, as under automatic
// admission it does on its own: a grant on the current head, with no approval.
async function joinAndBeGranted(joiner: TestDevice, denId: string, generation = 1) {
  const waiting = await failure(join(joiner, denId));
  assert.deepEqual([waiting.status, waiting.code], [409, "signed_admission_required"]);
  const [request] = (await alice.call(`/api/v1/dens/${denId}/admission-requests`)).filter((r: any) => r.accountId === joiner.accountId);
  assert.deepEqual([request.identityGeneration, request.displayName], [generation, "Joiner"]);
  const grant = alice.governanceEvent(denId, await governanceHead(alice, denId), { accountId: joiner.accountId, identityGeneration: generation, displayName: "Joiner" }, "membership_grant", "member");
  await alice.call(`/api/v1/dens/${denId}/governance`, { body: { ...grant, roomBindings: [] } });
  assert.deepEqual((await joiner.call("/api/v1/admission-requests")).filter((r: any) => r.denId === denId), [], "the request ends with the grant");
}

async function verify(denId: string, roomId: string, keyVersion = 1): Promise<string | undefined> {
  const { input } = await roomAdmissionInput(alice, denId, roomId, keyVersion);
  const got = (await core()).call("verify_room_admission_json", JSON.stringify(input));
  return got.ok ? undefined : got.code;
}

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

test("no self-signed grant is taken, in any form; an automatic Den records the join as a request", async () => {
  const chainBefore = (await alice.call(`/api/v1/dens/${openDen}/governance`)).length;
  const cases: { name: string; den: () => string; body: () => Promise<object>; status: number; code: string; request: boolean }[] = [
    { name: "a plain grant of the signer's own membership", den: () => openDen, body: () => selfGrant(carol, openDen), status: 409, code: "signed_admission_required", request: true },
    { name: "no grant at all", den: () => openDen, body: async () => ({}), status: 409, code: "signed_admission_required", request: true },
    ...["moderator", "administrator", "owner"].map((role) => ({
      name: `role ${role}`, den: () => openDen, body: () => selfGrant(carol, openDen, { role }), status: 409, code: "signed_admission_required", request: true,
    })),
    { name: "a grant for another account", den: () => openDen, body: () => selfGrant(carol, openDen, { subject: dave.accountId }), status: 409, code: "signed_admission_required", request: true },
    { name: "a Den whose policy is not automatic", den: () => strictDen, body: () => selfGrant(carol, strictDen), status: 409, code: "signed_admission_required", request: false },
    { name: "an invite-only Den", den: () => inviteDen, body: () => selfGrant(carol, inviteDen), status: 403, code: "invite_required", request: false },
    { name: "an unpublished Den", den: () => hiddenDen, body: () => selfGrant(carol, hiddenDen), status: 404, code: "not_found", request: false },
  ];
  for (const c of cases) {
    const f = await failure(join(carol, c.den(), await c.body()));
    assert.deepEqual([f.status, f.code], [c.status, c.code], c.name);
    const mine = (await carol.call("/api/v1/admission-requests")).filter((r: any) => r.denId === c.den());
    assert.equal(mine.length, c.request ? 1 : 0, `${c.name}: the request`);
  }
  const grant = await selfGrant(carol, openDen);
  const viaGovernance = await failure(carol.call(`/api/v1/dens/${openDen}/governance`, { body: { ...grant, roomBindings: [] } }));
  assert.equal(viaGovernance.status, 404, "the governance route takes events of members only");
  assert.equal((await alice.call(`/api/v1/dens/${openDen}/governance`)).length, chainBefore, "nothing was logged");
  assert.deepEqual((await alice.call(`/api/v1/dens/${openDen}/members`)).map((m: any) => m.accountId), [alice.accountId], "nothing was admitted");
  const requests = await alice.call(`/api/v1/dens/${openDen}/admission-requests`);
  assert.deepEqual(requests.map((r: any) => r.accountId), [carol.accountId], "one request per account, the latest");
});

test("a user joins under automatic admission through a member's grant, the verifier admits every member, and the joiner receives the room key", async (t) => {
  await joinAndBeGranted(bob, openDen);
  const den = (await bob.call("/api/v1/dens")).find((d: any) => d.id === openDen);
  assert.deepEqual([den.role, den.displayName], ["member", "Joiner"]);
  const chain = await alice.call(`/api/v1/dens/${openDen}/governance`);
  const last = chain[chain.length - 1].event;
  assert.deepEqual([last.signerId, last.payload.subjectAccountId, last.payload.role], [alice.deviceId, bob.accountId, "member"], "the grant is the member's");
  assert.equal((await failure(join(dave, openDen, { displayName: "joiner" }))).code, "display_name_taken");

  const { ev, input } = await roomAdmissionInput(alice, openDen, openRoom);
  assert.deepEqual(ev.recipients.map((r: any) => r.deviceId).sort(), [alice.deviceId, bob.deviceId].sort());
  const skip = await missing("verify_room_admission_json");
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
  await joinAndBeGranted(bob, openDen);
  const { ev } = await roomAdmissionInput(alice, openDen, openRoom, 2);
  assert.deepEqual(ev.recipients.map((r: any) => r.deviceId).sort(), [alice.deviceId, bob.deviceId].sort());
  const skip = await missing("verify_room_admission_json");
  if (skip) return t.skip(skip);
  assert.equal(await verify(openDen, openRoom, 2), undefined);
});

test("after the owner stops automatic admission, a join records nothing and the earlier join still passes admission", async (t) => {
  await setPolicy(alice, "den", openDen, { identityAdmission: "member_approval" });
  const refused = await failure(join(dave, openDen));
  assert.deepEqual([refused.code, refused.message], ["signed_admission_required", "This Den requires a signed admission approval"]);
  assert.deepEqual(await dave.call("/api/v1/admission-requests"), []);
  const skip = await missing("verify_room_admission_json");
  if (skip) return t.skip(skip);
  assert.equal(await verify(openDen, openRoom, 2), undefined);
});

test("a recovered member's join waits as a request only while identity-generation changes are automatic, and after the grant the verifier admits every member", async (t) => {
  const recovered = await recoverIdentity(bob);
  const refused = await failure(join(recovered, openDen));
  assert.equal(refused.code, "signed_admission_required", "identity-generation changes still need moderators");
  assert.deepEqual(await recovered.call("/api/v1/admission-requests"), [], "and nothing waits for them");
  await setPolicy(alice, "den", openDen, { identityGenerationChange: "automatic" });
  await joinAndBeGranted(recovered, openDen, 2);
  const member = (await alice.call(`/api/v1/dens/${openDen}/members`)).find((m: any) => m.accountId === bob.accountId);
  assert.equal(member.identityGeneration, 2, "the new identity replaced the old membership");
  const { ev } = await roomAdmissionInput(alice, openDen, openRoom, 2);
  assert.deepEqual(ev.recipients.map((r: any) => r.deviceId).sort(), [alice.deviceId, recovered.deviceId].sort());
  const skip = await missing("verify_room_admission_json");
  if (skip) return t.skip(skip);
  assert.equal(await verify(openDen, openRoom, 2), undefined);
});
