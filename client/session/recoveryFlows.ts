// Coming back into an account without the usual password sign-in: a recovery
// bundle, e-mail verification, password reset and assisted recovery.

import { apiClient } from "../engine/apiClient";
import type { LegacyIdentityClaimRequest, LoginRequest, OnboardingChallenge, Session } from "../engine/apiTypes";
import { forgetLocalDeviceKeys, prepareDeviceKeys, type PreparedDevice } from "../security/deviceKeys";
import { buildRegistrationProofs, deriveIdempotencyKey, prepareAssistedRecovery } from "../security/protocolObjects";
import { restoreFromRecoveryBundle } from "../security/recoveryBundle";
import type { AuthForm } from "./clientContext";
import { DELAYED_VERIFICATION_TEXTS, finishSignIn, SIGN_IN_TOASTS, type FinishRow } from "./finishSignIn";
import { runFlow, type FlowContext } from "./flowContext";
import { continueDeviceOnboarding } from "./onboarding";
import { saveResumeRecord } from "./sessionRecords";
import { normalizedEmail, signInFailure } from "./signIn";
import { errorMessage } from "./utilities";
import { formatDateTime } from "../ui/formatting";

export const RECOVERY_TEXTS = {
  emailVerified: "Email verified. You can sign in now.",
  verificationResent: "A fresh verification email was sent.",
  resetRequested: "If that verified account exists, a reset link has been sent.",
  resetDone: "Password reset. Every old session was revoked; sign in on this device to create a fresh encrypted vault.",
  noOnboarding: "Sign in again to create a fresh recovery request for this device.",
  recoveryLinkSent: (readyAt: string) => `Recovery link sent. The request becomes available ${readyAt}.`,
} as const;

export const RECOVERY_BUNDLE_ROW: FinishRow = {
  storeRecord: true,
  verificationEmail: null,
  cleared: ["pendingCredentialHash"],
  successToast: null,
  delayedToast: DELAYED_VERIFICATION_TEXTS.signIn,
  clearsTwoFactor: true,
};

export const ASSISTED_RECOVERY_ROW: FinishRow = {
  storeRecord: true,
  verificationEmail: null,
  cleared: ["pendingCredentialHash", "onboardingToken", "recoveryToken", "recoveryChallenge"],
  successToast: SIGN_IN_TOASTS.assisted,
  delayedToast: DELAYED_VERIFICATION_TEXTS.assisted,
  clearsTwoFactor: false,
  afterSession: (context) => context.replaceAddress("/"),
};

export function recoveredDeviceName(userAgent: string): string {
  return userAgent.includes("Windows") ? "Recovered Windows PC" : "Recovered device";
}

function pathWithoutQuery(): string {
  return typeof location === "undefined" ? "/" : location.pathname;
}

export function signInWithRecoveryBundle(
  context: FlowContext,
  form: AuthForm,
  bundleText: string,
  bundlePassword: string,
): Promise<void> {
  return runFlow(
    context,
    async () => {
      const prepared = await restoreFromRecoveryBundle(bundleText, form.email, bundlePassword, form.password);
      const { keys } = prepared;
      const request: LoginRequest = {
        email: form.email,
        password: form.password,
        username: form.username,
        totpCode: form.totpCode,
        deviceName: recoveredDeviceName(context.userAgent),
        encryptionPublicKey: keys.encryptionPublicKey,
        signingPublicKey: keys.signingPublicKey,
        idempotencyKey: await deriveIdempotencyKey(keys.signingPublicKey, "recovery-login"),
      };
      const result = await apiClient.login(request);
      let session: Session;
      if (result.status === "authenticated" && "session" in result) {
        session = result.session;
      } else if (result.status === "legacy_identity_claim_required" && "challenge" in result) {
        const { accountId, deviceId } = result.challenge as { accountId: string; deviceId: string };
        const { username: _username, ...withoutUsername } = request;
        const proofs = await buildRegistrationProofs(keys, accountId, deviceId);
        const claim = { ...withoutUsername, accountId, deviceId, ...proofs } as LegacyIdentityClaimRequest;
        session = await apiClient.claimLegacyIdentity(claim);
      } else {
        const outcome = await continueDeviceOnboarding(prepared, (result as { challenge: OnboardingChallenge }).challenge, "recovery");
        if ("waiting" in outcome) {
          const { toast, ...waiting } = outcome.waiting;
          context.update(waiting);
          context.showToast(toast);
          return;
        }
        session = outcome.session;
      }
      await finishSignIn(context, { ...RECOVERY_BUNDLE_ROW, verificationEmail: () => form.email }, session, prepared);
    },
    (error) => {
      const failure = signInFailure(error, form.email);
      // Only the authenticator-code case is told apart here; a vault failure shows its own text.
      return "twoFactorRequired" in failure ? failure : { error: errorMessage(error) };
    },
  );
}

export function submitEmailVerification(context: FlowContext, token: string): Promise<void> {
  return runFlow(
    context,
    async () => {
      const account = await apiClient.verifyEmail(token.trim());
      const pending = context.state().pendingVerification;
      if (pending) {
        const { developmentVerificationToken: _dropped, ...rest } = pending.session;
        const session: Session = { ...rest, account, emailVerificationRequired: false, verificationDeliveryFailed: false };
        await saveResumeRecord(session);
        context.update({ session, pendingVerification: null, verifyEmailToken: null });
      } else {
        context.update({ notice: RECOVERY_TEXTS.emailVerified, deviceKeys: null, verifyEmailToken: null });
      }
      context.replaceAddress(pathWithoutQuery());
    },
    (error) => ({ error: errorMessage(error) }),
  );
}

export function requestVerificationResend(context: FlowContext): Promise<void> {
  return runFlow(
    context,
    async () => {
      const pending = context.state().pendingVerification;
      if (!pending) return;
      const answer = await apiClient.resendVerification(pending.session.token);
      context.update((state) => {
        if (!state.pendingVerification) return { notice: RECOVERY_TEXTS.verificationResent };
        const session = { ...state.pendingVerification.session };
        if (answer?.developmentVerificationToken) session.developmentVerificationToken = answer.developmentVerificationToken;
        else delete session.developmentVerificationToken;
        return { pendingVerification: { ...state.pendingVerification, session }, notice: RECOVERY_TEXTS.verificationResent };
      });
    },
    (error) => ({ error: errorMessage(error) }),
  );
}

/**
 * The reset this device asked for: the e-mail and the token a development service handed
 * back. Completing a reset with that very token confirms that address, as the service's own
 * answer does when it names the account it reset.
 */
export interface ResetRequest {
  email: string;
  token: string | null;
}

export function requestPasswordReset(
  context: FlowContext,
  email: string,
  remember: (request: ResetRequest) => void,
): Promise<void> {
  return runFlow(
    context,
    async () => {
      const answer = await apiClient.startPasswordReset(email);
      const token = answer?.developmentResetToken ?? null;
      remember({ email, token });
      context.update({ resetEmail: email, resetToken: token, notice: RECOVERY_TEXTS.resetRequested });
    },
    (error) => ({ error: errorMessage(error) }),
  );
}

/**
 * The address of the account the service confirms it reset: the one its answer names; else,
 * for the reset this device asked for, that request's address when the token is the one it
 * was handed; else none.
 */
export function confirmedResetAddress(answer: unknown, request: ResetRequest | null, token: string): string | null {
  const named = typeof answer === "object" && answer !== null ? (answer as { email?: unknown }).email : undefined;
  if (typeof named === "string" && named.trim() !== "") return named;
  if (request && request.token !== null && request.token === token.trim()) return request.email;
  return null;
}

/**
 * The typed address's vault goes only when it is the confirmed one. The address alone
 * proves nothing (on a shared device it could name someone else's vault), and a blank one
 * asks for no wipe.
 */
function resetMayWipe(confirmed: string | null, email: string): boolean {
  return email.trim() !== "" && confirmed !== null && normalizedEmail(confirmed) === normalizedEmail(email);
}

export function finishPasswordReset(
  context: FlowContext,
  token: string,
  email: string,
  newPassword: string,
  request: ResetRequest | null,
): Promise<void> {
  return runFlow(
    context,
    async () => {
      const answer = await apiClient.completePasswordReset(token.trim(), newPassword);
      if (resetMayWipe(confirmedResetAddress(answer, request, token), email)) await forgetLocalDeviceKeys(email);
      context.update({
        passwordResetMode: false,
        resetToken: null,
        resetEmail: "",
        deviceKeys: null,
        notice: RECOVERY_TEXTS.resetDone,
      });
      context.replaceAddress("/");
    },
    (error) => ({ error: errorMessage(error) }),
    { notice: null },
  );
}

export async function requestAssistedRecovery(context: FlowContext, form: AuthForm): Promise<void> {
  const onboardingToken = context.state().onboardingToken;
  if (onboardingToken === null) {
    context.update({ error: RECOVERY_TEXTS.noOnboarding });
    return;
  }
  await runFlow(
    context,
    async () => {
      const answer = await apiClient.startAssistedRecovery({
        onboardingToken,
        email: form.email,
        password: form.password,
        totpCode: form.totpCode === "" ? null : form.totpCode,
      });
      const token = answer.developmentRecoveryToken;
      if (token) {
        const recoveryChallenge = await apiClient.assistedRecoveryChallenge(token);
        context.update({ recoveryToken: token, recoveryChallenge });
        context.replaceAddress(`/recover-account?token=${encodeURIComponent(token)}`);
      } else {
        context.update({ notice: RECOVERY_TEXTS.recoveryLinkSent(formatDateTime(answer.readyAt)) });
      }
    },
    (error) => ({ error: errorMessage(error) }),
    { notice: null },
  );
}

export function refreshRecoveryChallenge(context: FlowContext, token: string): Promise<void> {
  return runFlow(
    context,
    async () => {
      context.update({ recoveryChallenge: await apiClient.assistedRecoveryChallenge(token.trim()) });
    },
    (error) => ({ error: errorMessage(error) }),
  );
}

export function finishAssistedRecovery(
  context: FlowContext,
  token: string,
  email: string,
  password: string,
): Promise<void> {
  const challenge = context.state().recoveryChallenge;
  if (!challenge) return Promise.resolve();
  return runFlow(
    context,
    async () => {
      const device: PreparedDevice = await prepareDeviceKeys(email, password, false);
      const { prepared, recoveryRequest } = await prepareAssistedRecovery(device, password, challenge);
      const session = await apiClient.completeAssistedRecovery(token.trim(), recoveryRequest);
      await finishSignIn(context, ASSISTED_RECOVERY_ROW, session, prepared);
    },
    (error) => ({ error: errorMessage(error) }),
    { notice: null },
  );
}
