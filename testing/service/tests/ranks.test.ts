// Who may act on whom in a Den: removal, ban and timeout need a role ranked above the member's,
// and role changes stay within what the admission verifier's governance replay accepts, so a
// change the service takes never leaves the Den's rooms unverifiable.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startService, type RunningService } from "../src/server.ts";
import { denWithRoles, failure, governanceHead, hashOf, revokeMember, roomAdmissionInput, type TestDevice } from "./support/client.ts";
import { core, missing } from "./support/securityCore.ts";

let svc: RunningService;

before(async () => {
  svc = await startService({ port: 0 });
});
after(() => svc.close());

// A membership revocation signed by `by`, with the rebinding of every room it requires.
async function revoke(by: TestDevice, denId: string, subject: TestDevice) {
  const revocation = by.governanceEvent(denId, await governanceHead(by, denId), { accountId: subject.accountId, identityGeneration: 1 }, "membership_revocation", null);
  const rooms = await by.call(`/api/v1/dens/${denId}/rooms`);
  const roomBindings = await Promise.all(rooms.map(async (r: any) => {
    const current = await by.call(`/api/v1/rooms/${r.id}/security-binding`);
    return by.roomBinding(denId, r.id, current.binding.payload.keyVersion + 1, hashOf(revocation.event.payload), current.bindingHash);
  }));
  return by.call(`/api/v1/dens/${denId}/governance`, { body: { ...revocation, roomBindings } });
}

async function roleEvent(by: TestDevice, denId: string, subject: TestDevice, action: "role_grant" | "role_revocation", role: string) {
  const event = by.governanceEvent(denId, await governanceHead(by, denId), { accountId: subject.accountId, identityGeneration: 1 }, action, role);
  return by.call(`/api/v1/dens/${denId}/governance`, { body: { ...event, roomBindings: [] } });
}

const roleOf = async (den: { owner: TestDevice; denId: string }, subject: TestDevice) =>
  (await den.owner.call(`/api/v1/dens/${den.denId}/members`)).find((m: any) => m.accountId === subject.accountId)?.role;

async function verifies(viewer: TestDevice, denId: string, roomId: string, t: { skip(m: string): void }): Promise<string | true | undefined> {
  const absent = await missing("verify_room_admission_json");
  if (absent) {
    t.skip(absent);
    return undefined;
  }
  const rooms = await viewer.call(`/api/v1/dens/${denId}/rooms`);
  const keyVersion = rooms.find((r: any) => r.id === roomId).keyVersion;
  const { input } = await roomAdmissionInput(viewer, denId, roomId, keyVersion);
  const got = (await core()).call("verify_room_admission_json", JSON.stringify(input));
  return got.ok ? true : got.code;
}

test("removal, ban and timeout need a role ranked above the member's, whoever calls the service directly", async () => {
  const den = await denWithRoles(svc.url, "Ranks");
  const { owner, admin, mod, member, denId } = den;
  // A second administrator, so that equal rank is tried too.
  await roleEvent(owner, denId, member, "role_grant", "administrator");
  const refusals: [by: TestDevice, target: TestDevice, what: string][] = [
    [mod, admin, "a moderator removing an administrator"],
    [mod, owner, "a moderator removing the owner"],
    [mod, mod, "a moderator removing itself"],
    [admin, member, "an administrator removing another administrator"],
    [admin, owner, "an administrator removing the owner"],
  ];
  for (const [by, target, what] of refusals) {
    const refused = await failure(revoke(by, denId, target));
    assert.deepEqual([refused.status, refused.code], [403, "moderation_denied"], what);
    assert.ok(await roleOf(den, target), `${what}: still a member`);
  }
  // A ban record for someone still a member is refused for the rank first.
  const ban = (by: TestDevice, target: TestDevice) => by.call(`/api/v1/dens/${denId}/members/${target.accountId}/remove`, { body: { ban: true, reason: "" } });
  assert.equal((await failure(ban(mod, admin))).code, "moderation_denied");
  assert.equal((await failure(ban(admin, member))).code, "moderation_denied");
  const timeout = await failure(mod.call(`/api/v1/dens/${denId}/members/${admin.accountId}/timeout`, { body: { durationMinutes: 60, reason: "" } }));
  assert.equal(timeout.code, "moderation_denied");

  // Ranked above: an administrator removes the moderator, the owner an administrator.
  await revoke(admin, denId, mod);
  assert.equal(await roleOf(den, mod), undefined);
  await revoke(owner, denId, member);
  assert.equal(await roleOf(den, member), undefined);
});

test("a moderator becomes an administrator by giving up the moderator role and being granted the new one; the rooms still verify", async (t) => {
  const den = await denWithRoles(svc.url, "Promotion");
  const { owner, admin, mod, denId, roomId } = den;
  // A grant to someone who already holds a role is what the verifier's replay refuses ("role
  // grant state mismatch"), so the service refuses it too, with a code the client can word.
  const direct = await failure(roleEvent(owner, denId, mod, "role_grant", "administrator"));
  assert.deepEqual([direct.status, direct.code], [409, "role_state_mismatch"]);
  // An administrator may hand out and take back only the moderator role.
  assert.equal((await failure(roleEvent(admin, denId, mod, "role_revocation", "moderator").then(() => roleEvent(admin, denId, mod, "role_grant", "administrator")))).code, "governance_role_denied");
  assert.equal(await roleOf(den, mod), "member", "the administrator's revocation of the moderator role went through");
  await roleEvent(owner, denId, mod, "role_grant", "moderator");

  await roleEvent(owner, denId, mod, "role_revocation", "moderator");
  await roleEvent(owner, denId, mod, "role_grant", "administrator");
  assert.equal(await roleOf(den, mod), "administrator");
  const verdict = await verifies(owner, denId, roomId, t);
  if (verdict !== undefined) assert.equal(verdict, true, "the promoted Den's room evidence verifies");

  // Down again in the same two steps, and a removal of the former administrator by the owner.
  await roleEvent(owner, denId, mod, "role_revocation", "administrator");
  await roleEvent(owner, denId, mod, "role_grant", "moderator");
  assert.equal(await roleOf(den, mod), "moderator");
  await revokeMember(owner, denId, { accountId: mod.accountId, identityGeneration: 1 });
  const after = await verifies(owner, denId, roomId, t);
  if (after !== undefined) assert.equal(after, true);
});
