// Gate, accounts, sign-in, sessions, devices, onboarding, QR sign-in, recovery and two-factor.
import { base64url, canonicalJson, sha256 } from "./canonical.ts";
import { badRequest, conflict, forbidden, HttpError, notFound, obj, str, type Router } from "./http.ts";
import { checkPassword, hashPassword, type Account, type Device, type Session, type World } from "./model.ts";
import { verifyPayload } from "./p256.ts";
import { ENTRY_TYPES, payloadHash, readPayload, readSigned, RecordError, signedJson, type Payload, type Signed } from "./records.ts";
import { checkTotp, newTotpSecret } from "./totp.ts";

export interface Caller {
  session: Session;
  account: Account;
  device: Device;
}

export const SERVER_VERSION = "0.1.0-double";
export const MINIMUM_CLIENT_VERSION = "0.1.0";
const CREDENTIAL_LIFETIME_MS = 4320 * 3600 * 1000;
const CAPABILITIES = ["message_signing", "device_onboarding"];

export function deriveIdempotencyKey(publicKey: string, label: string): string {
  return `${label}:${base64url(sha256(label + "\u0000" + publicKey))}`;
}

// Runs a record check, turning a refused record into the service's 400 answer.
export function record<T>(fn: () => T): T {
  try {
    return fn();
  } catch (e) {
    if (e instanceof RecordError) throw badRequest(e.message, "invalid_security_object");
    throw e;
  }
}

function requireSig(ok: boolean, what: string): void {
  if (!ok) throw badRequest(`The ${what} signature does not verify`, "invalid_signature");
}

interface Onboarding {
  id: string;
  token: string;
  accountId: string;
  deviceId: string;
  deviceName: string;
  credential: Payload;
  credentialHash: string;
  candidateSignature?: string;
  authorization?: Signed;
  authorizationPublicKey?: string;
  chain?: Device["chain"];
  completed: boolean;
  expiresAt: number;
}

interface Recovery {
  token: string;
  accountId: string;
  deviceId: string;
  previousGeneration: number;
  encryptionPublicKey: string;
  signingPublicKey: string;
  readyAt: number;
  used: boolean;
}

export function accountRoutes(router: Router<Caller>, world: World): { verificationTokens: Map<string, string> } {
  const onboardings = world.table<Onboarding>("onboardings"); // by secret token
  const qrLogins = world.table<{ accountId: string; expiresAt: number; used: boolean }>("qrLogins");
  const verificationTokens = world.table<string>("verificationTokens"); // token -> account id
  const resetTokens = world.table<{ accountId: string; expiresAt: number }>("resetTokens");
  const recoveries = world.table<Recovery>("recoveries");

  const accountView = (a: Account) => ({ id: a.id, username: a.username, handle: `${a.username}#${a.discriminator}`, discriminator: a.discriminator });

  const issueVerification = (a: Account): string => {
    const token = world.secret(24);
    verificationTokens.set(token, a.id);
    return token;
  };

  const newSession = (a: Account, d: Device) => {
    const token = world.secret(32);
    world.sessions.set(token, { token, accountId: a.id, deviceId: d.id, createdAt: world.iso() });
    d.lastSeenAt = world.iso();
    return sessionView(token, a, d);
  };

  const sessionView = (token: string, a: Account, d: Device) => {
    const verificationRequired = !a.emailVerified && world.opts.requireEmailVerification !== false;
    return {
      token,
      email: a.email,
      deviceId: d.id,
      credentialHash: d.credentialHash,
      identityGeneration: a.identityGeneration,
      account: accountView(a),
      emailVerificationRequired: verificationRequired,
      verificationDeliveryFailed: false,
      ...(verificationRequired ? { developmentVerificationToken: issueVerification(a) } : {}),
    };
  };

  const byEmail = (email: string): Account | undefined => {
    const id = world.accountsByEmail.get(email.trim().toLowerCase());
    return id ? world.accounts.get(id) : undefined;
  };

  const requireIdempotency = (body: Record<string, unknown>, publicKey: string, label: string) => {
    if (body.idempotencyKey !== deriveIdempotencyKey(publicKey, label)) {
      throw badRequest("The idempotency key does not belong to this request", "invalid_idempotency_key");
    }
  };

  const signIn = (body: Record<string, unknown>, opts: { allowUnknown?: boolean } = {}): Account => {
    const email = str(body, "email", { min: 3, max: 320 });
    const password = str(body, "password", { max: 1024 });
    const a = byEmail(email);
    if (!a || !checkPassword(password, a.passwordHash)) {
      if (opts.allowUnknown) throw notFound();
      throw new HttpError(401, "invalid_credentials", "The e-mail address or password is incorrect");
    }
    if (a.totpSecret) {
      const code = typeof body.totpCode === "string" ? body.totpCode : "";
      if (!code) throw new HttpError(401, "two_factor_required", "An authenticator code is required");
      if (!checkTotp(a.totpSecret, code, world.now())) throw new HttpError(401, "invalid_two_factor_code", "The authenticator code is not valid");
    }
    return a;
  };

  // A device's credential and authorization are logged together; the state map follows.
  const enroll = (a: Account, d: Device, extra: { entryType: string; entry: unknown }[] = []) => {
    a.devices.set(d.id, d);
    world.log.commit(
      [
        ...(extra as { entryType: string; entry: never }[]),
        { entryType: ENTRY_TYPES.DeviceCredential, entry: signedJson(d.credential) },
        { entryType: ENTRY_TYPES.DeviceAuthorization, entry: signedJson(d.authorization) },
      ],
      world.accountStateUpdates(a),
    );
    world.notify([a.id], { type: "devices" });
  };

  const readCredential = (v: unknown, a: { accountId: string; deviceId: string; generation: number; encryptionPublicKey: string; signingPublicKey: string }) => {
    const c = record(() => readPayload("DeviceCredential", v));
    if (c.accountId !== a.accountId || c.deviceId !== a.deviceId || c.identityGeneration !== a.generation ||
        c.encryptionPublicKey !== a.encryptionPublicKey || c.signingPublicKey !== a.signingPublicKey) {
      throw badRequest("The device credential does not describe this device", "invalid_security_object");
    }
    const issued = Date.parse(c.issuedAt as string);
    const expires = Date.parse(c.expiresAt as string);
    if (!(issued < expires) || issued > world.now() + 300_000 || expires <= world.now()) {
      throw badRequest("The device credential validity is not acceptable", "invalid_security_object");
    }
    return c;
  };

  // Gate.
  router.add("GET", "/health", () => ({ status: "ok" }), false);
  router.add("GET", "/api/v1/client-compatibility", (req) => {
    const version = String(req.headers["x-moxary-client-version"] ?? MINIMUM_CLIENT_VERSION);
    return {
      protocolEpoch: 2,
      minimumClientVersion: MINIMUM_CLIENT_VERSION,
      serverVersion: SERVER_VERSION,
      compatible: compareVersions(version, MINIMUM_CLIENT_VERSION) >= 0,
      resetRequired: false,
    };
  }, false);
  router.add("GET", "/api/v1/signup/eligibility", () => ({
    allowed: world.opts.signupAllowed !== false,
    countryCode: world.opts.signupCountryCode ?? "",
  }), false);

  router.add("POST", "/api/v1/accounts/register", (req) => {
    const b = obj(req.body);
    if (world.opts.signupAllowed === false) throw forbidden("New account registration is unavailable", "signup_unavailable");
    const email = str(b, "email", { min: 3, max: 320 }).trim();
    if (!/^[^\s@]+@[^\s@]+$/.test(email)) throw badRequest("The e-mail address is not valid", "invalid_email");
    const password = str(b, "password", { min: 12, max: 1024 });
    const username = str(b, "username", { min: 3, max: 32 });
    const accountId = str(b, "accountId", { min: 1, max: 128 });
    const deviceId = str(b, "deviceId", { min: 1, max: 128 });
    const encryptionPublicKey = str(b, "encryptionPublicKey");
    const signingPublicKey = str(b, "signingPublicKey");
    requireIdempotency(b, signingPublicKey, "register");
    if (byEmail(email) || world.legacyAccounts.has(email.toLowerCase())) throw conflict("An account with this e-mail address already exists", "email_taken");
    if (world.accounts.has(accountId)) throw conflict("This account id is taken", "account_exists");
    const sameName = [...world.accounts.values()].filter((a) => a.username.toLowerCase() === username.toLowerCase()).length;
    return createAccount(b, { id: accountId, email, passwordHash: hashPassword(password), username, discriminator: String(1 + sameName).padStart(4, "0") }, deviceId);
  }, false);

  // The registration proofs (identity genesis, device credential and its authorization by the
  // identity) for the given ids make a new account with its first device and session.
  const createAccount = (b: Record<string, unknown>, base: Pick<Account, "id" | "email" | "passwordHash" | "username" | "discriminator">, deviceId: string) => {
    const accountId = base.id;
    const encryptionPublicKey = str(b, "encryptionPublicKey");
    const signingPublicKey = str(b, "signingPublicKey");
    const genesis = record(() => readPayload("AccountIdentityGenesis", b.identityGenesis));
    if (genesis.accountId !== accountId || genesis.generation !== 1) throw badRequest("The identity genesis does not describe this account", "invalid_security_object");
    requireSig(verifyPayload(genesis.signingPublicKey as string, str(b, "identityGenesisSignature"), genesis), "identity genesis");
    const credential = readCredential(b.deviceCredential, { accountId, deviceId, generation: 1, encryptionPublicKey, signingPublicKey });
    requireSig(verifyPayload(signingPublicKey, str(b, "deviceCandidateSignature"), credential), "device credential");
    const authorization = record(() => readSigned("DeviceAuthorization", b.deviceAuthorization));
    const ap = authorization.payload;
    if (ap.credentialHash !== payloadHash(credential) || ap.authorizerKind !== "account_identity" || ap.authorizerId !== accountId ||
        ap.authorizerCredentialHash !== null || authorization.signerId !== accountId) {
      throw badRequest("The device authorization does not authorize this credential", "invalid_security_object");
    }
    requireSig(verifyPayload(genesis.signingPublicKey as string, authorization.signature, ap), "device authorization");

    const a: Account = {
      ...base,
      emailKey: base.email.toLowerCase(),
      emailVerified: false,
      identityGeneration: 1,
      genesis: { payload: genesis, signerId: accountId, signature: b.identityGenesisSignature as string },
      identityKey: genesis.signingPublicKey as string,
      devices: new Map(),
      blocked: new Set(),
      presence: "offline",
      presenceAt: 0,
      keyApprovalPolicy: "automatic",
      notify: { roomLevel: "all", directLevel: "all", denOverrides: new Map(), roomOverrides: new Map() },
      readCounts: new Map(),
    };
    const d: Device = {
      id: deviceId,
      accountId,
      name: str(b, "deviceName", { max: 128, optional: true }) || "Desktop device",
      credential: { payload: credential, signerId: deviceId, signature: b.deviceCandidateSignature as string },
      credentialHash: payloadHash(credential),
      authorization,
      authorizationPublicKey: a.identityKey,
      chain: [],
      revoked: false,
      lastSeenAt: world.iso(),
      approvalPolicy: "automatic",
    };
    world.accounts.set(a.id, a);
    world.accountsByEmail.set(a.emailKey, a.id);
    enroll(a, d, [{ entryType: ENTRY_TYPES.AccountIdentityGenesis, entry: signedJson(a.genesis) }]);
    return newSession(a, d);
  };

  router.add("POST", "/api/v1/sessions", (req) => {
    const b = obj(req.body);
    const legacy = legacyAccount(b);
    if (legacy) return { status: "legacy_identity_claim_required", challenge: { accountId: legacy.id, deviceId: legacy.deviceId } };
    const a = signIn(b);
    const encryptionPublicKey = str(b, "encryptionPublicKey");
    const signingPublicKey = str(b, "signingPublicKey");
    const labels = ["login", "recovery-login"];
    if (!labels.some((l) => b.idempotencyKey === deriveIdempotencyKey(signingPublicKey, l))) {
      throw badRequest("The idempotency key does not belong to this request", "invalid_idempotency_key");
    }
    const known = world.activeDevices(a).find((d) => d.credential.payload.signingPublicKey === signingPublicKey);
    if (known) {
      if (known.credential.payload.encryptionPublicKey !== encryptionPublicKey) throw conflict("These device keys do not match the enrolled device", "device_key_mismatch");
      return { status: "authenticated", session: newSession(a, known) };
    }
    let ob = [...onboardings.values()].find((o) => o.accountId === a.id && !o.completed && o.credential.signingPublicKey === signingPublicKey &&
      o.credential.identityGeneration === a.identityGeneration);
    if (!ob) ob = startOnboarding(a, str(b, "deviceName", { max: 128, optional: true }) || "Desktop device", encryptionPublicKey, signingPublicKey);
    return { status: "device_onboarding_required", challenge: challengeView(ob) };
  }, false);

  const startOnboarding = (a: Account, deviceName: string, encryptionPublicKey: string, signingPublicKey: string): Onboarding => {
    const now = world.now();
    const deviceId = world.uuid();
    const credential: Payload = {
      version: 1, protocolEpoch: 2, accountId: a.id, identityGeneration: a.identityGeneration, deviceId,
      encryptionPublicKey, signingPublicKey, issuedAt: world.iso(now), expiresAt: world.iso(now + CREDENTIAL_LIFETIME_MS),
      capabilities: CAPABILITIES, nonce: world.secret(24),
    };
    record(() => readPayload("DeviceCredential", credential));
    const ob: Onboarding = {
      id: world.uuid(), token: world.secret(32), accountId: a.id, deviceId, deviceName, credential,
      credentialHash: payloadHash(credential), completed: false, expiresAt: now + 24 * 3600 * 1000,
    };
    onboardings.set(ob.token, ob);
    world.notify([a.id], { type: "device-onboardings" });
    return ob;
  };

  const challengeView = (ob: Onboarding) => ({
    state: ob.authorization ? "authorized" : ob.candidateSignature ? "awaiting_authorization" : "candidate_required",
    onboardingToken: ob.token,
    credential: ob.credential,
    credentialHash: ob.credentialHash,
  });

  const onboardingByToken = (token: string): Onboarding => {
    const ob = onboardings.get(token);
    if (!ob || ob.expiresAt < world.now()) throw notFound("This device onboarding does not exist or has expired");
    return ob;
  };

  router.add("POST", "/api/v1/device-onboarding/:token/candidate", (req) => {
    const ob = onboardingByToken(req.params.token);
    if (ob.completed) throw conflict("This device onboarding is already complete");
    const b = obj(req.body);
    const credential = record(() => readPayload("DeviceCredential", b.credential));
    if (canonicalJson(credential) !== canonicalJson(ob.credential)) throw badRequest("The candidate is not the issued credential", "invalid_security_object");
    const key = ob.credential.signingPublicKey as string;
    if (!["candidate", "qr-candidate", "recovery-candidate"].some((l) => b.idempotencyKey === deriveIdempotencyKey(key, l))) {
      throw badRequest("The idempotency key does not belong to this request", "invalid_idempotency_key");
    }
    const candidateSignature = str(b, "candidateSignature");
    requireSig(verifyPayload(key, candidateSignature, credential), "candidate");
    ob.candidateSignature = candidateSignature;
    if (b.authorization !== undefined && b.authorization !== null) {
      const a = world.account(ob.accountId);
      const auth = record(() => readSigned("DeviceAuthorization", b.authorization));
      const p = auth.payload;
      if (p.credentialHash !== ob.credentialHash || !["recovery_authority", "account_identity"].includes(p.authorizerKind as string) ||
          p.authorizerId !== a.id || auth.signerId !== a.id || p.authorizerCredentialHash !== null) {
        throw badRequest("The authorization does not authorize this candidate", "invalid_security_object");
      }
      requireSig(verifyPayload(a.identityKey, auth.signature, p), "authorization");
      ob.authorization = auth;
      ob.authorizationPublicKey = a.identityKey;
      ob.chain = [];
    }
    world.notify([ob.accountId], { type: "device-onboardings" });
    return undefined;
  }, false);

  router.add("POST", "/api/v1/device-onboarding/:token/complete", (req) => {
    const ob = onboardingByToken(req.params.token);
    if (!ob.authorization || !ob.candidateSignature) throw conflict("This device has not been approved yet", "device_not_approved");
    const a = world.account(ob.accountId);
    if (ob.credential.identityGeneration !== a.identityGeneration) throw conflict("The account identity changed; sign in again", "stale_onboarding");
    let d = a.devices.get(ob.deviceId);
    if (!ob.completed || !d) {
      d = {
        id: ob.deviceId, accountId: a.id, name: ob.deviceName,
        credential: { payload: ob.credential, signerId: ob.deviceId, signature: ob.candidateSignature },
        credentialHash: ob.credentialHash, authorization: ob.authorization, authorizationPublicKey: ob.authorizationPublicKey!,
        chain: ob.chain ?? [], revoked: false, lastSeenAt: world.iso(), approvalPolicy: "automatic",
      };
      ob.completed = true;
      enroll(a, d);
    }
    if (d.revoked) throw forbidden("This device was revoked", "device_revoked");
    return newSession(a, d);
  }, false);

  router.add("POST", "/api/v1/account/qr-logins", (req) => {
    const token = world.secret(24);
    const expiresAt = world.now() + 5 * 60 * 1000;
    qrLogins.set(token, { accountId: req.session.account.id, expiresAt, used: false });
    return { token, expiresAt: world.iso(expiresAt) };
  });

  router.add("POST", "/api/v1/qr-logins/:qrToken/claim", (req) => {
    const q = qrLogins.get(req.params.qrToken);
    if (!q || q.used || q.expiresAt < world.now()) throw notFound("This QR sign-in code is not valid or has expired");
    const b = obj(req.body);
    const signingPublicKey = str(b, "signingPublicKey");
    requireIdempotency(b, signingPublicKey, "qr-login");
    q.used = true;
    const a = world.account(q.accountId);
    const ob = startOnboarding(a, str(b, "deviceName", { max: 128, optional: true }) || "QR-paired device", str(b, "encryptionPublicKey"), signingPublicKey);
    ob.expiresAt = q.expiresAt;
    return { credential: ob.credential, credentialHash: ob.credentialHash, onboardingToken: ob.token, expiresAt: world.iso(q.expiresAt) };
  }, false);

  router.add("GET", "/api/v1/account/device-onboardings", (req) =>
    [...onboardings.values()]
      .filter((o) => o.accountId === req.session.account.id && !o.completed && o.candidateSignature && !o.authorization && o.expiresAt > world.now())
      .map((o) => ({ id: o.id, deviceName: o.deviceName, credential: o.credential, credentialHash: o.credentialHash })));

  router.add("POST", "/api/v1/account/device-onboardings/:onboardingId/authorize", (req) => {
    const { account: a, device: me } = req.session;
    const ob = [...onboardings.values()].find((o) => o.id === req.params.onboardingId && o.accountId === a.id);
    if (!ob || ob.completed || !ob.candidateSignature) throw notFound("No such pending device");
    const b = obj(req.body);
    requireIdempotency(b, me.credential.payload.signingPublicKey as string, `approve-${ob.id}`);
    const auth = record(() => readSigned("DeviceAuthorization", b.authorization));
    const p = auth.payload;
    if (p.credentialHash !== ob.credentialHash || p.authorizerKind !== "existing_device" || p.authorizerId !== me.id ||
        auth.signerId !== me.id || p.authorizerCredentialHash !== me.credentialHash) {
      throw badRequest("The authorization does not come from this device for that candidate", "invalid_security_object");
    }
    if (!(me.credential.payload.capabilities as string[]).includes("device_onboarding")) throw forbidden("This device may not approve other devices");
    requireSig(verifyPayload(me.credential.payload.signingPublicKey as string, auth.signature, p), "authorization");
    const chain = [...me.chain, { credentialHash: me.credentialHash, credential: me.credential, authorization: me.authorization, authorizationPublicKey: me.authorizationPublicKey }];
    if (chain.length > 8) throw conflict("The device authorization chain is too long; approve from a device closer to the identity");
    ob.authorization = auth;
    ob.authorizationPublicKey = me.credential.payload.signingPublicKey as string;
    ob.chain = chain;
    world.notify([a.id], { type: "device-onboardings" });
    return undefined;
  });

  // E-mail verification and password reset; the double hands the tokens back as a development
  // deployment does, instead of sending mail.
  router.add("POST", "/api/v1/accounts/email/verify", (req) => {
    const token = str(obj(req.body), "token", { min: 1 });
    const id = verificationTokens.get(token);
    if (!id) throw badRequest("This verification link is not valid", "invalid_token");
    verificationTokens.delete(token);
    const a = world.account(id);
    a.emailVerified = true;
    return accountView(a);
  }, false);
  router.add("POST", "/api/v1/accounts/email/resend", (req) => {
    const a = req.session.account;
    return a.emailVerified ? {} : { developmentVerificationToken: issueVerification(a) };
  });
  router.add("POST", "/api/v1/accounts/password-reset/start", (req) => {
    const a = byEmail(str(obj(req.body), "email", { max: 320 }));
    if (!a) return {}; // the same answer whether or not the address is known
    const token = world.secret(24);
    resetTokens.set(token, { accountId: a.id, expiresAt: world.now() + 3600_000 });
    return { developmentResetToken: token };
  }, false);
  router.add("POST", "/api/v1/accounts/password-reset/complete", (req) => {
    const b = obj(req.body);
    const r = resetTokens.get(str(b, "token", { min: 1 }));
    if (!r || r.expiresAt < world.now()) throw badRequest("This password reset link is not valid", "invalid_token");
    const a = world.account(r.accountId);
    a.passwordHash = hashPassword(str(b, "newPassword", { min: 12, max: 1024 }));
    resetTokens.delete(str(b, "token"));
    for (const [t, s] of world.sessions) if (s.accountId === a.id) world.sessions.delete(t);
    // Names the account it reset, so the client wipes that account's old local vault and no
    // other (the address the person typed may name another account). Whoever holds the
    // token was sent it at that address.
    return { email: a.email };
  }, false);

  // An account from before account identities (seeded with `World.addLegacyAccount`) signs in
  // to a challenge naming its account and a device id; the claim brings the registration proofs
  // for those ids and turns it into an ordinary account with its first device.
  const legacyAccount = (b: Record<string, unknown>) => {
    const legacy = world.legacyAccounts.get(str(b, "email", { min: 3, max: 320 }).trim().toLowerCase());
    if (!legacy || !checkPassword(str(b, "password", { max: 1024 }), legacy.passwordHash)) return undefined;
    const key = str(b, "signingPublicKey");
    if (!["login", "recovery-login"].some((l) => b.idempotencyKey === deriveIdempotencyKey(key, l))) {
      throw badRequest("The idempotency key does not belong to this request", "invalid_idempotency_key");
    }
    return legacy;
  };
  router.add("POST", "/api/v1/accounts/identity/claim-legacy", (req) => {
    const b = obj(req.body);
    const legacy = legacyAccount(b);
    if (!legacy) {
      if (byEmail(str(b, "email"))) throw conflict("This account already has an account identity", "identity_already_claimed");
      throw new HttpError(401, "invalid_credentials", "The e-mail address or password is incorrect");
    }
    if (b.accountId !== legacy.id || b.deviceId !== legacy.deviceId) throw badRequest("The claim does not answer this account's challenge", "invalid_legacy_claim");
    const session = createAccount(b, { id: legacy.id, email: legacy.email, passwordHash: legacy.passwordHash, username: legacy.username, discriminator: "0001" }, legacy.deviceId);
    world.legacyAccounts.delete(legacy.email.toLowerCase());
    return session;
  }, false);

  router.add("GET", "/api/v1/session", (req) => ({ accountId: req.session.account.id, deviceId: req.session.device.id }));
  router.add("GET", "/api/v1/session/resume", (req) => sessionView(req.session.session.token, req.session.account, req.session.device));
  router.add("POST", "/api/v1/session/logout", (req) => {
    world.sessions.delete(req.session.session.token);
    return undefined;
  });

  // Assisted recovery: a waiting device of an account that lost every trusted device.
  router.add("POST", "/api/v1/accounts/identity-recovery/start", (req) => {
    const b = obj(req.body);
    const ob = onboardingByToken(str(b, "onboardingToken", { min: 1 }));
    const a = signIn({ ...b, totpCode: b.totpCode ?? "" });
    if (ob.accountId !== a.id || ob.completed) throw forbidden("This onboarding does not belong to that account");
    const token = world.secret(24);
    const readyAt = world.now();
    recoveries.set(token, {
      token, accountId: a.id, deviceId: ob.deviceId, previousGeneration: a.identityGeneration,
      encryptionPublicKey: ob.credential.encryptionPublicKey as string, signingPublicKey: ob.credential.signingPublicKey as string,
      readyAt, used: false,
    });
    return { developmentRecoveryToken: token, readyAt: world.iso(readyAt) };
  }, false);

  const recoveryByToken = (token: string): Recovery => {
    const r = recoveries.get(token);
    if (!r || r.used) throw notFound("This recovery request does not exist");
    return r;
  };

  router.add("POST", "/api/v1/accounts/identity-recovery/challenge", (req) => {
    const r = recoveryByToken(str(obj(req.body), "token", { min: 1 }));
    return {
      state: world.now() >= r.readyAt ? "ready" : "cooling_off", readyAt: world.iso(r.readyAt), accountId: r.accountId,
      deviceId: r.deviceId, previousGeneration: r.previousGeneration, encryptionPublicKey: r.encryptionPublicKey, signingPublicKey: r.signingPublicKey,
    };
  }, false);

  router.add("POST", "/api/v1/accounts/identity-recovery/complete", (req) => {
    const b = obj(req.body);
    const r = recoveryByToken(str(b, "token", { min: 1 }));
    if (world.now() < r.readyAt) throw conflict("The recovery request is still cooling off");
    const a = world.account(r.accountId);
    if (a.identityGeneration !== r.previousGeneration) throw conflict("The account identity already changed", "stale_recovery");
    const q = obj(b.recoveryRequest, "recoveryRequest");
    const recovery = record(() => readPayload("IdentityRecovery", q.recovery));
    const newGen = r.previousGeneration + 1;
    const newKey = recovery.newSigningPublicKey as string;
    if (recovery.accountId !== a.id || recovery.previousGeneration !== r.previousGeneration || recovery.newGeneration !== newGen) {
      throw badRequest("The identity recovery does not continue this account", "invalid_security_object");
    }
    requireIdempotency(q, newKey, "assisted-recovery");
    requireSig(verifyPayload(newKey, str(q, "signature"), recovery), "identity recovery");
    const genesis = record(() => readPayload("AccountIdentityGenesis", q.newGenesis));
    if (genesis.accountId !== a.id || genesis.generation !== newGen || genesis.signingPublicKey !== newKey) {
      throw badRequest("The new identity genesis does not match the recovery", "invalid_security_object");
    }
    requireSig(verifyPayload(newKey, str(q, "newGenesisSignature"), genesis), "identity genesis");
    const credential = readCredential(q.newDeviceCredential, { accountId: a.id, deviceId: r.deviceId, generation: newGen, encryptionPublicKey: r.encryptionPublicKey, signingPublicKey: r.signingPublicKey });
    requireSig(verifyPayload(r.signingPublicKey, str(q, "newDeviceCandidateSignature"), credential), "device credential");
    const auth = record(() => readSigned("DeviceAuthorization", q.newDeviceAuthorization));
    if (auth.payload.credentialHash !== payloadHash(credential) || auth.payload.authorizerKind !== "account_identity" ||
        auth.payload.authorizerId !== a.id || auth.signerId !== a.id || auth.payload.authorizerCredentialHash !== null) {
      throw badRequest("The device authorization does not authorize the new credential", "invalid_security_object");
    }
    requireSig(verifyPayload(newKey, auth.signature, auth.payload), "device authorization");
    r.used = true;
    for (const d of a.devices.values()) d.revoked = true; // old devices end with the old identity
    for (const [t, s] of world.sessions) if (s.accountId === a.id) world.sessions.delete(t);
    const recoverySigned: Signed = { payload: recovery, signerId: a.id, signature: q.signature as string };
    a.identityGeneration = newGen;
    a.genesis = { payload: genesis, signerId: a.id, signature: q.newGenesisSignature as string };
    a.identityKey = newKey;
    const d: Device = {
      id: r.deviceId, accountId: a.id, name: "Recovered device",
      credential: { payload: credential, signerId: r.deviceId, signature: q.newDeviceCandidateSignature as string },
      credentialHash: payloadHash(credential), authorization: auth, authorizationPublicKey: newKey, chain: [], revoked: false,
      lastSeenAt: world.iso(), approvalPolicy: "automatic",
    };
    enroll(a, d, [
      { entryType: ENTRY_TYPES.IdentityRecovery, entry: signedJson(recoverySigned) },
      { entryType: ENTRY_TYPES.AccountIdentityGenesis, entry: signedJson(a.genesis) },
    ]);
    return newSession(a, d);
  }, false);

  // Account and devices.
  router.add("GET", "/api/v1/account/devices", (req) =>
    world.activeDevices(req.session.account).map((d) => ({
      id: d.id, name: d.name, current: d.id === req.session.device.id, lastSeenAt: d.lastSeenAt,
      identityGeneration: d.credential.payload.identityGeneration, credentialExpiresAt: d.credential.payload.expiresAt, credentialHash: d.credentialHash,
    })));

  router.add("GET", "/api/v1/account/key-approval", (req) => ({ approvalPolicy: req.session.account.keyApprovalPolicy }));
  router.add("PATCH", "/api/v1/account/key-approval", (req) => {
    req.session.account.keyApprovalPolicy = approvalPolicy(obj(req.body));
    return { approvalPolicy: req.session.account.keyApprovalPolicy };
  });
  router.add("PATCH", "/api/v1/account/devices/:deviceId/key-approval", (req) => {
    const d = req.session.account.devices.get(req.params.deviceId);
    if (!d || d.revoked) throw notFound("No such device");
    d.approvalPolicy = approvalPolicy(obj(req.body));
    return { approvalPolicy: d.approvalPolicy };
  });

  router.add("POST", "/api/v1/account/devices/:deviceId/credential/revoke", (req) => {
    const { account: a, device: me } = req.session;
    const target = a.devices.get(req.params.deviceId);
    if (!target || target.revoked) throw notFound("No such device");
    const b = obj(req.body);
    requireIdempotency(b, me.credential.payload.signingPublicKey as string, `revoke-${target.credentialHash}`);
    const rev = record(() => readPayload("DeviceRevocation", b.revocation));
    if (rev.accountId !== a.id || rev.deviceId !== target.id || rev.credentialHash !== target.credentialHash ||
        rev.identityGeneration !== target.credential.payload.identityGeneration) {
      throw badRequest("The revocation does not name that device's credential", "invalid_security_object");
    }
    if (Math.abs(Date.parse(rev.revokedAt as string) - world.now()) > 300_000 || (rev.reason as string).length > 160) {
      throw badRequest("The revocation time or reason is not acceptable", "invalid_security_object");
    }
    requireSig(verifyPayload(me.credential.payload.signingPublicKey as string, str(b, "signature"), rev), "revocation");
    target.revoked = true;
    for (const [t, s] of world.sessions) if (s.deviceId === target.id) world.sessions.delete(t);
    world.log.commit([{ entryType: ENTRY_TYPES.DeviceRevocation, entry: { payload: rev, signerId: me.id, signature: b.signature as string } }], world.accountStateUpdates(a));
    world.notify([a.id], { type: "devices" });
    return undefined;
  });

  router.add("PATCH", "/api/v1/account", (req) => {
    const a = req.session.account;
    a.username = str(obj(req.body), "username", { min: 3, max: 32 });
    world.notify([a.id], { type: "account" });
    return accountView(a);
  });

  const deletionView = (a: Account) => a.deletion ?? { state: "none", scheduledFor: null };
  router.add("GET", "/api/v1/account/deletion", (req) => deletionView(req.session.account));
  router.add("POST", "/api/v1/account/deletion", (req) => {
    const a = req.session.account;
    const b = obj(req.body);
    if (!checkPassword(str(b, "password", { max: 1024 }), a.passwordHash)) throw new HttpError(403, "invalid_credentials", "The password is incorrect");
    if (a.totpSecret && !checkTotp(a.totpSecret, typeof b.totpCode === "string" ? b.totpCode : "", world.now())) {
      throw new HttpError(403, "invalid_two_factor_code", "The authenticator code is not valid");
    }
    a.deletion = { state: "scheduled", scheduledFor: world.iso(world.now() + 7 * 24 * 3600_000) };
    return a.deletion;
  });
  router.add("DELETE", "/api/v1/account/deletion", (req) => {
    req.session.account.deletion = { state: "cancelled", scheduledFor: null };
    return req.session.account.deletion;
  });

  router.add("GET", "/api/v1/account/security", (req) => ({ twoFactorEnabled: Boolean(req.session.account.totpSecret) }));
  router.add("POST", "/api/v1/account/2fa/setup", (req) => {
    const a = req.session.account;
    a.totpPending = newTotpSecret();
    const label = encodeURIComponent(`Moxary:${a.email}`);
    return { otpauthUrl: `otpauth://totp/${label}?secret=${a.totpPending}&issuer=Moxary`, secret: a.totpPending };
  });
  router.add("POST", "/api/v1/account/2fa/enable", (req) => {
    const a = req.session.account;
    if (!a.totpPending || !checkTotp(a.totpPending, str(obj(req.body), "code"), world.now())) {
      throw badRequest("The authenticator code is not valid", "invalid_two_factor_code");
    }
    a.totpSecret = a.totpPending;
    a.totpPending = undefined;
    return { twoFactorEnabled: true };
  });
  router.add("POST", "/api/v1/account/2fa/disable", (req) => {
    const a = req.session.account;
    const b = obj(req.body);
    if (!checkPassword(str(b, "password", { max: 1024 }), a.passwordHash)) throw new HttpError(403, "invalid_credentials", "The password is incorrect");
    if (a.totpSecret && !checkTotp(a.totpSecret, str(b, "code"), world.now())) throw badRequest("The authenticator code is not valid", "invalid_two_factor_code");
    a.totpSecret = undefined;
    return { twoFactorEnabled: false };
  });

  return { verificationTokens };
}

function approvalPolicy(b: Record<string, unknown>): string {
  const p = str(b, "approvalPolicy");
  if (!["automatic", "review"].includes(p)) throw badRequest("approvalPolicy must be automatic or review");
  return p;
}

export function compareVersions(a: string, b: string): number {
  const pa = a.split(/[.-]/).map((x) => parseInt(x, 10) || 0);
  const pb = b.split(/[.-]/).map((x) => parseInt(x, 10) || 0);
  for (let i = 0; i < 3; i++) if ((pa[i] ?? 0) !== (pb[i] ?? 0)) return (pa[i] ?? 0) - (pb[i] ?? 0);
  return 0;
}

