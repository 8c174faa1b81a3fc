// The double's state file (`--state-file`, used by `make run`): a restarted double answers as the
// one that stopped, its log grows on from the checkpoints its clients pinned, and a file that is
// damaged in any way is refused whole, left as it was, before anything listens.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash, randomBytes, randomUUID } from "node:crypto";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startService, type RunningService } from "../src/server.ts";
import { StateFileError } from "../src/keptState.ts";
import { generateSigningKey, signBytes } from "../src/p256.ts";
import { api, approvalBody, governanceHead, hashOf, idem, iso, nonce, roomAdmissionInput, signed, TestDevice } from "./support/client.ts";
import { core, missing } from "./support/securityCore.ts";

const folders: string[] = [];
const stateFile = () => {
  const dir = mkdtempSync(join(tmpdir(), "double-state-"));
  folders.push(dir);
  return join(dir, "service-state.json");
};
after(() => {
  for (const dir of folders) rmSync(dir, { recursive: true, force: true });
});

const roomMessage = async (from: TestDevice, roomId: string, text: string) => {
  const body = { clientEventId: randomUUID(), keyVersion: 1, createdAt: iso(), nonce: randomBytes(12).toString("base64url"), ciphertext: Buffer.from(text).toString("base64url") };
  const input = ["moxary-message-v2", roomId, "1", body.clientEventId, body.createdAt, body.nonce, body.ciphertext].join("\n");
  await from.call(`/api/v1/rooms/${roomId}/messages`, { body: { ...body, signature: signBytes(from.signing.privateKey, input) } });
};

// Two accounts in one Den (invite, admission request, approval, grant), room messages both ways,
// a direct conversation with a message, and a third account whose e-mail is not verified yet.
async function populate(base: string) {
  const alice = new TestDevice(base, `alice-${randomUUID()}@example.org`, "correct horse battery", "alice");
  const bob = new TestDevice(base, `bob-${randomUUID()}@example.org`, "correct horse battery", "bob");
  for (const d of [alice, bob]) await d.register();
  const creation = alice.denGenesis("Harbor", "Alice");
  const { denId, roomId } = creation;
  await alice.call("/api/v1/dens", { body: creation });
  const invite = await alice.call(`/api/v1/dens/${denId}/invites`, { body: { maxUses: 25, expiresInHours: 72 } });
  await bob.call(`/api/v1/invites/${encodeURIComponent(invite.code)}/admission-request`, {
    body: { displayName: "Bob", idempotencyKey: idem(bob.signing.publicKey, `den-admission:${invite.code.toUpperCase()}`) },
  });
  const [request] = await alice.call(`/api/v1/dens/${denId}/admission-requests`);
  await alice.call(`/api/v1/security/approvals/den/${denId}`, {
    body: await approvalBody(alice, { subjectKind: "identity", subjectId: bob.accountId, action: "den_identity_admission", scopeKind: "den", scopeId: denId, policyHash: request.policyHash, governanceStateHash: request.governanceStateHash }),
  });
  const grant = alice.governanceEvent(denId, await governanceHead(alice, denId), { accountId: bob.accountId, identityGeneration: 1, displayName: "Bob" }, "membership_grant", "member");
  await alice.call(`/api/v1/dens/${denId}/governance`, { body: { ...grant, roomBindings: [] } });
  await roomMessage(alice, roomId, "first words");
  await roomMessage(bob, roomId, "an answer");

  const conv = await alice.call("/api/v1/direct-conversations", { body: { accountId: bob.accountId } });
  const participants = [alice.accountId, bob.accountId].sort();
  const establishment = { version: 1, protocolEpoch: 2, conversationId: conv.id, participantAccountIds: participants, participantIdentityGenerations: [1, 1], establishedAt: iso(), nonce: nonce() };
  await alice.call(`/api/v1/direct-conversations/${conv.id}/security-binding`, { body: { establishment: signed(alice.signing, alice.deviceId, establishment) } });
  const fetched = await bob.call(`/api/v1/direct-conversations/${conv.id}/security-binding`);
  const acceptance = { version: 1, protocolEpoch: 2, conversationId: conv.id, establishmentHash: hashOf(fetched.establishment.payload), participantAccountIds: participants, participantIdentityGenerations: [1, 1], acceptedAt: iso(), nonce: nonce() };
  await bob.call(`/api/v1/direct-conversations/${conv.id}/accept-binding`, { body: { acceptance: signed(bob.signing, bob.deviceId, acceptance) } });
  const body = { clientEventId: randomUUID(), createdAt: iso(), nonce: randomBytes(12).toString("base64url"), ciphertext: randomBytes(40).toString("base64url") };
  const input = ["moxary-message-v1", conv.id, body.clientEventId, body.createdAt, body.nonce, body.ciphertext].join("\n");
  await alice.call(`/api/v1/direct-conversations/${conv.id}/messages`, { body: { ...body, signature: signBytes(alice.signing.privateKey, input) } });

  const carol = new TestDevice(base, `carol-${randomUUID()}@example.org`, "correct horse battery", "carol");
  const carolSession = await carol.register();
  assert.ok(carolSession.developmentVerificationToken, "a new account waits for its e-mail check");
  return { alice, bob, carol, denId, roomId, conversationId: conv.id as string, verificationToken: carolSession.developmentVerificationToken as string };
}

type World = Awaited<ReturnType<typeof populate>>;

// What each person reads of the world, through the routes the client uses.
async function views(w: World) {
  const out: Record<string, unknown> = {};
  for (const [name, d] of [["alice", w.alice], ["bob", w.bob]] as const) {
    for (const path of [
      "/api/v1/dens", `/api/v1/dens/${w.denId}/rooms`, `/api/v1/dens/${w.denId}/members`, `/api/v1/dens/${w.denId}/governance`,
      `/api/v1/rooms/${w.roomId}/messages?limit=200`, `/api/v1/rooms/${w.roomId}/security-binding`, "/api/v1/direct-conversations",
      `/api/v1/direct-conversations/${w.conversationId}/messages?limit=200`, `/api/v1/security/policies/den/${w.denId}`,
      `/api/v1/security/approvals/den/${w.denId}`, "/api/v1/account/devices", "/api/v1/transparency/config", "/api/v1/transparency/checkpoint/latest",
    ]) out[`${name} ${path}`] = await d.call(path);
  }
  out["invites"] = await w.alice.call(`/api/v1/dens/${w.denId}/invites`);
  return out;
}

test("a restarted double answers as the one that stopped, and its log grows on from the pinned checkpoint", async (t) => {
  const file = stateFile();
  const manifestKey = generateSigningKey();
  let svc: RunningService = await startService({ port: 0, stateFile: file, manifestKey });
  let world: World;
  let before: Record<string, unknown>;
  try {
    world = await populate(svc.url);
    before = await views(world);
  } finally {
    await svc.close();
  }
  // On another port: this process's HTTP client may still hold connections to the first one.
  svc = await startService({ port: 0, stateFile: file, manifestKey });
  for (const d of [world.alice, world.bob, world.carol]) Object.assign(d, { base: svc.url });
  try {
    assert.deepEqual(await views(world), before, "every answer is the same after the restart, with the same session tokens");
    const pinned = before["alice /api/v1/transparency/checkpoint/latest"] as any;

    // Signing in again with the password, and the e-mail check of the account made before it.
    const login = await api(svc.url, "/api/v1/sessions", { body: world.alice.loginBody() });
    assert.equal(login.status, "authenticated");
    assert.equal(login.session.deviceId, world.alice.deviceId);
    await api(svc.url, "/api/v1/accounts/email/verify", { body: { token: world.verificationToken } });

    // New changes after the restart: a message and a new account, logged after the old entries.
    await roomMessage(world.bob, world.roomId, "after the restart");
    const messages = await world.alice.call(`/api/v1/rooms/${world.roomId}/messages?limit=200`);
    assert.deepEqual(messages.map((m: any) => Buffer.from(m.ciphertext, "base64url").toString()), ["first words", "an answer", "after the restart"]);
    await new TestDevice(svc.url, `dave-${randomUUID()}@example.org`).register();
    const latest = await world.alice.call("/api/v1/transparency/checkpoint/latest");
    assert.ok(latest.checkpoint.payload.treeSize > pinned.checkpoint.payload.treeSize);
    assert.equal(latest.checkpoint.payload.previousCheckpointHash === null, false);

    const skip = await missing("verify_consistency_json", "verify_room_admission_json", "verify_checkpoint_bundle_json");
    if (skip) return t.skip(skip);
    const c = await core();
    const proof = await world.alice.call(`/api/v1/transparency/consistency?firstSize=${pinned.checkpoint.payload.treeSize}`);
    assert.deepEqual(c.call("verify_consistency_json", JSON.stringify({ firstRoot: pinned.checkpoint.payload.rootHash, secondRoot: latest.checkpoint.payload.rootHash, proof })), { ok: true, value: undefined },
      "the checkpoint pinned before the restart is a prefix of the one after it");
    const { input } = await roomAdmissionInput(world.bob, world.denId, world.roomId);
    const got = c.call("verify_room_admission_json", JSON.stringify(input));
    assert.ok(got.ok, `the room's evidence after the restart is refused: ${!got.ok && got.code}`);
    assert.deepEqual(JSON.parse(got.value as string).authorizedRecipients.map((r: any) => r.deviceId).sort(), [world.alice.deviceId, world.bob.deviceId].sort());
  } finally {
    await svc.close();
  }
});

test("each change is on disk before its answer; reading changes nothing on disk; no other file is left", async () => {
  const file = stateFile();
  const svc = await startService({ port: 0, stateFile: file });
  try {
    assert.equal(existsSync(file), false, "nothing is written before the first change");
    await api(svc.url, "/health");
    await api(svc.url, "/api/v1/transparency/checkpoint/latest");
    await assert.rejects(api(svc.url, "/api/v1/accounts/email/verify", { body: { token: "unknown" } }));
    assert.equal(existsSync(file), false, "nor after reads and a refused request that changed nothing");
    const alice = new TestDevice(svc.url, `alice-${randomUUID()}@example.org`);
    await alice.register();
    assert.ok(readFileSync(file, "utf8").includes(alice.email), "the registration is in the file when its answer arrives");
    assert.equal(statSync(file).mode & 0o777, 0o600, "the file holds sessions and keys: the owner alone reads it");
    const creation = alice.denGenesis("Kept", "Alice");
    await alice.call("/api/v1/dens", { body: creation });
    assert.ok(readFileSync(file, "utf8").includes(creation.denId));
    const written = statSync(file).mtimeMs;
    const content = readFileSync(file);
    for (const path of ["/api/v1/dens", `/api/v1/dens/${creation.denId}/rooms`, "/api/v1/transparency/checkpoint/latest", "/api/v1/account/devices"]) await alice.call(path);
    assert.equal(statSync(file).mtimeMs, written, "answering reads does not rewrite the file");
    assert.deepEqual(readFileSync(file), content);
    assert.deepEqual(readdirSync(dirname(file)), ["service-state.json"], "no temporary file stays beside it");
  } finally {
    await svc.close();
  }
});

test("a read that grows the log is on disk before its answer; a token a read hands out is kept when the double stops", async () => {
  const file = stateFile();
  let clock = Date.now();
  const manifestKey = generateSigningKey();
  let svc = await startService({ port: 0, stateFile: file, manifestKey, now: () => clock });
  let token: string;
  try {
    const carol = new TestDevice(svc.url, `carol-${randomUUID()}@example.org`);
    await carol.register();
    const before = await carol.call("/api/v1/transparency/checkpoint/latest");
    clock += 31 * 60_000; // past half the checkpoint's allowed age: the idle log records the time
    const after = await carol.call("/api/v1/transparency/checkpoint/latest");
    assert.equal(after.checkpoint.payload.treeSize, before.checkpoint.payload.treeSize + 1);
    assert.ok(readFileSync(file, "utf8").includes(after.checkpoint.signature), "the new checkpoint is on disk when a client can first pin it");
    token = (await carol.call("/api/v1/session/resume")).developmentVerificationToken;
    assert.ok(token);
  } finally {
    await svc.close();
  }
  svc = await startService({ port: 0, stateFile: file, manifestKey });
  try {
    await api(svc.url, "/api/v1/accounts/email/verify", { body: { token } });
  } finally {
    await svc.close();
  }
});

// A file saved by a double with one account and a Den, and the manifest key it was signed with.
async function savedState() {
  const file = stateFile();
  const manifestKey = generateSigningKey();
  const svc = await startService({ port: 0, stateFile: file, manifestKey });
  try {
    const alice = new TestDevice(svc.url, `alice-${randomUUID()}@example.org`);
    await alice.register();
    await alice.call("/api/v1/dens", { body: alice.denGenesis("Kept", "Alice") });
  } finally {
    await svc.close();
  }
  return { file, manifestKey, text: readFileSync(file, "utf8") };
}

// The file's own layout: a header line naming the format and the SHA-256 of the body line.
const rewrap = (text: string, edit: (body: any) => void) => {
  const [header, body] = text.split("\n");
  const state = JSON.parse(body);
  edit(state);
  const newBody = JSON.stringify(state);
  const h = JSON.parse(header);
  h.sha256 = createHash("sha256").update(newBody).digest("hex");
  return `${JSON.stringify(h)}\n${newBody}\n`;
};

test("a damaged state file is refused whole, named, and left as it was", async () => {
  const saved = await savedState();
  const damages: [string, (text: string) => string | Buffer, RegExp][] = [
    ["empty", () => "", /empty|not a state file/i],
    ["cut short", (s) => s.slice(0, Math.floor(s.length * 0.6)), /damaged|checksum|incomplete/i],
    ["a byte changed", (s) => s.replace(/"Kept"/, '"Kepp"'), /damaged|checksum/i],
    ["not UTF-8", (s) => Buffer.concat([Buffer.from(s.slice(0, 40)), Buffer.from([0xff, 0xfe]), Buffer.from(s.slice(40))]), /damaged|checksum|not a state file/i],
    ["another format", (s) => s.replace('"format":"moxary-service-double-state"', '"format":"something-else"'), /not a state file|format/i],
    ["a later version", (s) => s.replace('"version":1', '"version":99'), /version/i],
    ["a checkpoint whose root the log does not replay to", (s) => rewrap(s, (state) => {
      const last = state.log.checkpoints[state.log.checkpoints.length - 1];
      last.checkpoint.payload.rootHash = last.checkpoint.payload.securityStateRoot;
    }), /checkpoint|replay/i],
    ["a state change dropped from the log", (s) => rewrap(s, (state) => {
      state.log.commits.find((c: any) => c.updates.length > 0).updates.pop();
    }), /checkpoint|replay/i],
    ["an unknown collection", (s) => rewrap(s, (state) => {
      state.world.somethingElse = { $map: [] };
    }), /somethingElse/],
  ];
  for (const [what, damage, reason] of damages) {
    const damaged = damage(saved.text);
    writeFileSync(saved.file, damaged);
    await assert.rejects(startService({ port: 0, stateFile: saved.file, manifestKey: saved.manifestKey }), (e: unknown) => {
      assert.ok(e instanceof StateFileError, `${what}: ${String(e)}`);
      assert.ok(e.message.includes(saved.file), `${what}: the message names the file: ${e.message}`);
      assert.match(e.message, reason, what);
      return true;
    }, what);
    assert.deepEqual(readFileSync(saved.file), Buffer.from(damaged), `${what}: the file is left as it was`);
  }
  writeFileSync(saved.file, saved.text);
  await assert.rejects(startService({ port: 0, stateFile: saved.file, manifestKey: generateSigningKey() }), (e: unknown) => {
    assert.ok(e instanceof StateFileError);
    assert.match(e.message, /manifest/i);
    return true;
  }, "a state signed under another manifest key");
  const svc = await startService({ port: 0, stateFile: saved.file, manifestKey: saved.manifestKey });
  await svc.close();
});

test("started from the command line, the double says why it refuses a damaged file and stops", () => {
  const file = stateFile();
  writeFileSync(file, '{"format":"moxary-service-double-state","version":1,"sha256":"00"}\n{}\n');
  const here = dirname(fileURLToPath(import.meta.url));
  const run = spawnSync(process.execPath, ["--import", "tsx", "src/main.ts", "--port", "0", "--state-file", file], { cwd: join(here, ".."), encoding: "utf8", timeout: 60_000 });
  assert.equal(run.status, 1, run.stderr);
  assert.equal(run.stdout, "", "no address is announced");
  assert.match(run.stderr, new RegExp(`${file.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&")}.*damaged`, "s"));
  assert.match(run.stderr, /make run-fresh/);
});
