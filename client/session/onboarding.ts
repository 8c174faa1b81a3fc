// Admitting a device that the account does not know yet: continuing an onboarding
// challenge, the comparison code a waiting device shows, and the QR sign-in link.

import { apiClient } from "../engine/apiClient";
import type { OnboardingChallenge, Session } from "../engine/apiTypes";
import { apiBaseUrl } from "../engine/config";
import { persistPreparedDevice, type PreparedDevice } from "../security/deviceKeys";
import { buildDeviceCandidate, deriveIdempotencyKey } from "../security/protocolObjects";

export const ONBOARDING_TEXTS = {
  malformedHash: "Credential hash is malformed",
  notQrLink: "This is not a Moxary device sign-in QR code",
  unsupportedVersion: "This QR sign-in version is not supported by this client",
  otherService: "This QR code belongs to a different Moxary service",
  malformedToken: "This QR sign-in token is malformed",
  noRecoveryAuthority: "This recovery bundle does not contain account recovery authority",
  signInWaiting:
    "This device is waiting for approval from an existing trusted device. No messages or room keys are available yet.",
  recoveryWaiting: "This recovered device is waiting for authorization.",
} as const;

export const DEVICE_COMPARISON_PREFIX = "moxary-device-credential-v1:";
export const QR_LOGIN_VERSION = "1";
export const QR_TOKEN_MAX_LENGTH = 128;

export type OnboardingStep = "complete" | "wait_for_authorization" | "submit_candidate";

export function onboardingStep(state: string | undefined | null): OnboardingStep {
  if (state === "authorized") return "complete";
  if (state === "awaiting_authorization") return "wait_for_authorization";
  return "submit_candidate";
}

/** The first 20 characters of a credential hash in five groups of four. */
export function deviceComparisonCode(credentialHash: string): string {
  if (credentialHash.length < 20) throw new Error(ONBOARDING_TEXTS.malformedHash);
  return (credentialHash.slice(0, 20).match(/.{4}/g) ?? []).join("-");
}

export function deviceComparisonPayload(credentialHash: string): string {
  return DEVICE_COMPARISON_PREFIX + credentialHash;
}

/** The origin of a service address; a relative one ("" or a path) is the page's own. */
function originOf(address: string): string {
  const base = typeof location === "undefined" ? undefined : location.href;
  return new URL(address === "" ? "/" : address, base).origin;
}

export function buildQrLoginLink(token: string, server: string = apiBaseUrl): string {
  const query = new URLSearchParams([
    ["version", QR_LOGIN_VERSION],
    ["server", originOf(server)],
    ["token", token],
  ]);
  return `moxary://qr-login?${query.toString()}`;
}

/** The token of a scanned or pasted link; the first failing check ends it with its text. */
export function parseQrLoginLink(text: string, server: string = apiBaseUrl): string {
  const url = new URL(text.trim());
  if (url.protocol !== "moxary:" || url.host !== "qr-login") throw new Error(ONBOARDING_TEXTS.notQrLink);
  if (url.searchParams.get("version") !== QR_LOGIN_VERSION) throw new Error(ONBOARDING_TEXTS.unsupportedVersion);
  const linkServer = url.searchParams.get("server");
  let sameService = false;
  try {
    sameService = linkServer !== null && new URL(linkServer).origin === originOf(server);
  } catch {
    sameService = false;
  }
  if (!sameService) throw new Error(ONBOARDING_TEXTS.otherService);
  const token = url.searchParams.get("token");
  if (token === null || token.length < 1 || token.length > QR_TOKEN_MAX_LENGTH) {
    throw new Error(ONBOARDING_TEXTS.malformedToken);
  }
  return token;
}

export type OnboardingVariant = "sign-in" | "recovery";

const VARIANTS = {
  "sign-in": { label: "candidate", keepsToken: true, waiting: ONBOARDING_TEXTS.signInWaiting, needsAuthority: false },
  recovery: { label: "recovery-candidate", keepsToken: false, waiting: ONBOARDING_TEXTS.recoveryWaiting, needsAuthority: true },
} as const;

/** How a waiting device is remembered: the comparison box shows while these are set. */
export interface OnboardingWait {
  pendingCredentialHash: string;
  onboardingToken?: string;
  toast: string;
}

export type OnboardingOutcome = { session: Session } | { waiting: OnboardingWait };

/** Continues the service's onboarding challenge for a prepared device. */
export async function continueDeviceOnboarding(
  prepared: PreparedDevice,
  challenge: OnboardingChallenge,
  variant: OnboardingVariant,
): Promise<OnboardingOutcome> {
  const rules = VARIANTS[variant];
  const wait = (): OnboardingOutcome => ({
    waiting: {
      pendingCredentialHash: challenge.credentialHash,
      ...(rules.keepsToken ? { onboardingToken: challenge.onboardingToken } : {}),
      toast: rules.waiting,
    },
  });
  const step = onboardingStep(challenge.state);
  if (step === "complete") {
    const session = await apiClient.completeDeviceOnboarding(challenge.onboardingToken);
    await persistPreparedDevice(prepared);
    return { session };
  }
  if (step === "wait_for_authorization") {
    await persistPreparedDevice(prepared);
    return wait();
  }
  const candidate = await buildDeviceCandidate(prepared.keys, challenge.credential, challenge.credentialHash);
  if (rules.needsAuthority && !candidate.authorization) throw new Error(ONBOARDING_TEXTS.noRecoveryAuthority);
  const idempotencyKey = await deriveIdempotencyKey(prepared.keys.signingPublicKey, rules.label);
  await apiClient.submitDeviceCandidate(challenge.onboardingToken, { ...candidate, idempotencyKey });
  if (variant === "sign-in") {
    await persistPreparedDevice(prepared);
    if (!candidate.authorization) return wait();
  }
  return { session: await apiClient.completeDeviceOnboarding(challenge.onboardingToken) };
}
