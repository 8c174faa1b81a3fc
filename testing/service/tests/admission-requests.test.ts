// Admission requests: a recovered member's way back into a Den.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startService, type RunningService } from "../src/server.ts";
import { approvalBody, failure, governanceHead, idem, recoverIdentity, roomAdmissionInput, TestDevice } from "./support/client.ts";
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
