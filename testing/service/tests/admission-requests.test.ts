// Admission requests: a recovered member's way back into a Den (and into a direct
// conversation), and requests that the Den's governance or policy moved past (stale) until their
// candidate resubmits them.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startService, type RunningService } from "../src/server.ts";
import { approvalBody, failure, governanceHead, idem, policyChange, recoverIdentity, roomAdmissionInput, signed, TestDevice } from "./support/client.ts";
import { core, missing } from "./support/securityCore.ts";

let svc: RunningService;
before(async () => {
  svc = await startService({ port: 0 });
});
after(() => svc.close());

let count = 0;
async function account(name: string): Promise<TestDevice> {
  count += 1;
  const d = new TestDevice(svc.url, `${name}-${count}@example.org`, "correct horse battery", `${name}${count}`);
  await d.register();
  return d;
}

async function den(owner: TestDevice, name = "Harbor") {
  const creation = owner.denGenesis(name, "Owner");
  await owner.call("/api/v1/dens", { body: creation });
  const invite = await owner.call(`/api/v1/dens/${creation.denId}/invites`, { body: { maxUses: 25, expiresInHours: 72 } });
  return { denId: creation.denId, roomId: creation.roomId, code: invite.code as string };
}

const ask = (d: TestDevice, code: string, displayName: string) =>
  d.call(`/api/v1/invites/${code}/admission-request`, { body: { displayName, idempotencyKey: idem(d.signing.publicKey, `den-admission:${code}`) } });

// What approveAdmissionRequest does: an approval of the listed request at the current head and
// policy, then the grant on that same head.
async function approveAndGrant(approver: TestDevice, denId: string, request: any) {
  const head = await governanceHead(approver, denId);
  const chain = await approver.call(`/api/v1/dens/${denId}/governance`);
  const before = chain.some((g: any) => g.event.payload.subjectAccountId === request.accountId && g.event.payload.subjectIdentityGeneration !== request.identityGeneration &&
    ["den_genesis", "membership_grant"].includes(g.event.payload.action));
  const fields = {
    subjectKind: "identity", subjectId: request.accountId, action: before ? "identity_generation_change" : "den_identity_admission",
    scopeKind: "den", scopeId: denId, policyHash: request.policyHash, governanceStateHash: request.governanceStateHash,
  };
  await approver.call(`/api/v1/security/approvals/den/${denId}`, { body: await approvalBody(approver, fields) });
  const subject = { accountId: request.accountId, identityGeneration: request.identityGeneration, displayName: request.displayName };
  const grant = approver.governanceEvent(denId, head, subject, "membership_grant", "member");
  await approver.call(`/api/v1/dens/${denId}/governance`, { body: { ...grant, roomBindings: [] } });
}

async function admit(owner: TestDevice, denId: string, code: string, member: TestDevice, displayName: string) {
  await ask(member, code, displayName);
  const [request] = (await owner.call(`/api/v1/dens/${denId}/admission-requests`)).filter((r: any) => r.accountId === member.accountId);
  await approveAndGrant(owner, denId, request);
}

test("a recovered member asks again by invite, is approved as a generation change, and the Den's rooms pass admission again", async (t) => {
  const owner = await account("owner");
  const bob = await account("bob");
  const { denId, roomId, code } = await den(owner);
  await admit(owner, denId, code, bob, "Bob");
  const recovered = await recoverIdentity(bob);

  // The old membership is of the lost identity: the invite does not let the new one in as it is.
  const joined = await failure(recovered.call(`/api/v1/invites/${code}/join`, { body: { displayName: "Bob" } }));
  assert.deepEqual([joined.status, joined.code], [409, "signed_admission_required"]);
  await ask(recovered, code, "Bob");
  const [request] = await owner.call(`/api/v1/dens/${denId}/admission-requests`);
  assert.deepEqual([request.accountId, request.identityGeneration], [bob.accountId, 2]);

  const skip = await missing("verify_room_admission_json");
  const verify = async () => {
    const { input } = await roomAdmissionInput(owner, denId, roomId);
    const got = (await core()).call("verify_room_admission_json", JSON.stringify(input));
    return got.ok ? "ok" : got.code;
  };
  if (skip) t.diagnostic(`verifier checks skipped: ${skip}`);
  else assert.equal(await verify(), "invalid_object", "the Den's rooms are refused until the new identity is admitted");

  await approveAndGrant(owner, denId, request);
  const member = (await owner.call(`/api/v1/dens/${denId}/members`)).find((m: any) => m.accountId === bob.accountId);
  assert.equal(member.identityGeneration, 2);
  assert.deepEqual(await owner.call(`/api/v1/dens/${denId}/admission-requests`), []);
  assert.equal((await recovered.call(`/api/v1/invites/${code}/join`, { body: { displayName: "Bob" } })).id, denId, "now a member of this identity");
  const again = await failure(ask(recovered, code, "Bob"));
  assert.deepEqual([again.status, again.code], [409, "duplicate_membership"]);
  if (!skip) assert.equal(await verify(), "ok");
});

test("requests made at once go stale as others are granted; each candidate hears of it, resubmits, and is approved in turn", async () => {
  const owner = await account("owner");
  const { denId, code } = await den(owner, "Five");
  const candidates = await Promise.all([1, 2, 3, 4, 5].map((i) => account(`candidate${i}`)));
  await Promise.all(candidates.map((c, i) => ask(c, code, `Candidate ${i + 1}`)));
  const frames: string[] = [];
  const stop = svc.world.onChange((accountId, change) => {
    if (change.type === "admission-requests" && change.id === denId) frames.push(accountId);
  });
  try {
    for (const [i, candidate] of candidates.entries()) {
      const [mine] = await candidate.call("/api/v1/admission-requests");
      assert.deepEqual([mine.denId, mine.denName, mine.displayName], [denId, "Five", `Candidate ${i + 1}`]);
      if (mine.stale) {
        const listed = (await owner.call(`/api/v1/dens/${denId}/admission-requests`)).find((r: any) => r.id === mine.id);
        const refused = await failure(approveAndGrant(owner, denId, listed));
        assert.deepEqual([refused.status, refused.code], [409, "stale_governance"], "a stale request cannot be approved");
        const resubmitted = await candidate.call(`/api/v1/admission-requests/${mine.id}/resubmit`, { body: {} });
        assert.deepEqual([resubmitted.id, resubmitted.stale, resubmitted.governanceStateHash], [mine.id, false, (await governanceHead(owner, denId)).eventHash]);
      } else {
        assert.equal(i, 0, "only the first request is still current");
      }
      frames.length = 0;
      const listed = (await owner.call(`/api/v1/dens/${denId}/admission-requests`)).find((r: any) => r.id === mine.id);
      await approveAndGrant(owner, denId, listed);
      assert.deepEqual(await candidate.call("/api/v1/admission-requests"), []);
      const waiting = candidates.slice(i + 1);
      for (const c of waiting) assert.equal((await c.call("/api/v1/admission-requests"))[0].stale, true);
      assert.deepEqual(new Set(frames), new Set([owner.accountId, candidate.accountId, ...waiting.map((c) => c.accountId)]), "every account concerned hears of the grant");
    }
  } finally {
    stop();
  }
  const members = await owner.call(`/api/v1/dens/${denId}/members`);
  assert.equal(members.length, 6);
});

test("a Den policy change makes pending requests stale too; a resubmission ends for an account that is a member or banned", async () => {
  const owner = await account("owner");
  const { denId, code } = await den(owner, "Policy");
  const [carol, dave] = [await account("carol"), await account("dave")];
  await ask(carol, code, "Carol");
  await ask(dave, code, "Dave");
  const active = await owner.call(`/api/v1/security/policies/den/${denId}`);
  const change = policyChange(owner, active.policy.payload, { identityAdmission: "member_approval" });
  await owner.call(`/api/v1/security/policies/den/${denId}`, { method: "PUT", body: { ...change, expectedPolicyHash: active.policyHash } });
  const [mine] = await carol.call("/api/v1/admission-requests");
  assert.equal(mine.stale, true);
  assert.equal((await carol.call(`/api/v1/admission-requests/${mine.id}/resubmit`, { body: {} })).policyHash, (await owner.call(`/api/v1/security/policies/den/${denId}`)).policyHash);

  const cases: { name: string; who: () => TestDevice; before: () => Promise<unknown>; status: number; code: string }[] = [
    { name: "another account's request", who: () => dave, before: async () => undefined, status: 404, code: "not_found" },
    { name: "banned since", who: () => carol, before: () => owner.call(`/api/v1/dens/${denId}/members/${carol.accountId}/remove`, { body: { ban: true, reason: "" } }), status: 403, code: "banned" },
  ];
  for (const c of cases) {
    await c.before();
    const f = await failure(c.who().call(`/api/v1/admission-requests/${mine.id}/resubmit`, { body: {} }));
    assert.deepEqual([f.status, f.code], [c.status, c.code], c.name);
  }
  assert.deepEqual(await carol.call("/api/v1/admission-requests"), [], "the banned account's request is gone");
  const [daves] = await dave.call("/api/v1/admission-requests");
  const listed = (await owner.call(`/api/v1/dens/${denId}/admission-requests`)).find((r: any) => r.id === daves.id);
  await approveAndGrant(owner, denId, { ...listed, ...(await dave.call(`/api/v1/admission-requests/${daves.id}/resubmit`, { body: {} })) });
  assert.deepEqual(await dave.call("/api/v1/admission-requests"), []);
});

test("a direct conversation bound to a recovered identity is not handed out again: asking starts a new one, bound with the new generation", async () => {
  const [alice, bob] = [await account("alice"), await account("bob")];
  const establish = async (requester: TestDevice, peer: TestDevice) => {
    const c = await requester.call("/api/v1/direct-conversations", { body: { accountId: peer.accountId } });
    const ids = [requester, peer].sort((x, y) => (x.accountId < y.accountId ? -1 : 1));
    const payload = {
      version: 1, protocolEpoch: 2, conversationId: c.id, participantAccountIds: ids.map((d) => d.accountId),
      participantIdentityGenerations: ids.map((d) => d.generation), establishedAt: new Date().toISOString(), nonce: "n".repeat(32),
    };
    await requester.call(`/api/v1/direct-conversations/${c.id}/security-binding`, { body: { establishment: signed(requester.signing, requester.deviceId, payload) } });
    return c.id as string;
  };
  const first = await establish(alice, bob);
  assert.equal((await alice.call("/api/v1/direct-conversations", { body: { accountId: bob.accountId } })).id, first, "the open conversation is handed back");
  const recovered = await recoverIdentity(bob);
  const second = await establish(alice, recovered);
  assert.notEqual(second, first, "a conversation bound to bob's old identity is not handed back");
  assert.equal((await recovered.call("/api/v1/direct-conversations", { body: { accountId: alice.accountId } })).id, second);
  assert.deepEqual((await recovered.call("/api/v1/direct-conversations")).map((c: any) => c.id).sort(), [first, second].sort(), "the old one stays listed");
});
