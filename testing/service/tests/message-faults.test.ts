// The switch that makes the double serve message lists as a hostile service would: off by
// default; when set, the lists name another sender, serve a message twice or shift its times,
// while the stored messages stay as uploaded; {} switches it off again.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes, randomUUID } from "node:crypto";
import { startService, type RunningService } from "../src/server.ts";
import { signBytes } from "../src/p256.ts";
import { api, denWithRoles, failure, iso, type TestDevice } from "./support/client.ts";

let svc: RunningService;
let owner: TestDevice, member: TestDevice;
let roomId: string;

async function post(device: TestDevice, text: string): Promise<void> {
  const body = { clientEventId: randomUUID(), keyVersion: 1, createdAt: iso(), nonce: randomBytes(12).toString("base64url"), ciphertext: Buffer.from(text).toString("base64url") };
  const input = ["moxary-message-v2", roomId, "1", body.clientEventId, body.createdAt, body.nonce, body.ciphertext].join("\n");
  await device.call(`/api/v1/rooms/${roomId}/messages`, { body: { ...body, signature: signBytes(device.signing.privateKey, input) } });
}

const list = () => owner.call(`/api/v1/rooms/${roomId}/messages?limit=200`);
const switchTo = (body: unknown) => api(svc.url, "/dev/message-faults", { body });

before(async () => {
  svc = await startService({ port: 0 });
  ({ owner, member, roomId } = await denWithRoles(svc.url, "Faults"));
  await post(owner, "from the owner");
  await post(member, "from the member");
});
after(() => svc.close());

test("off by default; relabel, replay and retime change only what the list serves", async () => {
  const honest = await list();
  assert.deepEqual(honest.map((m: any) => m.senderAccountId), [owner.accountId, member.accountId]);
  const [first, second] = honest;

  // The member's message named as the owner's; the owner's served again, the copy an hour later.
  const copyId = randomUUID();
  await switchTo({
    replay: [{ messageId: first.id, copyId }],
    relabel: [{ messageId: second.id, accountId: owner.accountId }],
    retime: [{ messageId: copyId, shiftMs: 3_600_000 }],
  });
  const served = await list();
  assert.deepEqual(served.map((m: any) => m.id), [first.id, second.id, copyId]);
  assert.deepEqual(served[0], first, "the message a copy repeats is served as it was");
  assert.deepEqual([served[1].senderAccountId, served[1].senderDisplayName, served[1].ciphertext], [owner.accountId, "Owner", second.ciphertext]);
  const copy = served[2];
  assert.deepEqual([copy.ciphertext, copy.nonce, copy.senderAccountId], [first.ciphertext, first.nonce, owner.accountId]);
  assert.equal(Date.parse(copy.createdAt) - Date.parse(first.createdAt), 3_600_000);
  assert.equal(Date.parse(copy.receivedAt) - Date.parse(first.receivedAt), 3_600_000);

  await switchTo({});
  assert.deepEqual(await list(), honest);
});

test("rename serves stored messages under other ids: two swapped, or one under a new id another switch can name", async () => {
  const honest = await list();
  const [first, second] = honest;
  await switchTo({ rename: [{ messageId: first.id, servedId: second.id }, { messageId: second.id, servedId: first.id }] });
  const swapped = await list();
  assert.deepEqual(swapped.map((m: any) => [m.id, m.ciphertext]), [[second.id, first.ciphertext], [first.id, second.ciphertext]]);
  const fresh = randomUUID();
  await switchTo({ rename: [{ messageId: first.id, servedId: fresh }], relabel: [{ messageId: fresh, accountId: member.accountId }] });
  const [renamed] = await list();
  assert.deepEqual([renamed.id, renamed.senderAccountId, renamed.ciphertext], [fresh, member.accountId, first.ciphertext]);
  assert.equal((await failure(switchTo({ rename: [{ messageId: randomUUID(), servedId: fresh }] }))).status, 404, "an unknown message");
  assert.equal((await failure(switchTo({ rename: [{ messageId: first.id }] }))).status, 400, "a rename without its id");
  await switchTo({});
  assert.deepEqual(await list(), honest);
});

test("label gives a message another account's name and handle while its sender stays", async () => {
  const honest = await list();
  const second = honest[1];
  await switchTo({ label: [{ messageId: second.id, accountId: owner.accountId }] });
  const labelled = (await list())[1];
  assert.deepEqual(
    [labelled.senderAccountId, labelled.senderDisplayName, labelled.senderHandle, labelled.ciphertext],
    [member.accountId, honest[0].senderDisplayName, honest[0].senderHandle, second.ciphertext],
  );
  assert.equal((await failure(switchTo({ label: [{ messageId: second.id, accountId: randomUUID() }] }))).status, 404, "an unknown account");
  await switchTo({});
  assert.deepEqual(await list(), honest);
});

test("the switch refuses what does not exist or is not a list", async () => {
  const [first, second] = await list();
  await switchTo({ relabel: [{ messageId: second.id, accountId: owner.accountId }] });
  const cases: [string, unknown, number][] = [
    ["an unknown message", { replay: [{ messageId: randomUUID(), copyId: randomUUID() }] }, 404],
    ["a copy without its id", { replay: [{ messageId: first.id }] }, 400],
    ["an unknown account", { relabel: [{ messageId: first.id, accountId: randomUUID() }] }, 404],
    ["a shift that is not an integer", { retime: [{ messageId: first.id, shiftMs: "1h" }] }, 400],
    ["a relabel that is not a list", { relabel: { [first.id]: owner.accountId } }, 400],
  ];
  for (const [name, body, status] of cases) assert.equal((await failure(switchTo(body))).status, status, name);
  assert.deepEqual((await list()).map((m: any) => m.senderAccountId), [owner.accountId, owner.accountId], "a refused switch changes nothing");
  await switchTo({});
});

test("restamp serves a message's two times as a text of the switch's choice", async () => {
  const honest = await list();
  const [first, second] = honest;
  await switchTo({ restamp: [{ messageId: second.id, time: "2030-05-04T18:30+01" }] });
  const served = await list();
  assert.deepEqual(served[0], first);
  assert.deepEqual([served[1].createdAt, served[1].receivedAt, served[1].ciphertext], ["2030-05-04T18:30+01", "2030-05-04T18:30+01", second.ciphertext]);
  for (const [name, body] of [
    ["an empty time", { restamp: [{ messageId: second.id, time: "" }] }],
    ["a time that is not a text", { restamp: [{ messageId: second.id, time: 7 }] }],
    ["a time of 65 characters", { restamp: [{ messageId: second.id, time: "9".repeat(65) }] }],
  ] as const) {
    assert.equal((await failure(switchTo(body))).status, 400, name);
  }
  await switchTo({});
  assert.deepEqual(await list(), honest);
});
