// The Den's pending admission requests as the policy section lists them: each with whether it
// can still be approved. A request made before the Den's latest grant or policy is stale: no
// approval of it can hold, so it waits for its candidate (whose client asks again on its own)
// instead of offering a button that can only fail. While the section is shown the list is
// read again every few seconds, so a request asked again turns approvable without a reload.

import { useEffect, useRef } from "react";
import { apiClient } from "../../engine/apiClient";
import type { AdmissionRequest } from "../../engine/apiTypes";
import { admissionRequestIsCurrent } from "../../engine/admissionRules";
import { CONVERSATION_POLL_MS, createPoll } from "../../session/realtime";

export interface PendingAdmission {
  request: AdmissionRequest;
  /** False: tied to an older governance head or policy, waiting for its candidate. */
  current: boolean;
}

export const PENDING_ADMISSIONS_POLL_MS = CONVERSATION_POLL_MS;

/** The requests, the head and the active policy, read together so they judge each other. */
export async function readPendingAdmissions(token: string, denId: string): Promise<PendingAdmission[]> {
  const [requests, chain, active] = await Promise.all([
    apiClient.denAdmissionRequests(token, denId),
    apiClient.governanceEvents(token, denId),
    apiClient.activeSecurityPolicy(token, "den", denId),
  ]);
  const last = chain[chain.length - 1];
  const head = last && { eventHash: last.eventHash };
  return requests.map((request) => ({ request, current: admissionRequestIsCurrent(request, head, active.policyHash) }));
}

/** Runs `tick` every `periodMs` while `shown`; its failures are left for the next round. */
export function usePollWhileShown(shown: boolean, periodMs: number, tick: () => Promise<unknown>): void {
  const latest = useRef(tick);
  latest.current = tick;
  useEffect(() => {
    if (!shown) return;
    const poll = createPoll(periodMs, () => latest.current());
    poll.start();
    return () => poll.stop();
  }, [shown, periodMs]);
}
