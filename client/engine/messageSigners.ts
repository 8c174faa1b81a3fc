// The devices this device has proven may write in a room or direct conversation, and the
// Den roles proven with them: the recipients of a verified admission of that room (or of
// the conversation, which direct admission binds to the pinned participants), with the
// signing key the log binds to each. Messages are checked against them on every load.
//
// Proven devices are kept in the account's vault and never forgotten, so a message written
// before its device was removed, or before its writer left, stays proven. A device that a
// later verified admission no longer lists is marked retired at that admission's checkpoint
// time: its revocation was logged by then, so a message it claims to have written after
// that time is not accepted. One that a later admission lists again is current again.

import type { VerifiedAdmissionRecipient } from "../security/securityCore";
import { importSigningPublicKey } from "../security/messageSender";
import type { EngineSession } from "./engineSession";
import type { ProvenDevice, ProvenRole, ProvenSigners, RunningProof } from "./signerBook";

export type { ProvenDevice, ProvenRole, ProvenSigners } from "./signerBook";

export const MESSAGE_SIGNERS_PREFIX = "moxary.message-signers.v1.";

/**
 * A load verifies a scope's admission itself only when none of that scope started within
 * this long (the open room's poll, which verifies it anyway): a message naming a device that
 * no admission proves cannot make every load pay for a verification.
 */
export const PROOF_SPACING_MS = 4_000;

export function messageSignersStorageKey(scopeId: string): string {
  return MESSAGE_SIGNERS_PREFIX + scopeId;
}

const isText = (value: unknown): value is string => typeof value === "string" && value !== "";

/** A stored record as far as it is readable; anything else counts as nothing proven yet. */
export function parseProvenSigners(text: string | undefined): ProvenSigners {
  const empty: ProvenSigners = { devices: [], roles: [] };
  if (text === undefined) return empty;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return empty;
  }
  if (typeof parsed !== "object" || parsed === null) return empty;
  const { devices, roles } = parsed as { devices?: unknown; roles?: unknown };
  const rows = (list: unknown) => (Array.isArray(list) ? (list as Record<string, unknown>[]) : []).filter((r) => typeof r === "object" && r !== null);
  return {
    devices: rows(devices)
      .filter((d) => isText(d.accountId) && isText(d.deviceId) && isText(d.signingPublicKey) && (d.retiredAt === undefined || isText(d.retiredAt)))
      .map((d) => {
        const device: ProvenDevice = { accountId: d.accountId as string, deviceId: d.deviceId as string, signingPublicKey: d.signingPublicKey as string };
        if (d.retiredAt !== undefined) device.retiredAt = d.retiredAt as string;
        return device;
      }),
    roles: rows(roles)
      .filter((r) => isText(r.accountId) && isText(r.role))
      .map((r) => ({ accountId: r.accountId as string, role: r.role as string })),
  };
}

/** The proven signers of a room or conversation (read from the vault on first use). */
export function provenSigners(engine: EngineSession, scopeId: string): Promise<ProvenSigners> {
  const book = engine.signers;
  let record = book.scopes.get(scopeId);
  if (!record) {
    record = engine.vault.secureGet(messageSignersStorageKey(scopeId)).then(parseProvenSigners, () => parseProvenSigners(undefined));
    book.scopes.set(scopeId, record);
  }
  return record;
}

const deviceKey = (d: { accountId: string; deviceId: string; signingPublicKey: string }) =>
  JSON.stringify([d.accountId, d.deviceId, d.signingPublicKey]);

/**
 * The record after a verified admission: its recipients proven and current, every other
 * device retired at the checkpoint's time (if it was not already), the roles replaced when
 * the admission proved some. Answers the same record when nothing changed.
 */
export function withAdmission(
  record: ProvenSigners,
  authorized: readonly VerifiedAdmissionRecipient[],
  checkedAt: string,
  roles?: readonly ProvenRole[],
): ProvenSigners {
  let changed = false;
  const listed = new Map(authorized.map((r) => [deviceKey(r), r]));
  const devices = record.devices.map((device) => {
    const key = deviceKey(device);
    if (listed.has(key)) {
      listed.delete(key);
      if (device.retiredAt === undefined) return device;
      changed = true;
      const { retiredAt: _current, ...current } = device;
      return current;
    }
    if (device.retiredAt !== undefined) return device;
    changed = true;
    return { ...device, retiredAt: checkedAt };
  });
  for (const r of listed.values()) {
    changed = true;
    devices.push({ accountId: r.accountId, deviceId: r.deviceId, signingPublicKey: r.signingPublicKey });
  }
  const nextRoles = roles ? [...roles] : record.roles;
  if (roles && JSON.stringify(nextRoles) !== JSON.stringify(record.roles)) changed = true;
  return changed ? { devices, roles: nextRoles } : record;
}

/**
 * Records what a verified admission proved. Updates of one scope run in the order they
 * were made (each after the previous one's write), so a slower one never loses a device.
 */
export function recordAdmission(
  engine: EngineSession,
  scopeId: string,
  authorized: readonly VerifiedAdmissionRecipient[],
  checkedAt: string,
  roles?: readonly ProvenRole[],
): Promise<void> {
  const previous = provenSigners(engine, scopeId);
  const next = previous.then(async (record) => {
    const updated = withAdmission(record, authorized, checkedAt, roles);
    if (updated !== record) await engine.vault.secureSet(messageSignersStorageKey(scopeId), JSON.stringify(updated));
    return updated;
  });
  // A failed write leaves the record as it was stored, for the next admission to try again.
  engine.signers.scopes.set(
    scopeId,
    next.catch(() => previous),
  );
  return next.then(() => undefined);
}

/** Counts the proof as the scope's running one until it settles. */
export function trackProof<T>(engine: EngineSession, scopeId: string, proof: Promise<T>, now = Date.now()): Promise<T> {
  const book = engine.signers;
  const running: RunningProof = { number: ++book.started, proof };
  book.proofs.set(scopeId, running);
  book.lastStarted.set(scopeId, now);
  const settle = () => {
    if (book.proofs.get(scopeId) === running) book.proofs.delete(scopeId);
  };
  proof.then(settle, settle);
  return proof;
}

/**
 * Waits for the newest proof of the scope a load can have: the running one when it started
 * after `since` (a value of `book.started` the load took when it began); otherwise, when one
 * started within `PROOF_SPACING_MS`, that one (waiting while it runs); otherwise a new one
 * from `start`. Its failure is not this caller's: what stays unproven shows as such.
 */
export async function awaitFreshProof(
  engine: EngineSession,
  scopeId: string,
  since: number,
  start: () => Promise<unknown>,
  now = Date.now(),
): Promise<void> {
  const book = engine.signers;
  const running = book.proofs.get(scopeId);
  const recent = (book.lastStarted.get(scopeId) ?? Number.NEGATIVE_INFINITY) > now - PROOF_SPACING_MS;
  const proof = running && (running.number > since || recent) ? running.proof : recent ? undefined : start();
  await proof?.then(
    () => undefined,
    () => undefined,
  );
}

/** The verification key of a proven device, imported once per session. */
export function verificationKey(engine: EngineSession, signingPublicKey: string): Promise<CryptoKey> {
  const keys = engine.signers.keys;
  let key = keys.get(signingPublicKey);
  if (!key) {
    key = importSigningPublicKey(signingPublicKey);
    keys.set(signingPublicKey, key);
    key.catch(() => keys.delete(signingPublicKey));
  }
  return key;
}

/** The proven values of the evidence whose keys begin with `prefix`, parsed. */
function provenValues(stateProofs: readonly unknown[], prefix: string): Map<string, unknown> {
  const values = new Map<string, unknown>();
  for (const proof of stateProofs) {
    const { key, value } = (proof ?? {}) as { key?: unknown; value?: unknown };
    if (typeof key !== "string" || !key.startsWith(prefix) || typeof value !== "string") continue;
    try {
      values.set(key, JSON.parse(value));
    } catch {
      // Not a record: proves no role.
    }
  }
  return values;
}

/**
 * The Den roles of room evidence the core has accepted: it accepts evidence only when every
 * state proof in it binds to the verified checkpoint, so these are the verified governance
 * state's. Only the accounts the proven member index lists are members; in account order.
 */
export function provenRoles(stateProofs: readonly unknown[], denId: string): ProvenRole[] {
  const values = provenValues(stateProofs, "member");
  const index = values.get(`member-index:${denId}`) as { accounts?: unknown } | undefined;
  const accounts = Array.isArray(index?.accounts) ? index.accounts.filter(isText) : [];
  const roles: ProvenRole[] = [];
  for (const accountId of [...new Set(accounts)].sort()) {
    const member = values.get(`member:${denId}:${accountId}`) as { accountId?: unknown; role?: unknown } | undefined;
    if (member?.accountId === accountId && isText(member.role)) roles.push({ accountId, role: member.role });
  }
  return roles;
}
