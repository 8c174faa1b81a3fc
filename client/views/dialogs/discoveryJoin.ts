// The join step of Den discovery. An ungoverned Den is joined as it is; a governed one
// only with a signed membership grant for this account on the head the Den published.
// A service that takes no grant signed by the joiner itself answers 409 and keeps the join as
// this account's pending request, which a member grants: the join then waits.

import { ApiError } from "../../engine/api";
import { apiClient } from "../../engine/apiClient";
import type { Den, DiscoveredDen } from "../../engine/apiTypes";
import { engineRequestOptions, type EngineSession } from "../../engine/engineSession";
import { buildGovernanceEvent } from "../../security/protocolObjects";

export const INCOMPLETE_JOIN_CONTEXT = "This governed Den did not publish a complete signed join context";
export const APPROVAL_REQUIRED = "This Den requires a signed admission approval";

/** The joined Den, or undefined when the join waits as this account's admission request. */
export async function joinDiscoveredDen(engine: EngineSession, den: DiscoveredDen, displayName: string): Promise<Den | undefined> {
  try {
    return await joinOpenly(engine, den, displayName);
  } catch (failure) {
    if (!(failure instanceof ApiError) || failure.status !== 409) throw failure;
    // The request lives from the 409 until a member grants it: looked for first, and the Den
    // list read only after, one or the other holds it whenever the grant comes.
    const options = engineRequestOptions(engine);
    const waiting = await apiClient.ownAdmissionRequests(engine.token, options);
    if (waiting.some((request) => request.denId === den.id)) return undefined;
    const joined = (await apiClient.dens(engine.token, options)).find((listed) => listed.id === den.id);
    if (joined) return joined;
    throw failure;
  }
}

async function joinOpenly(engine: EngineSession, den: DiscoveredDen, displayName: string): Promise<Den> {
  if (!den.governed) return apiClient.joinDiscoverableDen(engine.token, den.id, displayName);
  if (!engine.deviceKeys || !den.governanceHead || den.governanceSequence === null) throw new Error(INCOMPLETE_JOIN_CONTEXT);
  if (den.identityAdmission !== "automatic") throw new Error(APPROVAL_REQUIRED);
  const grant = await buildGovernanceEvent(
    engine.deviceKeys,
    engine.deviceId,
    den.id,
    { sequence: den.governanceSequence, eventHash: den.governanceHead },
    { accountId: engine.account.id, identityGeneration: engine.account.identityGeneration, displayName },
    "membership_grant",
    "member",
  );
  return apiClient.joinDiscoverableDen(engine.token, den.id, displayName, grant);
}
