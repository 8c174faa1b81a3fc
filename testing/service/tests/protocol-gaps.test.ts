// The service's wire vocabulary where a client written apart from this one found gaps: the
// notification scopes and levels, the role gates of the administration reads, the discovery
// search path, approvals of all four kinds (Den and room level, identities and devices), room
// policies, the answer to an oversized body and the legacy identity claim.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { MAX_BODY_BYTES } from "../src/http.ts";
import { startService, type RunningService } from "../src/server.ts";
import { api, approvalBody, denWithRoles, failure, governanceHead, HEADERS, hashOf, policyChange, roomAdmissionInput, setPolicy, TestDevice } from "./support/client.ts";
import { core, missing } from "./support/securityCore.ts";

let svc: RunningService;
let den: Awaited<ReturnType<typeof denWithRoles>>;

before(async () => {
  svc = await startService({ port: 0 });
  den = await denWithRoles(svc.url, "Gaps");
});
after(() => svc.close());

test("notification settings take the scopes rooms, directs, den and room, and only their own levels", async () => {
  const { member, denId, roomId } = den;
  const cases: [scope: string, level: string, scopeId: string | undefined, status: number][] = [
    ["rooms", "mentions", undefined, 204],
    ["rooms", "inherit", undefined, 400],
    ["rooms", "all", denId, 400],
    ["directs", "none", undefined, 204],
    ["directs", "mentions", undefined, 400],
    ["direct", "none", undefined, 400],
    ["room_override", "all", roomId, 400],
    ["den", "none", denId, 204],
    ["den", "inherit", denId, 204],
    ["den", "mentions", denId, 204],
    ["den", "all", undefined, 400],
    ["den", "all", randomUUID(), 404],
    ["room", "none", roomId, 204],
    ["room", "inherit", undefined, 400],
    ["room", "all", denId, 404],
  ];
  for (const [scope, level, scopeId, status] of cases) {
    const res = await fetch(`${svc.url}/api/v1/account/notifications`, {
      method: "PUT", headers: { ...HEADERS, Authorization: `Bearer ${member.token}` }, body: JSON.stringify({ scope, level, ...(scopeId ? { scopeId } : {}) }),
    });
    assert.equal(res.status, status, `${scope} ${level} ${scopeId ? "with" : "without"} id`);
    if (status >= 400) assert.deepEqual(Object.keys(await res.json()).sort(), ["code", "message"]);
  }
  const state = await member.call("/api/v1/account/notifications");
  assert.deepEqual([state.roomLevel, state.directLevel, state.denOverrides, state.roomOverrides], ["mentions", "none", [{ scopeId: denId, level: "mentions" }], [{ scopeId: roomId, level: "none" }]]);
  await member.call("/api/v1/account/notifications", { method: "PUT", body: { scope: "room", level: "inherit", scopeId: roomId } });
  assert.deepEqual((await member.call("/api/v1/account/notifications")).roomOverrides, [], "inherit removes the room's own setting");
  for (const [scope, status] of [["room", 204], ["direct", 204], ["all", 204], ["rooms", 400]] as const) {
    const res = await fetch(`${svc.url}/api/v1/account/notifications/read`, { method: "POST", headers: { ...HEADERS, Authorization: `Bearer ${member.token}` }, body: JSON.stringify({ scope }) });
    assert.equal(res.status, status, `mark read ${scope}`);
  }
});

test("role gates of the administration reads", async () => {
  const { owner, admin, mod, member, denId } = den;
  const gates: [path: string, lowest: "member" | "moderator" | "administrator"][] = [
    [`/api/v1/dens/${denId}/admission-requests`, "member"],
    [`/api/v1/security/policies/den/${denId}`, "member"],
    [`/api/v1/security/approvals/den/${denId}`, "member"],
    [`/api/v1/dens/${denId}/members`, "member"],
    [`/api/v1/dens/${denId}/audit`, "moderator"],
    [`/api/v1/dens/${denId}/invites`, "moderator"],
    [`/api/v1/dens/${denId}/bans`, "moderator"],
    [`/api/v1/dens/${denId}/timeouts`, "moderator"],
    [`/api/v1/dens/${denId}/discovery`, "administrator"],
    [`/api/v1/dens/${denId}/user-types`, "administrator"],
    [`/api/v1/dens/${denId}/bots`, "administrator"],
  ];
  const order = ["member", "moderator", "administrator", "owner"];
  const outsider = new TestDevice(svc.url, `outsider-${randomUUID()}@example.org`);
  await outsider.register();
  for (const [path, lowest] of gates) {
    for (const [device, role] of [[member, "member"], [mod, "moderator"], [admin, "administrator"], [owner, "owner"]] as const) {
      const allowed = order.indexOf(role) >= order.indexOf(lowest);
      const got = await device.call(path).then(() => 200, (e) => e.status);
      assert.equal(got, allowed ? 200 : 403, `${role} on ${path}`);
    }
    assert.equal((await failure(outsider.call(path))).status, 404, `a non-member on ${path}`);
  }
});

test("the discovery search path is its own route and checks the search length in code points", async () => {
  const { member } = den;
  const cases: [search: string, status: number][] = [["ab", 400], ["  ab  ", 400], ["Gaps", 200], ["🦊🦊🦊", 200], ["🦊".repeat(64), 200], ["🦊".repeat(65), 400]];
  for (const [search, status] of cases) {
    const got = await member.call(`/api/v1/dens/discover?search=${encodeURIComponent(search)}`).then(() => 200, (e) => e.status);
    assert.equal(got, status, JSON.stringify(search));
  }
});

test("a body over the limit is answered 413 with the error shape, not a connection reset", async () => {
  const res = await fetch(`${svc.url}/api/v1/accounts/register`, { method: "POST", headers: HEADERS, body: "x".repeat(MAX_BODY_BYTES + 1) });
  assert.equal(res.status, 413);
  assert.equal((await res.json()).code, "payload_too_large");
  assert.equal((await fetch(`${svc.url}/health`)).status, 200, "the service still answers");
});

const approval = approvalBody;

async function verified(device: TestDevice, denId: string, roomId: string, t: { skip(m: string): void }) {
  const { ev, input } = await roomAdmissionInput(device, denId, roomId);
  const skip = await missing("verify_room_admission_json");
  if (skip) {
    t.skip(skip);
    return { ev, ok: undefined };
  }
  const got = (await core()).call("verify_room_admission_json", JSON.stringify(input));
  return { ev, ok: got.ok ? true : got.code };
}

test("device approvals: a policy that requires them leaves unapproved devices out, and approved ones are admitted", async (t) => {
  const { owner, mod, member, denId, roomId } = await denWithRoles(svc.url, "Devices");
  await setPolicy(owner, "den", denId, { deviceAdmission: "moderator_approval" });
  const before = await verified(owner, denId, roomId, t);
  assert.deepEqual(before.ev.recipients, [], "no device is approved yet");
  if (before.ok !== undefined) assert.equal(before.ok, true);

  const active = await owner.call(`/api/v1/security/policies/den/${denId}`);
  const head = await governanceHead(owner, denId);
  const fields = (d: TestDevice) => ({ subjectKind: "device", subjectId: d.deviceId, action: "device_admission", scopeKind: "den", scopeId: denId, policyHash: active.policyHash, governanceStateHash: head.eventHash });
  const refused = await failure(member.call(`/api/v1/security/approvals/den/${denId}`, { body: await approval(member, fields(member)) }));
  assert.equal(refused.status, 403, "a plain member cannot approve under moderator approval");
  for (const d of [owner, member]) await mod.call(`/api/v1/security/approvals/den/${denId}`, { body: await approval(mod, fields(d)) });
  const after = await verified(owner, denId, roomId, t);
  assert.deepEqual(after.ev.recipients.map((r: any) => r.deviceId).sort(), [owner.deviceId, member.deviceId].sort());
  if (after.ok !== undefined) assert.equal(after.ok, true, `refused: ${after.ok}`);
  const listed = await member.call(`/api/v1/security/approvals/den/${denId}`);
  assert.deepEqual(listed.filter((a: any) => a.approval.payload.action === "device_admission").map((a: any) => a.state), ["active", "active"]);
});

test("room policies: set by the owner within what the Den allows, and room identity approvals under them", async (t) => {
  const { owner, admin, mod, member, denId, roomId } = den;
  const denPolicy = await owner.call(`/api/v1/security/policies/den/${denId}`);
  const roomChange = (changes: object) => policyChange(owner, denPolicy.policy.payload, { scopeKind: "room", scopeId: roomId, parentPolicyHash: denPolicy.policyHash, overrideMode: "inherit", ...changes });
  const put = (device: TestDevice, change: object) => device.call(`/api/v1/security/policies/room/${roomId}`, { method: "PUT", body: { ...change, expectedPolicyHash: denPolicy.policyHash } });
  const refusals: [name: string, device: TestDevice, change: object, status: number][] = [
    ["an administrator", admin, roomChange({ roomIdentityAdmission: "moderator_approval" }), 403],
    ["a weaker control than the Den's", owner, roomChange({ deviceAdmission: "automatic" }), 400],
    ["an override mode other than inherit", owner, policyChange(owner, denPolicy.policy.payload, { scopeKind: "room", scopeId: roomId, parentPolicyHash: denPolicy.policyHash, roomIdentityAdmission: "moderator_approval" }), 400],
    ["another parent", owner, policyChange(owner, denPolicy.policy.payload, { scopeKind: "room", scopeId: roomId, parentPolicyHash: hashOf({}), overrideMode: "inherit", roomIdentityAdmission: "moderator_approval" }), 400],
  ];
  for (const [name, device, change, status] of refusals) assert.equal((await failure(put(device, change))).status, status, name);
  await put(owner, roomChange({ roomIdentityAdmission: "moderator_approval" }));
  const active = await member.call(`/api/v1/security/policies/room/${roomId}`);
  assert.deepEqual([active.policy.payload.scopeKind, active.policy.payload.parentPolicyHash], ["room", denPolicy.policyHash]);

  const before = await verified(owner, denId, roomId, t);
  assert.equal(before.ev.policy.policyHash, active.policyHash, "the evidence claims the room's own policy");
  assert.deepEqual(before.ev.recipients, [], "no member is approved for the room yet");
  const head = await governanceHead(owner, denId);
  const fields = (d: TestDevice, scopeKind = "room", scopeId = roomId) => ({ subjectKind: "identity", subjectId: d.accountId, action: "room_identity_admission", scopeKind, scopeId, policyHash: active.policyHash, governanceStateHash: head.eventHash });
  const misuse = await approval(mod, { ...fields(member), action: "den_identity_admission" });
  assert.equal((await failure(mod.call(`/api/v1/security/approvals/room/${roomId}`, { body: misuse }))).status, 400, "a Den admission is not approved under a room");
  assert.equal((await failure(mod.call(`/api/v1/security/approvals/den/${denId}`, { body: await approval(mod, fields(member, "den", denId)) }))).code, "stale_governance", "the room's own policy is the one to approve under");
  for (const d of [owner, admin, mod, member]) await mod.call(`/api/v1/security/approvals/room/${roomId}`, { body: await approval(mod, fields(d)) });
  const after = await verified(owner, denId, roomId, t);
  assert.deepEqual(after.ev.recipients.map((r: any) => r.accountId).sort(), [owner, admin, mod, member].map((d) => d.accountId).sort());
  if (after.ok !== undefined) assert.equal(after.ok, true, `refused: ${after.ok}`);

  await setPolicy(owner, "den", denId, { identityGenerationChange: "member_approval" });
  assert.equal((await member.call(`/api/v1/security/policies/room/${roomId}`)).policy.payload.scopeKind, "den", "a new Den policy ends the room's own");
});

test("the legacy identity claim: sign-in asks for it, the claim with the registration proofs makes the account", async () => {
  const email = `legacy-${randomUUID()}@example.org`;
  const { accountId } = await api(svc.url, "/dev/legacy-accounts", { body: { email, password: "correct horse battery", username: "oldtimer" } });
  const device = new TestDevice(svc.url, email);
  const login = await api(svc.url, "/api/v1/sessions", { body: device.loginBody() });
  assert.deepEqual([login.status, login.challenge.accountId], ["legacy_identity_claim_required", accountId]);
  device.accountId = login.challenge.accountId;
  device.deviceId = login.challenge.deviceId;
  const claim = () => ({ ...device.loginBody(), ...device.registrationBody(), idempotencyKey: device.loginBody().idempotencyKey });
  assert.equal((await failure(api(svc.url, "/api/v1/accounts/identity/claim-legacy", { body: { ...claim(), deviceId: randomUUID() } }))).code, "invalid_legacy_claim");
  assert.equal((await failure(api(svc.url, "/api/v1/accounts/identity/claim-legacy", { body: { ...claim(), password: "wrong horse battery" } }))).status, 401);
  const session = await api(svc.url, "/api/v1/accounts/identity/claim-legacy", { body: claim() });
  assert.deepEqual([session.account.id, session.account.username, session.deviceId, session.identityGeneration], [accountId, "oldtimer", login.challenge.deviceId, 1]);
  const again = await api(svc.url, "/api/v1/sessions", { body: device.loginBody() });
  assert.equal(again.status, "authenticated", "the claimed account signs in like any other");
  assert.equal((await failure(api(svc.url, "/api/v1/accounts/identity/claim-legacy", { body: claim() }))).code, "identity_already_claimed");
});
