// Pairing this device from a trusted device's QR link: claim, submit the candidate,
// wait for the trusted device's approval, then keep the new keys in a local vault
// opened with a passphrase of this device's own.

import { ApiError } from "../engine/api";
import { apiClient } from "../engine/apiClient";
import type { Session } from "../engine/apiTypes";
import { generateDeviceKeys, prepareQrPairedDeviceKeys } from "../security/deviceKeys";
import { buildDeviceCandidate, deriveIdempotencyKey } from "../security/protocolObjects";
import { DELAYED_VERIFICATION_TEXTS, finishSignIn, SIGN_IN_TOASTS, type FinishRow } from "./finishSignIn";
import { runFlow, type FlowContext } from "./flowContext";
import { parseQrLoginLink } from "./onboarding";
import { errorMessage } from "./utilities";

export const QR_SIGN_IN_TEXTS = {
  accepted: "QR accepted. Compare the code and approve this device from Settings on the trusted device.",
  expired: "QR device approval expired. Generate a new QR code and try again.",
  cancelled: "QR sign-in was cancelled.",
} as const;

/** Between two completion attempts while the trusted device has not approved yet. */
export const QR_POLL_INTERVAL_MS = 2_500;

export const QR_ROW: FinishRow = {
  storeRecord: true,
  verificationEmail: (session) => session.email,
  cleared: ["pendingCredentialHash", "onboardingToken"],
  successToast: SIGN_IN_TOASTS.qr,
  delayedToast: DELAYED_VERIFICATION_TEXTS.qr,
  clearsTwoFactor: false,
};

export function qrDeviceName(userAgent: string): string {
  return /android|iphone|ipad/i.test(userAgent) ? "Mobile device" : "QR-paired device";
}

/** Raised when the user stops a waiting QR sign-in; nothing is stored. */
export class QrSignInCancelled extends Error {
  constructor() {
    super(QR_SIGN_IN_TEXTS.cancelled);
    this.name = "QrSignInCancelled";
  }
}

/** Asks for the session until the trusted device approves, the code expires or the user cancels. */
async function awaitApproval(
  context: FlowContext,
  onboardingToken: string,
  expiresAt: string,
  signal: AbortSignal,
): Promise<Session> {
  const deadline = Date.parse(expiresAt);
  while (context.now() < deadline) {
    if (signal.aborted) throw new QrSignInCancelled();
    try {
      return await apiClient.completeDeviceOnboarding(onboardingToken, { signal });
    } catch (error) {
      if (signal.aborted) throw new QrSignInCancelled();
      if (!(error instanceof ApiError && error.status === 409)) throw error;
    }
    await context.sleep(QR_POLL_INTERVAL_MS);
  }
  if (signal.aborted) throw new QrSignInCancelled();
  throw new Error(QR_SIGN_IN_TEXTS.expired);
}

/**
 * The QR flow. `signal` is the user's cancel: it stops the approval poll at once
 * (the flow then ends with the cancelled text and nothing in any vault).
 */
export function signInWithQr(
  context: FlowContext,
  qrText: string,
  passphrase: string,
  signal: AbortSignal,
): Promise<void> {
  return runFlow(
    context,
    async () => {
      const token = parseQrLoginLink(qrText);
      const generated = await generateDeviceKeys(passphrase, false);
      const { keys } = generated;
      const claim = await apiClient.claimQrLogin(token, {
        deviceName: qrDeviceName(context.userAgent),
        encryptionPublicKey: keys.encryptionPublicKey,
        signingPublicKey: keys.signingPublicKey,
        idempotencyKey: await deriveIdempotencyKey(keys.signingPublicKey, "qr-login"),
      });
      const candidate = await buildDeviceCandidate(keys, claim.credential, claim.credentialHash);
      await apiClient.submitDeviceCandidate(claim.onboardingToken, {
        ...candidate,
        idempotencyKey: await deriveIdempotencyKey(keys.signingPublicKey, "qr-candidate"),
      });
      context.update({ pendingCredentialHash: claim.credentialHash, onboardingToken: claim.onboardingToken });
      context.showToast(QR_SIGN_IN_TEXTS.accepted);
      const session = await awaitApproval(context, claim.onboardingToken, claim.expiresAt, signal);
      const prepared = await prepareQrPairedDeviceKeys(session.email, passphrase, generated);
      await finishSignIn(context, QR_ROW, session, prepared);
    },
    (error) => ({ error: errorMessage(error) }),
    { notice: null },
  );
}
