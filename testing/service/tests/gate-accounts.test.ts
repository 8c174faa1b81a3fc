// The gate, accounts, sessions and devices over HTTP, and the transparency reads checked by the
// security core.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startService, type RunningService } from "../src/server.ts";
import { totpAt } from "../src/totp.ts";
import { api, ApiFailure, hashOf, idem, signed, TestDevice } from "./support/client.ts";
import { core, missing } from "./support/securityCore.ts";

let svc: RunningService;
before(async () => {
  svc = await startService({ port: 0 });
});
after(() => svc.close());

async function failure(p: Promise<unknown>): Promise<ApiFailure> {
  try {
    await p;
  } catch (e) {
    if (e instanceof ApiFailure) return e;
    throw e;
  }
  assert.fail("the request succeeded");
}

test("the gate answers health and compatibility, and other API paths demand the protocol headers", async () => {
  assert.equal((await fetch(`${svc.url}/health`)).status, 200);
  const compat = await (await fetch(`${svc.url}/api/v1/client-compatibility`)).json();
  assert.deepEqual(compat, { protocolEpoch: 2, minimumClientVersion: "0.1.0", serverVersion: compat.serverVersion, compatible: true, resetRequired: false });
  const cases: { headers: Record<string, string>; status: number }[] = [
    { headers: {}, status: 426 },
    { headers: { "X-Moxary-Protocol-Epoch": "1", "X-Moxary-Client-Version": "0.1.0" }, status: 426 },
    { headers: { "X-Moxary-Protocol-Epoch": "2", "X-Moxary-Client-Version": "0.0.9" }, status: 426 },
    { headers: { "X-Moxary-Protocol-Epoch": "2", "X-Moxary-Client-Version": "0.1.0" }, status: 200 },
  ];
  for (const c of cases) {
    const res = await fetch(`${svc.url}/api/v1/signup/eligibility`, { headers: c.headers });
    assert.equal(res.status, c.status, JSON.stringify(c.headers));
    if (c.status === 426) assert.equal((await res.json()).code, "client_upgrade_required");
  }
  const preflight = await fetch(`${svc.url}/api/v1/sessions`, { method: "OPTIONS" });
  assert.equal(preflight.headers.get("access-control-allow-origin"), "*");
});

test("registration logs the identity and device and answers a session; bad proofs are refused", async () => {
  const alice = new TestDevice(svc.url, "Alice@Example.org ");
  const before = svc.world.log.size;
  const session = await alice.register();
  assert.equal(session.account.username, "harbor");
  assert.equal(session.identityGeneration, 1);
  assert.equal(session.emailVerificationRequired, true);
  assert.equal(svc.world.log.size, before + 3, "genesis, credential and authorization are logged");
  assert.ok(svc.world.log.state().get(`device:${alice.accountId}:${alice.deviceId}`));

  const cases: { name: string; mutate: (b: any) => void; code: string; status?: number }[] = [
    { name: "same e-mail again", mutate: () => {}, code: "email_taken", status: 409 },
    { name: "genesis signed by another key", mutate: (b) => { b.identityGenesisSignature = b.deviceCandidateSignature; }, code: "invalid_signature" },
    { name: "credential for other keys", mutate: (b) => { b.deviceCredential.signingPublicKey = b.encryptionPublicKey; }, code: "invalid_security_object" },
    { name: "undeclared member in a record", mutate: (b) => { b.identityGenesis.extra = 1; }, code: "invalid_security_object" },
    { name: "authorization for another credential", mutate: (b) => { b.deviceAuthorization.payload.credentialHash = hashOf({}); }, code: "invalid_security_object" },
    { name: "idempotency key of another label", mutate: (b) => { b.idempotencyKey = idem(b.signingPublicKey, "login"); }, code: "invalid_idempotency_key" },
    { name: "short password", mutate: (b) => { b.password = "short"; }, code: "invalid_request" },
  ];
  for (const c of cases) {
    const dev = new TestDevice(svc.url, c.name === "same e-mail again" ? "alice@example.org" : `${c.name.replace(/\W/g, "")}@example.org`);
    const body = dev.registrationBody();
    c.mutate(body);
    const f = await failure(api(svc.url, "/api/v1/accounts/register", { body }));
    assert.equal(f.code, c.code, c.name);
    assert.equal(f.status, c.status ?? 400, c.name);
  }
  const bad = await fetch(`${svc.url}/api/v1/accounts/register`, { method: "POST", headers: { "X-Moxary-Protocol-Epoch": "2", "X-Moxary-Client-Version": "0.1.0" }, body: "{not json" });
  assert.deepEqual(await bad.json(), { code: "invalid_json", message: "The request body is not valid JSON" });
});

test("sign-in: the enrolled device gets a session, a new device onboards and is approved by the first", async () => {
  const first = new TestDevice(svc.url, "bob@example.org");
  await first.register();
  const again = await api(svc.url, "/api/v1/sessions", { body: first.loginBody() });
  assert.equal(again.status, "authenticated");
  assert.equal(again.session.deviceId, first.deviceId);
  assert.equal((await failure(api(svc.url, "/api/v1/sessions", { body: { ...first.loginBody(), password: "wrong password!!" } }))).status, 401);

  const second = new TestDevice(svc.url, "bob@example.org");
  const login = await api(svc.url, "/api/v1/sessions", { body: second.loginBody() });
  assert.equal(login.challenge.state, "candidate_required");
  assert.equal(login.challenge.credentialHash, hashOf(login.challenge.credential));
  const token = login.challenge.onboardingToken;
  const { signPayload } = await import("../src/p256.ts");
  await api(svc.url, `/api/v1/device-onboarding/${encodeURIComponent(token)}/candidate`, {
    body: { credential: login.challenge.credential, candidateSignature: signPayload(second.signing.privateKey, login.challenge.credential), idempotencyKey: idem(second.signing.publicKey, "candidate") },
  });
  assert.equal((await failure(api(svc.url, `/api/v1/device-onboarding/${token}/complete`, { body: {} }))).status, 409);
  assert.equal((await api(svc.url, "/api/v1/sessions", { body: second.loginBody() })).challenge.state, "awaiting_authorization");

  const pending = await first.call("/api/v1/account/device-onboardings");
  assert.equal(pending.length, 1);
  const authorization = { version: 1, protocolEpoch: 2, credentialHash: pending[0].credentialHash, authorizerKind: "existing_device", authorizerId: first.deviceId, authorizerCredentialHash: first.credentialHash };
  const forged = signed(second.signing, first.deviceId, authorization);
  assert.equal((await failure(first.call(`/api/v1/account/device-onboardings/${pending[0].id}/authorize`, { body: { authorization: forged, idempotencyKey: idem(first.signing.publicKey, `approve-${pending[0].id}`) } }))).code, "invalid_signature");
  await first.call(`/api/v1/account/device-onboardings/${pending[0].id}/authorize`, { body: { authorization: signed(first.signing, first.deviceId, authorization), idempotencyKey: idem(first.signing.publicKey, `approve-${pending[0].id}`) } });
  const session = await api(svc.url, `/api/v1/device-onboarding/${token}/complete`, { body: {} });
  second.adopt(session);
  const state = JSON.parse(svc.world.log.state().get(`device:${second.accountId}:${second.deviceId}`)!);
  assert.equal(state.authorizationChain.length, 1, "the approving device is the chain's one link");
  assert.equal(state.authorizationPublicKey, first.signing.publicKey);
  const devices = await second.call("/api/v1/account/devices");
  assert.deepEqual(devices.map((d: any) => d.current).sort(), [false, true]);
});

test("tokens: operations that take one refuse a missing or revoked token; sign-out ends the session", async () => {
  const carol = new TestDevice(svc.url, "carol@example.org");
  await carol.register();
  for (const token of [undefined, "not-a-session"]) {
    const f = await failure(api(svc.url, "/api/v1/account/devices", { token }));
    assert.deepEqual([f.status, f.code], [401, "unauthorized"]);
  }
  await carol.call("/api/v1/session/logout", { body: {} });
  assert.equal((await failure(carol.call("/api/v1/session/resume"))).status, 401);
});

test("a completed password reset names the account it reset and ends that account's sessions", async () => {
  const dana = new TestDevice(svc.url, "Reset.Me@Example.org");
  await dana.register();
  const { developmentResetToken: token } = await api(svc.url, "/api/v1/accounts/password-reset/start", { body: { email: "reset.me@example.org" } });
  assert.equal(typeof token, "string");
  const done = await api(svc.url, "/api/v1/accounts/password-reset/complete", { body: { token, newPassword: "a new long password" } });
  assert.deepEqual(done, { email: "Reset.Me@Example.org" });
  assert.equal((await failure(dana.call("/api/v1/session/resume"))).status, 401);
  // A token is good for one reset.
  const again = await failure(api(svc.url, "/api/v1/accounts/password-reset/complete", { body: { token, newPassword: "another long password" } }));
  assert.deepEqual([again.status, again.code], [400, "invalid_token"]);
});

test("two-factor sign-in asks for the code and accepts the current one", async () => {
  const dana = new TestDevice(svc.url, "dana@example.org");
  await dana.register();
  const setup = await dana.call("/api/v1/account/2fa/setup", { body: {} });
  await dana.call("/api/v1/account/2fa/enable", { body: { code: totpAt(setup.secret, Date.now()) } });
  const f = await failure(api(svc.url, "/api/v1/sessions", { body: dana.loginBody() }));
  assert.deepEqual([f.status, f.code], [401, "two_factor_required"]);
  assert.equal((await failure(api(svc.url, "/api/v1/sessions", { body: dana.loginBody(totpAt(setup.secret, Date.now() + 3600_000)) }))).code, "invalid_two_factor_code");
  assert.equal((await api(svc.url, "/api/v1/sessions", { body: dana.loginBody(totpAt(setup.secret, Date.now())) })).status, "authenticated");
});

test("every published bundle passes the security core's checkpoint check, pinned or not, and the log stays consistent", async (t) => {
  const skip = await missing("verify_checkpoint_bundle_json", "verify_consistency_json");
  if (skip) return t.skip(skip);
  const c = await core();
  const read = (path: string) => api(svc.url, path);
  const config = await read("/api/v1/transparency/config");
  const first = await read("/api/v1/transparency/checkpoint/latest");
  await new TestDevice(svc.url, "erin@example.org").register();
  const second = await read("/api/v1/transparency/checkpoint/latest");
  assert.ok(second.checkpoint.payload.treeSize > first.checkpoint.payload.treeSize);
  const check = (bundle: any, pinned: any, manifestPublicKey = svc.manifestSigningKey) =>
    c.call("verify_checkpoint_bundle_json", JSON.stringify({ bundle, logPublicKey: config.logPublicKey, manifest: config.manifest, manifestPublicKey, pinned, now: new Date().toISOString() }));
  assert.deepEqual(check(first, null), { ok: true, value: undefined });
  assert.deepEqual(check(second, first.checkpoint.payload), { ok: true, value: undefined });
  assert.deepEqual(check(first, second.checkpoint.payload), { ok: false, code: "invalid_object" }, "rollback");
  assert.deepEqual(check(second, null, config.logPublicKey).ok, false, "another manifest key");
  const proof = await read(`/api/v1/transparency/consistency?firstSize=${first.checkpoint.payload.treeSize}`);
  assert.deepEqual(c.call("verify_consistency_json", JSON.stringify({ firstRoot: first.checkpoint.payload.rootHash, secondRoot: second.checkpoint.payload.rootHash, proof })), { ok: true, value: undefined });
  assert.equal((await failure(read("/api/v1/transparency/consistency?firstSize=0"))).status, 400);
});

test("an idle log publishes a fresh checkpoint before its latest one would go stale", async () => {
  let now = Date.parse("2030-01-01T00:00:00Z");
  const local = await startService({ port: 0, now: () => now, maxCheckpointAgeSeconds: 600 });
  try {
    const a = await api(local.url, "/api/v1/transparency/checkpoint/latest");
    now += 200_000;
    assert.deepEqual(await api(local.url, "/api/v1/transparency/checkpoint/latest"), a, "still young: the same bundle");
    now += 200_000;
    const b = await api(local.url, "/api/v1/transparency/checkpoint/latest");
    assert.equal(b.checkpoint.payload.treeSize, a.checkpoint.payload.treeSize + 1);
    assert.equal(b.checkpoint.payload.timestamp, new Date(now).toISOString());
  } finally {
    await local.close();
  }
});
