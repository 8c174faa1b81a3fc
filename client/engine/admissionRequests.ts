// Pending admission requests, from both sides, as the clients keep them moving without anyone
// having to notice.
//
// A request is tied to the governance head and Den policy it was made under, so each grant
// (or new policy) leaves every other pending request of the Den stale: it can no longer be
// approved until its candidate asks again. The candidate's client does that as soon as it
// hears of it (`loadOwnAdmissionRequests`, on its poll and on every socket frame).
//
// Under a Den policy that admits the account automatically, no person needs to decide: the
// client of a member whose role may grant signs the grant by itself (`grantAutomaticAdmissions`).
// An account never grants itself membership, so this is how an automatic join completes. The
// policy is taken from the state the current witnessed checkpoint proves, never from the
// service's word, since a grant made under a policy the service only claimed would admit whom
// the Den's owner did not mean to.

import { ApiError } from "./api";
import { apiClient } from "./apiClient";
import type { ActivePolicy, Den, OwnAdmissionRequest } from "./apiTypes";
import { loadProvenDenPolicy } from "./admission";
import { isIdentityGenerationChange, mayGrantMembership } from "./admissionRules";
import { engineRequestOptions, type EngineSession } from "./engineSession";
import { readGovernance } from "./governance";
import { buildGovernanceEvent } from "../security/protocolObjects";
import { objectHash } from "../security/securityCore";

/**
 * This account's pending requests, each stale one asked again first (so the list answered
 * holds current requests only, as far as the service took them). A resubmission the service
 * refuses because the request has nothing left to ask for (a member already, banned, or gone)
 * drops it; any other failure keeps it as it was, to be tried on the next round.
 */
export async function loadOwnAdmissionRequests(engine: EngineSession): Promise<OwnAdmissionRequest[]> {
  const options = engineRequestOptions(engine);
  const requests = await apiClient.ownAdmissionRequests(engine.token, options);
  const renewed = await Promise.all(
    requests.map(async (request) => {
      if (!request.stale) return request;
      try {
        return await apiClient.resubmitAdmissionRequest(engine.token, request.id, options);
      } catch (failure) {
        if (failure instanceof ApiError && [403, 404, 409].includes(failure.status)) return undefined;
        return request;
      }
    }),
  );
  return renewed.filter((request): request is OwnAdmissionRequest => request !== undefined);
}

/**
 * Grants, in each Den this account may grant in, every pending request that the Den's proven
 * active policy admits automatically and that was made under that policy, one after another on
 * the moving head. A request made under another policy waits for its candidate to ask again; one
 * the policy does not admit automatically waits for a person. Answers the display names granted.
 * Each Den stands alone: a failure in one (another member's grant came first, the policy is not
 * proven) leaves the others to go on, and the next round tries again.
 */
export function grantAutomaticAdmissions(engine: EngineSession, dens: readonly Den[]): Promise<string[]> {
  // One round at a time per session: two at once would sign two grants on one head.
  const running = rounds.get(engine);
  if (running) return running;
  const round = grantInDens(engine, dens).finally(() => rounds.delete(engine));
  rounds.set(engine, round);
  return round;
}

const rounds = new WeakMap<EngineSession, Promise<string[]>>();

async function grantInDens(engine: EngineSession, dens: readonly Den[]): Promise<string[]> {
  const granted: string[] = [];
  for (const den of dens) {
    if (!mayGrantMembership(den.role)) continue;
    try {
      granted.push(...(await grantInDen(engine, den.id)));
    } catch {
      // The next round reads the Den afresh.
    }
  }
  return granted;
}

async function grantInDen(engine: EngineSession, denId: string): Promise<string[]> {
  const options = engineRequestOptions(engine);
  const requests = await apiClient.denAdmissionRequests(engine.token, denId, options);
  if (requests.length === 0) return [];
  const [{ chain, head }, rooms, claimed] = await Promise.all([
    readGovernance(engine, denId),
    apiClient.rooms(engine.token, denId, options),
    apiClient.activeSecurityPolicy(engine.token, "den", denId, options),
  ]);
  const room = rooms[0];
  if (!head || !room) return [];
  // The service's word only spares the proof where no request would be granted anyway.
  const automatic = (policy: ActivePolicy) =>
    requests.filter((request) => {
      if (request.policyHash !== policy.policyHash) return false;
      const controls = (policy.policy.payload.controls ?? {}) as Record<string, unknown>;
      const change = isIdentityGenerationChange(chain, request.accountId, request.identityGeneration);
      return controls[change ? "identityGenerationChange" : "identityAdmission"] === "automatic";
    });
  if (automatic(claimed).length === 0) return [];
  const granted: string[] = [];
  let current = head;
  for (const request of automatic(await loadProvenDenPolicy(engine, denId, room.id))) {
    const { event, idempotencyKey } = await buildGovernanceEvent(
      engine.deviceKeys,
      engine.deviceId,
      denId,
      current,
      { accountId: request.accountId, identityGeneration: request.identityGeneration, displayName: request.displayName },
      "membership_grant",
      "member",
    );
    await apiClient.submitGovernanceEvent(engine.token, denId, event, idempotencyKey, [], options);
    current = { sequence: current.sequence + 1, eventHash: await objectHash(event.payload) };
    granted.push(request.displayName);
  }
  return granted;
}
