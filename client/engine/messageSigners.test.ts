import { describe, expect, it, vi } from "vitest";
import type { EngineSession } from "./engineSession";
import {
  awaitFreshProof,
  parseProvenSigners,
  PROOF_SPACING_MS,
  provenRoles,
  trackProof,
  withAdmission,
  type ProvenSigners,
} from "./messageSigners";
import { createSignerBook } from "./signerBook";
import type { VerifiedAdmissionRecipient } from "../security/securityCore";

const recipient = (accountId: string, deviceId: string, signingPublicKey = `key-${deviceId}`): VerifiedAdmissionRecipient => ({
  accountId,
  identityGeneration: 1,
  deviceId,
  encryptionPublicKey: `enc-${deviceId}`,
  signingPublicKey,
  credentialHash: `hash-${deviceId}`,
});
const device = (accountId: string, deviceId: string, retiredAt?: string) => ({
  accountId,
  deviceId,
  signingPublicKey: `key-${deviceId}`,
  ...(retiredAt ? { retiredAt } : {}),
});
const T1 = "2030-01-01T00:00:00.000Z";
const T2 = "2030-02-01T00:00:00.000Z";

describe("what a verified admission adds to a scope's proven signers", () => {
  const start: ProvenSigners = { devices: [device("a", "a1"), device("b", "b1"), device("c", "c1", T1)], roles: [] };

  it.each([
    ["the same devices again", [recipient("a", "a1"), recipient("b", "b1")], start.devices],
    ["a new device", [recipient("a", "a1"), recipient("b", "b1"), recipient("a", "a2")], [...start.devices, device("a", "a2")]],
    ["one device no longer listed: retired at this checkpoint", [recipient("a", "a1")], [device("a", "a1"), device("b", "b1", T2), device("c", "c1", T1)]],
    ["a retired device listed again: current again", [recipient("a", "a1"), recipient("b", "b1"), recipient("c", "c1")], [device("a", "a1"), device("b", "b1"), device("c", "c1")]],
    ["a device id under a new key: both kept", [recipient("a", "a1", "new-key"), recipient("b", "b1")], [device("a", "a1", T2), device("b", "b1"), device("c", "c1", T1), { accountId: "a", deviceId: "a1", signingPublicKey: "new-key" }]],
  ])("%s", (_name, authorized, devices) => {
    expect(withAdmission(start, authorized, T2).devices).toEqual(devices);
  });

  it("answers the very same record when nothing changed, so nothing is written", () => {
    const record = withAdmission(start, [recipient("a", "a1"), recipient("b", "b1")], T2, []);
    expect(record).toBe(start);
    expect(withAdmission(start, [recipient("a", "a1"), recipient("b", "b1")], T2, [{ accountId: "a", role: "owner" }]).roles).toEqual([{ accountId: "a", role: "owner" }]);
  });
});

describe("a stored record", () => {
  it.each([
    ["nothing stored", undefined],
    ["not JSON", "{nope"],
    ["a list", "[]"],
    ["rows of the wrong shape", JSON.stringify({ devices: [{ accountId: "a" }, 7, null], roles: [{ role: "owner" }] })],
  ])("reads as nothing proven: %s", (_name, text) => {
    expect(parseProvenSigners(text)).toEqual({ devices: [], roles: [] });
  });

  it("keeps its readable rows", () => {
    const record = { devices: [device("a", "a1", T1), { ...device("b", "b1"), retiredAt: 5 }], roles: [{ accountId: "a", role: "owner" }] };
    expect(parseProvenSigners(JSON.stringify(record))).toEqual({ devices: [device("a", "a1", T1)], roles: record.roles });
  });
});

describe("the roles of verified room evidence", () => {
  const proof = (key: string, value: unknown) => ({ key, value: value === null ? null : JSON.stringify(value), siblings: [] });
  const member = (accountId: string, role: string) => proof(`member:den:${accountId}`, { accountId, identityGeneration: 1, role, governanceEventHash: "h" });

  it("are those of the accounts the proven member index lists, in account order", () => {
    const proofs = [
      proof("member-index:den", { denId: "den", accounts: ["zed", "amy", "bob"] }),
      member("zed", "moderator"),
      member("amy", "owner"),
      member("bob", "member"),
      // A former member's state still in the map, and one filed under another account's key.
      member("old", "administrator"),
      proof("member:den:bob2", { accountId: "amy", role: "owner" }),
      member("other-den", "owner"),
    ];
    expect(provenRoles(proofs, "den")).toEqual([
      { accountId: "amy", role: "owner" },
      { accountId: "bob", role: "member" },
      { accountId: "zed", role: "moderator" },
    ]);
  });

  it("are none without a member index, and none for a member whose state is absent or unreadable", () => {
    expect(provenRoles([member("amy", "owner")], "den")).toEqual([]);
    const proofs = [proof("member-index:den", { accounts: ["amy", "bob"] }), proof("member:den:amy", null), { key: "member:den:bob", value: "{oops", siblings: [] }];
    expect(provenRoles(proofs, "den")).toEqual([]);
  });
});

describe("a load that meets a device not proven yet", () => {
  const NOW = 1_000_000;
  const engine = () => ({ signers: createSignerBook() }) as unknown as EngineSession;
  const pending = () => {
    let settle!: () => void;
    const proof = new Promise<void>((resolve) => (settle = resolve));
    return { proof, settle };
  };

  it("joins a verification that started after the load began, and starts none", async () => {
    const session = engine();
    const since = session.signers.started;
    const running = pending();
    trackProof(session, "room", running.proof, NOW);
    const start = vi.fn(() => Promise.resolve());
    let done = false;
    const waiting = awaitFreshProof(session, "room", since, start, NOW + 10).then(() => (done = true));
    await Promise.resolve();
    expect(done).toBe(false);
    running.settle();
    await waiting;
    expect(start).not.toHaveBeenCalled();
  });

  it.each([
    ["none ever started", undefined, true],
    ["one started and ended a moment ago", 1, false],
    [`one started ${PROOF_SPACING_MS / 1000} s ago`, PROOF_SPACING_MS, true],
  ])("starts its own when %s: %s", async (_name, ago, starts) => {
    const session = engine();
    if (ago !== undefined) await trackProof(session, "room", Promise.resolve(), NOW - ago);
    const start = vi.fn(() => Promise.reject(new Error("the admission failed")));
    await awaitFreshProof(session, "room", session.signers.started, start, NOW);
    expect(start).toHaveBeenCalledTimes(starts ? 1 : 0);
  });
});
