// The rules an admission request is judged by, on both sides of it.

import type { AdmissionRequest, SignedObject } from "./apiTypes";

/** Whether a member of this role signs membership grants (owners, administrators, moderators). */
export function mayGrantMembership(role: string): boolean {
  return role === "owner" || role === "administrator" || role === "moderator";
}

/**
 * Whether the request can still be approved: an approval names the governance head and the
 * Den policy the request was made under, so once either moved on, only the candidate can
 * renew it (by asking again).
 */
export function admissionRequestIsCurrent(
  request: Pick<AdmissionRequest, "governanceStateHash" | "policyHash">,
  head: { eventHash: string } | undefined,
  activePolicyHash: string,
): boolean {
  return head !== undefined && head.eventHash === request.governanceStateHash && activePolicyHash === request.policyHash;
}

/**
 * Whether the Den admitted the account before under another identity generation (its founding
 * or a grant of it is in the chain): its admission now changes that generation, which the Den
 * policy's `identityGenerationChange` governs. An account removed and asking again with the
 * same identity is admitted as any account is, under `identityAdmission`.
 */
export function isIdentityGenerationChange(
  chain: readonly { event: SignedObject }[],
  accountId: string,
  identityGeneration: number,
): boolean {
  return chain.some(
    ({ event }) =>
      event.payload.subjectAccountId === accountId &&
      (event.payload.action === "den_genesis" || event.payload.action === "membership_grant") &&
      event.payload.subjectIdentityGeneration !== identityGeneration,
  );
}
