// Rules the administration screens apply to Den policy and roles.

import type { AdmissionStrength, PolicyControls, RoomOverrideMode } from "../../security/protocolObjects";
import { shownName } from "../../ui/names";

/** The four controls, in the order the policy section shows and compares them. */
export const POLICY_CONTROL_KEYS = [
  "identityAdmission",
  "roomIdentityAdmission",
  "deviceAdmission",
  "identityGenerationChange",
] as const satisfies readonly (keyof PolicyControls)[];

/** Inheriting values count as automatic: moving to one from an approval requirement weakens. */
export function admissionStrength(value: string): number {
  if (value === "moderator_approval") return 2;
  if (value === "member_approval") return 1;
  return 0;
}

export interface PolicyEnvelopeView {
  controls: PolicyControls;
  overrideMode: RoomOverrideMode;
}

export function isPolicyWeakening(
  active: PolicyEnvelopeView,
  controls: PolicyControls,
  overrideMode: RoomOverrideMode,
): boolean {
  if (overrideMode === "rooms_may_override" && active.overrideMode !== "rooms_may_override") return true;
  return POLICY_CONTROL_KEYS.some(
    (key) => admissionStrength(controls[key]) < admissionStrength(active.controls[key]),
  );
}

/** "WEAKEN " and the Den's name as it is shown, so the phrase never asks for a character nobody can see or type. */
export function weakeningPhrase(denName: string): string {
  return `WEAKEN ${shownName(denName)}`;
}

export function weakeningPrompt(denName: string): string {
  return (
    "This change weakens future admission or lets rooms override the Den. Existing admissions are not silently approved. Type “" +
    weakeningPhrase(denName) +
    "” to sign it."
  );
}

/** Only the exact phrase signs; an empty answer or a cancelled prompt (null) drops the change. */
export function weakeningConfirmed(denName: string, answer: string | null): boolean {
  return answer === weakeningPhrase(denName);
}

export type { AdmissionStrength, PolicyControls, RoomOverrideMode };
