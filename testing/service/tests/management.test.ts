// What the Den administration screens ask of the service: discovery settings, logos, rooms
// (fields, deletion, the access grid), user groups and members' groups, timeouts, bots, bans
// and the audit log; each with its role gate and its refusals.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes, randomUUID } from "node:crypto";
import { generateSigningKey, signBytes } from "../src/p256.ts";
import { startService, type RunningService } from "../src/server.ts";
import { denWithRoles, failure, governanceHead, iso, revokeMember, TestDevice } from "./support/client.ts";

let svc: RunningService;
let den: Awaited<ReturnType<typeof denWithRoles>>;

before(async () => {
  svc = await startService({ port: 0 });
  den = await denWithRoles(svc.url, "Admin Den");
});
after(() => svc.close());

const status = (p: Promise<unknown>) => p.then(() => 204, (e) => e.status as number);

// The next binding of a room, signed by the owner at the current governance head.
async function nextBinding(owner: TestDevice, denId: string, roomId: string) {
  const current = await owner.call(`/api/v1/rooms/${roomId}/security-binding`);
  const head = await governanceHead(owner, denId);
  return owner.roomBinding(denId, roomId, current.binding.payload.keyVersion + 1, head.eventHash, current.bindingHash);
}

async function newRoom(owner: TestDevice, denId: string, fields: Record<string, unknown>) {
  const roomId = randomUUID();
  const head = await governanceHead(owner, denId);
  await owner.call(`/api/v1/dens/${denId}/rooms`, { body: { visibility: "open", minimumRole: "member", allowedUserTypeIds: [], ...fields, roomId, securityBinding: owner.roomBinding(denId, roomId, 1, head.eventHash, null) } });
  return roomId;
}

async function send(device: TestDevice, roomId: string) {
  const body = { clientEventId: randomUUID(), keyVersion: (await device.call(`/api/v1/rooms/${roomId}/security-binding`)).binding.payload.keyVersion, createdAt: iso(), nonce: "bm9uY2U", ciphertext: "Y2lwaGVy" };
  const input = ["moxary-message-v2", roomId, String(body.keyVersion), body.clientEventId, body.createdAt, body.nonce, body.ciphertext].join("\n");
  return device.call(`/api/v1/rooms/${roomId}/messages`, { body: { ...body, signature: signBytes(device.signing.privateKey, input) } });
}

test("discovery settings: administrators read and change them, and the Den is listed while published", async () => {
  const { owner, admin, mod, denId } = den;
  assert.deepEqual(await admin.call(`/api/v1/dens/${denId}/discovery`), { discoverable: false, joinPolicy: "invite" });
  assert.equal(await status(mod.call(`/api/v1/dens/${denId}/discovery`, { method: "PATCH", body: { discoverable: true, joinPolicy: "open" } })), 403);
  for (const body of [{ discoverable: true, joinPolicy: "anyone" }, { discoverable: "yes", joinPolicy: "open" }, { joinPolicy: "open" }]) {
    assert.equal(await status(admin.call(`/api/v1/dens/${denId}/discovery`, { method: "PATCH", body })), 400, JSON.stringify(body));
  }
  assert.deepEqual(await admin.call(`/api/v1/dens/${denId}/discovery`, { method: "PATCH", body: { discoverable: true, joinPolicy: "open" } }), { discoverable: true, joinPolicy: "open" });
  const listed = async () => (await mod.call("/api/v1/dens/discover?search=admin%20den")).map((d: any) => d.id);
  assert.deepEqual(await listed(), [denId]);
  await owner.call(`/api/v1/dens/${denId}/discovery`, { method: "PATCH", body: { discoverable: false, joinPolicy: "invite" } });
  assert.deepEqual(await listed(), []);
});

test("Den logos: PNG, JPEG or WebP data URLs up to 256 KiB; the empty text removes the logo", async () => {
  const { admin, mod, denId } = den;
  const url = (type: string, bytes: number) => `data:image/${type};base64,${randomBytes(bytes).toString("base64")}`;
  const cases: [name: string, icon: unknown, status: number][] = [
    ["PNG", url("png", 100), 204],
    ["JPEG at the limit", url("jpeg", 262_144), 204],
    ["WebP one byte over", url("webp", 262_145), 400],
    ["GIF", url("gif", 100), 400],
    ["not base64", "data:image/png;base64,@@@@", 400],
    ["a web address", "https://example.org/logo.png", 400],
  ];
  for (const [name, iconDataUrl, expected] of cases) {
    assert.equal(await status(admin.call(`/api/v1/dens/${denId}`, { method: "PATCH", body: { name: "Admin Den", description: "", iconDataUrl } })), expected, name);
  }
  assert.match((await admin.call("/api/v1/dens")).find((d: any) => d.id === denId).iconDataUrl, /^data:image\/jpeg;base64,/);
  assert.equal(await status(mod.call(`/api/v1/dens/${denId}`, { method: "PATCH", body: { iconDataUrl: "" } })), 403);
  await admin.call(`/api/v1/dens/${denId}`, { method: "PATCH", body: { name: "Admin Den", description: "Harbor folk", iconDataUrl: "" } });
  const after = (await admin.call("/api/v1/dens")).find((d: any) => d.id === denId);
  assert.deepEqual([after.iconDataUrl, after.description], [null, "Harbor folk"]);
  assert.equal(await status(admin.call(`/api/v1/dens/${denId}`, { method: "PATCH", body: { name: "   " } })), 400);
});

test("rooms: names unique per Den, strict fields, and the last room cannot be deleted", async () => {
  const { owner, admin, mod, denId, roomId } = den;
  const extra = await newRoom(owner, denId, { name: "news_2", topic: "Harbor news", kind: "announcement", position: 7 });
  const cases: [name: string, fields: Record<string, unknown>, code: string][] = [
    ["a name taken in another case", { name: "NEWS_2" }, "room_name_taken"],
    ["a name with a space", { name: "off topic" }, "invalid_room_name"],
    ["an overlong topic", { name: "long", topic: "x".repeat(257) }, "invalid_request"],
    ["an unknown user group", { name: "grouped", allowedUserTypeIds: [randomUUID()] }, "unknown_user_type"],
    ["an unknown kind", { name: "kinds", kind: "forum" }, "invalid_request"],
  ];
  for (const [name, fields, code] of cases) assert.equal((await failure(newRoom(owner, denId, fields))).code, code, name);
  await newRoom(owner, denId, { name: "Ελληνικά" });
  const rooms = await mod.call(`/api/v1/dens/${denId}/rooms`);
  assert.deepEqual(rooms.find((r: any) => r.id === extra), { ...rooms.find((r: any) => r.id === extra), name: "news_2", topic: "Harbor news", kind: "announcement", position: 7, category: null });

  assert.equal(await status(mod.call(`/api/v1/rooms/${extra}`, { method: "DELETE" })), 403);
  for (const r of rooms.filter((x: any) => x.id !== roomId)) await admin.call(`/api/v1/rooms/${r.id}`, { method: "DELETE" });
  const last = await failure(admin.call(`/api/v1/rooms/${roomId}`, { method: "DELETE" }));
  assert.deepEqual([last.status, last.code], [409, "last_room"]);
  assert.deepEqual((await mod.call(`/api/v1/dens/${denId}/rooms`)).map((r: any) => r.id), [roomId]);
});

test("the access grid: a member below the room's minimum role is let in and shut out by signed rebindings", async () => {
  const { owner, member, denId } = den;
  const roomId = await newRoom(owner, denId, { name: "staff" });
  await owner.call(`/api/v1/rooms/${roomId}`, { method: "PATCH", body: { minimumRole: "moderator", securityBinding: await nextBinding(owner, denId, roomId) } });
  const access = async () => (await member.call(`/api/v1/dens/${denId}/rooms`)).find((r: any) => r.id === roomId).canAccess;
  assert.equal(await access(), false);
  assert.equal(await status(send(member, roomId)), 403);
  const grid = async (allowed: boolean) =>
    owner.call(`/api/v1/rooms/${roomId}/access`, { body: { accountId: member.accountId, allowed, securityBinding: await nextBinding(owner, denId, roomId) } });
  assert.equal(await status(owner.call(`/api/v1/rooms/${roomId}/access`, { body: { accountId: member.accountId, allowed: true } })), 400, "a change of access needs a signed rebinding");
  await grid(true);
  assert.equal(await access(), true);
  await send(member, roomId);
  await grid(false);
  assert.equal(await access(), false);
  const binding = await owner.call(`/api/v1/rooms/${roomId}/security-binding`);
  assert.equal(binding.binding.payload.keyVersion, 4, "each change of access moved the room to a new key version");
});

test("key rotation: administrators sign the next binding, moderators cannot, and a stale binding is refused", async () => {
  const { owner, admin, mod, denId } = den;
  const roomId = await newRoom(owner, denId, { name: "rotating" });
  const rekey = async (device: TestDevice, binding?: unknown) =>
    device.call(`/api/v1/rooms/${roomId}/rekey`, { body: { securityBinding: binding ?? (await nextBinding(device, denId, roomId)) } });
  assert.equal(await status(rekey(mod)), 403);
  const stale = await nextBinding(admin, denId, roomId);
  await rekey(admin);
  assert.equal((await failure(rekey(admin, stale))).code, "stale_binding");
  const room = (await mod.call(`/api/v1/dens/${denId}/rooms`)).find((r: any) => r.id === roomId);
  assert.deepEqual([room.keyVersion, room.rekeyOwnerAccountId], [2, admin.accountId]);
});

test("user groups: administrators manage them, ordered by position then name, and they limit rooms", async () => {
  const { owner, admin, mod, member, denId } = den;
  const create = (device: TestDevice, name: string, position: number) => device.call(`/api/v1/dens/${denId}/user-types`, { body: { name, position } });
  assert.equal(await status(create(mod, "Crew", 0)), 403);
  for (const [name, position] of [["Zeta", 2], ["beta", 0], ["Alpha", 0]] as const) await create(admin, name, position);
  assert.equal((await failure(create(admin, "ALPHA", 5))).code, "user_type_exists");
  assert.equal(await status(create(admin, "Neg", -1)), 400);
  const groups = async () => admin.call(`/api/v1/dens/${denId}/user-types`);
  const listed = await groups();
  assert.deepEqual(listed.map((g: any) => [g.name, g.position, g.memberCount]), [["Alpha", 0, 0], ["beta", 0, 0], ["Zeta", 2, 0]]);
  const [alpha, beta, zeta] = listed.map((g: any) => g.id);

  const roomId = await newRoom(owner, denId, { name: "crew-only", allowedUserTypeIds: [alpha] });
  const access = async (d: TestDevice) => (await d.call(`/api/v1/dens/${denId}/rooms`)).find((r: any) => r.id === roomId).canAccess;
  assert.deepEqual([await access(member), await access(mod), await access(admin)], [false, false, true], "administrators manage every room");
  assert.equal(await status(admin.call(`/api/v1/dens/${denId}/members/${member.accountId}`, { method: "PATCH", body: { userTypeIds: [alpha, alpha] } })), 400);
  assert.equal(await status(mod.call(`/api/v1/dens/${denId}/members/${member.accountId}`, { method: "PATCH", body: { userTypeIds: [alpha] } })), 403);
  await admin.call(`/api/v1/dens/${denId}/members/${member.accountId}`, { method: "PATCH", body: { userTypeIds: [alpha, zeta] } });
  assert.equal(await access(member), true);
  assert.deepEqual((await groups()).map((g: any) => g.memberCount), [1, 0, 1]);

  await admin.call(`/api/v1/dens/${denId}/user-types/${beta}`, { method: "PATCH", body: { name: "Beta", position: 9 } });
  assert.deepEqual((await groups()).map((g: any) => g.name), ["Alpha", "Zeta", "Beta"]);
  await admin.call(`/api/v1/dens/${denId}/user-types/${alpha}`, { method: "DELETE", body: {} });
  assert.deepEqual((await admin.call(`/api/v1/dens/${denId}/members`)).find((m: any) => m.accountId === member.accountId).userTypeIds, [zeta]);
  assert.deepEqual((await admin.call(`/api/v1/dens/${denId}/rooms`)).find((r: any) => r.id === roomId).allowedUserTypeIds, []);
  assert.equal(await status(admin.call(`/api/v1/dens/${denId}/user-types/${alpha}`, { method: "DELETE", body: {} })), 404);
});

test("timeouts: the five durations, a higher role than the member's, and no posting until cleared", async () => {
  const { owner, admin, mod, member, denId, roomId } = den;
  const timeout = (by: TestDevice, target: TestDevice, durationMinutes: unknown, reason = "") =>
    status(by.call(`/api/v1/dens/${denId}/members/${target.accountId}/timeout`, { body: { durationMinutes, reason } }));
  for (const [minutes, expected] of [[10, 204], [60, 204], [1440, 204], [10080, 204], [40320, 204], [5, 400], [61, 400], ["60", 400]] as const) {
    assert.equal(await timeout(mod, member, minutes), expected, `${minutes} minutes`);
  }
  const gates: [by: TestDevice, target: TestDevice, byName: string, targetName: string, expected: number][] = [
    [member, mod, "member", "moderator", 403], [mod, mod, "moderator", "itself", 403], [mod, admin, "moderator", "administrator", 403],
    [admin, owner, "administrator", "owner", 403], [admin, mod, "administrator", "moderator", 204], [owner, admin, "owner", "administrator", 204],
  ];
  for (const [by, target, byName, targetName, expected] of gates) assert.equal(await timeout(by, target, 60), expected, `${byName} timing out ${targetName}`);
  const listed = await mod.call(`/api/v1/dens/${denId}/timeouts`);
  assert.deepEqual(listed.map((t: any) => t.accountId).sort(), [member.accountId, mod.accountId, admin.accountId].sort());
  const mine = listed.find((t: any) => t.accountId === member.accountId);
  assert.ok(Math.abs(Date.parse(mine.expiresAt) - (Date.now() + 40320 * 60_000)) < 60_000, "the last timeout set holds");
  assert.equal((await failure(send(member, roomId))).code, "timed_out");
  assert.equal(await status(member.call(`/api/v1/dens/${denId}/members/${member.accountId}/timeout`, { method: "DELETE" })), 403);
  await mod.call(`/api/v1/dens/${denId}/members/${member.accountId}/timeout`, { method: "DELETE" });
  await send(member, roomId);
  assert.equal(await status(mod.call(`/api/v1/dens/${denId}/members/${member.accountId}/timeout`, { method: "DELETE" })), 404);
  for (const d of [mod, admin]) await owner.call(`/api/v1/dens/${denId}/members/${d.accountId}/timeout`, { method: "DELETE" });
});

test("bots: administrators create them with two public keys and capabilities, list and revoke them", async () => {
  const { admin, mod, member, denId } = den;
  const keys = { encryptionPublicKey: generateSigningKey().publicKey, signingPublicKey: generateSigningKey().publicKey };
  const create = (device: TestDevice, body: Record<string, unknown>) => device.call(`/api/v1/dens/${denId}/bots`, { body: { name: "Welcome Fox", ...keys, capabilities: ["read_messages", "send_messages"], ...body } });
  const refusals: [name: string, body: Record<string, unknown>][] = [
    ["a blank name", { name: "  " }], ["a name of 49 characters", { name: "x".repeat(49) }], ["no capability", { capabilities: [] }],
    ["a capability twice", { capabilities: ["send_messages", "send_messages"] }], ["an unknown capability", { capabilities: ["manage_den"] }],
    ["a key that is not a point", { signingPublicKey: "AAAA" }], ["the same key twice", { signingPublicKey: keys.encryptionPublicKey }],
  ];
  for (const [name, body] of refusals) assert.equal(await status(create(admin, body)), 400, name);
  assert.equal(await status(create(mod, {})), 403);
  const { bot, token } = await create(admin, { capabilities: ["read_messages"] });
  assert.deepEqual(bot, { id: bot.id, name: "Welcome Fox", capabilities: ["read_messages"], revokedAt: null });
  assert.equal(typeof token, "string");
  assert.deepEqual(await admin.call(`/api/v1/dens/${denId}/bots`), [bot]);
  const asMember = (await member.call(`/api/v1/dens/${denId}/members`)).find((m: any) => m.accountId === bot.id);
  assert.deepEqual([asMember?.isBot, asMember?.displayName], [true, "Welcome Fox"], "an active bot is listed among the members");

  assert.equal(await status(mod.call(`/api/v1/dens/${denId}/bots/${bot.id}`, { method: "DELETE" })), 403);
  await admin.call(`/api/v1/dens/${denId}/bots/${bot.id}`, { method: "DELETE" });
  const [revoked] = await admin.call(`/api/v1/dens/${denId}/bots`);
  assert.ok(revoked.revokedAt, "a revoked bot stays listed, marked revoked");
  assert.equal((await failure(admin.call(`/api/v1/dens/${denId}/bots/${bot.id}`, { method: "DELETE" }))).code, "bot_revoked");
  assert.equal((await member.call(`/api/v1/dens/${denId}/members`)).some((m: any) => m.accountId === bot.id), false);
});

test("bans are recorded after a signed revocation, keep the account out, and are lifted by moderators; the audit log follows", async () => {
  const { owner, mod, member, denId } = den;
  const remove = (body: object) => mod.call(`/api/v1/dens/${denId}/members/${member.accountId}/remove`, { body: { ban: true, reason: "spam", ...body } });
  assert.equal((await failure(remove({}))).code, "membership_revocation_required", "membership ends only by a signed revocation");
  await revokeMember(owner, denId, { accountId: member.accountId, identityGeneration: 1 });
  assert.equal(await status(remove({ ban: "yes" })), 400);
  await remove({});
  const [ban] = await mod.call(`/api/v1/dens/${denId}/bans`);
  assert.deepEqual(ban, { accountId: member.accountId, username: "member", discriminator: ban.discriminator, reason: "spam" });
  const invite = await mod.call(`/api/v1/dens/${denId}/invites`, { body: { maxUses: 25, expiresInHours: 72 } });
  assert.equal((await failure(member.call(`/api/v1/invites/${invite.code}/join`, { body: { displayName: "Member" } }))).code, "banned");
  await mod.call(`/api/v1/dens/${denId}/bans/${member.accountId}/remove`, { body: {} });
  assert.deepEqual(await mod.call(`/api/v1/dens/${denId}/bans`), []);

  await mod.call(`/api/v1/dens/${denId}/invites/${invite.id}/revoke`, { body: {} });
  const actions = (await mod.call(`/api/v1/dens/${denId}/audit`)).map((e: any) => e.action);
  for (const action of ["den.create", "governance.membership_revocation", "member.ban", "member.unban", "invite.create", "invite.revoke", "user_type.create", "member.timeout", "bot.revoke", "room.delete"]) {
    assert.ok(actions.includes(action), `the audit log holds ${action}`);
  }
  const entry = (await mod.call(`/api/v1/dens/${denId}/audit`))[0];
  assert.deepEqual(Object.keys(entry).sort(), ["action", "createdAt", "id", "targetId", "targetType"]);
});

test("names in a Den: a Den name is 1 to 64 characters, not blank; a member's name is not blank and unique regardless of case", async () => {
  const { owner, admin, denId } = den;
  const create = (name: string) => owner.call("/api/v1/dens", { body: owner.denGenesis(name, "Owner") });
  for (const name of ["   ", "x".repeat(65)]) assert.equal(await status(create(name)), 400, JSON.stringify(name));
  assert.equal(await status(create("x".repeat(64))), 204);

  const rename = (device: TestDevice, displayName: string) => device.call(`/api/v1/dens/${denId}/me`, { method: "PATCH", body: { displayName } });
  const taken = await failure(rename(admin, "OWNER"));
  assert.deepEqual([taken.status, taken.code], [409, "display_name_taken"], "the owner's name in other case");
  assert.equal((await failure(rename(admin, " "))).status, 400, "a lone space");
  await rename(owner, "owner"); // one's own name in another case is no duplicate
  await rename(admin, "Harbor Admin");
  const names = (await owner.call(`/api/v1/dens/${denId}/members`)).map((m: any) => m.displayName);
  assert.ok(names.includes("owner") && names.includes("Harbor Admin"));
});
