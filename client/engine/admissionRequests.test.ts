import "./testing/serviceDouble";
import { createTestAccount, createTestDen, type TestAccount } from "./testing/engineHarness";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { apiClient } from "./apiClient";
import type { Den } from "./apiTypes";
import { ADMISSION_TEXTS, loadProvenDenPolicy } from "./admission";
import { grantAutomaticAdmissions, loadOwnAdmissionRequests } from "./admissionRequests";
import { approveAdmissionRequest, joinDenWithInvite, updateDenPolicy, GOVERNANCE_TEXTS } from "./governance";
import type { PolicyControls } from "../security/protocolObjects";
import { APPROVAL_REQUIRED, joinDiscoveredDen } from "../views/dialogs/discoveryJoin";

let owner: TestAccount;

beforeAll(async () => {
  owner = await createTestAccount("keeper");
});

afterEach(() => vi.unstubAllGlobals());

async function withControls(den: Den, changes: Partial<PolicyControls>): Promise<void> {
  const active = await apiClient.activeSecurityPolicy(owner.token, "den", den.id);
  const controls = { ...(active.policy.payload.controls as unknown as PolicyControls), ...changes };
  await updateDenPolicy(owner.session, active, controls, "rooms_may_only_strengthen");
}

/** A Den of the owner and candidates who each asked to join it with its invite. */
async function denWithCandidates(count: number, name = "Quay") {
  const { den } = await createTestDen(owner, name);
  const invite = await apiClient.createInvite(owner.token, den.id);
  const candidates = await Promise.all(Array.from({ length: count }, (_, i) => createTestAccount(`candidate${i + 1}`)));
  await Promise.all(candidates.map((c, i) => joinDenWithInvite(c.session, invite.code, `Candidate ${i + 1}`)));
  return { den, invite, candidates };
}

const memberIds = async (den: Den) => (await apiClient.members(owner.token, den.id)).map((m) => m.accountId).sort();
/** The owner's Den as its list shows it (each test grants in its own Den only). */
const asListed = async (den: Den) => (await apiClient.dens(owner.token)).filter((d) => d.id === den.id);

describe("stale requests", () => {
  it("each candidate's client asks again once its request went stale, and every request is approved in turn", async () => {
    const { den, candidates } = await denWithCandidates(3);
    for (const candidate of candidates) {
      const pending = await apiClient.denAdmissionRequests(owner.token, den.id);
      const listed = pending.find((r) => r.accountId === candidate.accountId)!;
      if (candidate !== candidates[0]) await expect(approveAdmissionRequest(owner.session, listed)).rejects.toThrow(GOVERNANCE_TEXTS.staleRequest);
      const [own] = await loadOwnAdmissionRequests(candidate.session);
      expect([own!.denName, own!.stale]).toEqual(["Quay", false]);
      const renewed = (await apiClient.denAdmissionRequests(owner.token, den.id)).find((r) => r.id === own!.id)!;
      await approveAdmissionRequest(owner.session, renewed);
      expect(await loadOwnAdmissionRequests(candidate.session)).toEqual([]);
    }
    expect(await memberIds(den)).toEqual([owner.accountId, ...candidates.map((c) => c.accountId)].sort());
  });
});

describe("automatic admission", () => {
  it("a granting member's client grants every request the proven policy admits automatically, and nothing under approval", async () => {
    const { den, candidates } = await denWithCandidates(2, "Open Quay");
    // Asked under the first policy (moderator approval): nobody is granted automatically.
    expect(await grantAutomaticAdmissions(owner.session, await asListed(den))).toEqual([]);
    await withControls(den, { identityAdmission: "automatic" });
    // Made under the earlier policy, the requests wait for their candidates to ask again.
    expect(await grantAutomaticAdmissions(owner.session, await asListed(den))).toEqual([]);
    await Promise.all(candidates.map((c) => loadOwnAdmissionRequests(c.session)));
    expect((await grantAutomaticAdmissions(owner.session, await asListed(den))).sort()).toEqual(["Candidate 1", "Candidate 2"]);
    expect(await memberIds(den)).toEqual([owner.accountId, ...candidates.map((c) => c.accountId)].sort());
    const chain = await apiClient.governanceEvents(owner.token, den.id);
    expect(chain.slice(-2).map((g) => g.event.signerId)).toEqual([owner.deviceId, owner.deviceId]);
  });

  it("a member without a granting role grants nothing", async () => {
    const { den, candidates } = await denWithCandidates(1, "Plain Quay");
    await withControls(den, { identityAdmission: "automatic" });
    const asMember: Den[] = (await asListed(den)).map((d) => ({ ...d, role: "member" }));
    await loadOwnAdmissionRequests(candidates[0]!.session);
    expect(await grantAutomaticAdmissions(owner.session, asMember)).toEqual([]);
    expect(await memberIds(den)).toEqual([owner.accountId]);
  });

  // A service that answers the Den's policy as automatic where the checkpoint says otherwise,
  // in its policy answer alone, or in the evidence's state value too (which the root does not
  // hold).
  it.each([
    ["in its policy answer", false],
    ["in its policy answer and the evidence", true],
  ])("grants nothing on an automatic policy the service claims %s", async (_name, inEvidence) => {
    const { den, candidates } = await denWithCandidates(1, "Strict Quay");
    await loadOwnAdmissionRequests(candidates[0]!.session);
    const strict = await apiClient.activeSecurityPolicy(owner.token, "den", den.id);
    const claimed = { ...strict.policy, payload: { ...strict.policy.payload, controls: { ...(strict.policy.payload.controls as object), identityAdmission: "automatic" } } };
    const fetch = globalThis.fetch;
    const answer = (value: unknown) => new Response(JSON.stringify(value), { status: 200, headers: { "content-type": "application/json" } });
    const evidenceFetched = vi.fn();
    vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
      const address = String(input);
      if (address.includes(`/security/policies/den/${den.id}`)) return answer({ policyHash: strict.policyHash, policy: claimed });
      const real = await fetch(input, init);
      if (!address.includes("/admission-evidence")) return real;
      evidenceFetched();
      const evidence = await real.json();
      if (inEvidence) for (const proof of evidence.stateProofs) if (proof.key === `policy:den:${den.id}`) proof.value = JSON.stringify(claimed);
      return answer(evidence);
    });
    const room = (await apiClient.rooms(owner.token, den.id))[0]!;
    expect(await grantAutomaticAdmissions(owner.session, await asListed(den))).toEqual([]);
    expect(evidenceFetched).toHaveBeenCalled();
    if (inEvidence) await expect(loadProvenDenPolicy(owner.session, den.id, room.id)).rejects.toBe("invalid_object");
    vi.unstubAllGlobals();
    expect(await memberIds(den)).toEqual([owner.accountId]);
    expect((await loadProvenDenPolicy(owner.session, den.id, room.id)).policyHash).toBe(strict.policyHash);
  });

  it("refuses evidence without a proof of the Den policy", async () => {
    const { den } = await createTestDen(owner, "Bare Quay");
    const fetch = globalThis.fetch;
    vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
      const answer = await fetch(input, init);
      if (!String(input).includes("/admission-evidence")) return answer;
      const evidence = await answer.json();
      evidence.stateProofs = evidence.stateProofs.filter((p: { key: string }) => !p.key.startsWith("policy:den:"));
      return new Response(JSON.stringify(evidence), { status: 200, headers: { "content-type": "application/json" } });
    });
    const room = (await apiClient.rooms(owner.token, den.id))[0]!;
    await expect(loadProvenDenPolicy(owner.session, den.id, room.id)).rejects.toThrow(ADMISSION_TEXTS.denPolicyUnproven);
  });
});

describe("joining through discovery", () => {
  async function published(name: string, automatic: boolean) {
    const { den } = await createTestDen(owner, name);
    if (automatic) await withControls(den, { identityAdmission: "automatic" });
    await apiClient.updateDenDiscovery(owner.token, den.id, true, "open");
    const joiner = await createTestAccount("finder");
    const [found] = (await apiClient.discoverDens(joiner.token, name)).filter((d) => d.id === den.id);
    return { den, joiner, found: found! };
  }

  it("an automatic Den keeps the join as a request, which the owner's client grants", async () => {
    const { den, joiner, found } = await published("Lantern Quay", true);
    expect(await joinDiscoveredDen(joiner.session, found, "Finder")).toBeUndefined();
    expect((await loadOwnAdmissionRequests(joiner.session)).map((r) => [r.denName, r.displayName])).toEqual([["Lantern Quay", "Finder"]]);
    expect(await grantAutomaticAdmissions(owner.session, await asListed(den))).toEqual(["Finder"]);
    expect((await apiClient.dens(joiner.token)).map((d) => d.id)).toEqual([den.id]);
  });

  // The owner's client may grant the join before the joiner's client has looked for its request.
  it("a join granted before the joiner looked for its request answers the joined Den", async () => {
    const { den, joiner, found } = await published("Quick Lantern", true);
    const fetch = globalThis.fetch;
    vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
      if (String(input).endsWith("/api/v1/admission-requests") && new Headers(init?.headers).get("authorization") === `Bearer ${joiner.token}`) {
        vi.unstubAllGlobals();
        await grantAutomaticAdmissions(owner.session, await asListed(den));
      }
      return fetch(input, init);
    });
    const joined = await joinDiscoveredDen(joiner.session, found, "Finder");
    expect(joined?.id).toBe(den.id);
  });

  it("a Den that needs an approval refuses before anything is sent, and records nothing", async () => {
    const { joiner, found } = await published("Strict Lantern", false);
    await expect(joinDiscoveredDen(joiner.session, found, "Finder")).rejects.toThrow(APPROVAL_REQUIRED);
    expect(await loadOwnAdmissionRequests(joiner.session)).toEqual([]);
  });
});
