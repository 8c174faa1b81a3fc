// The password road (sign in or register) and forgetting an account's local keys.

import { apiClient } from "../engine/apiClient";
import { ApiError } from "../engine/api";
import type { LoginRequest, OnboardingChallenge, Session } from "../engine/apiTypes";
import {
  ensureIdentityKey,
  forgetLocalDeviceKeys,
  persistPreparedDevice,
  readStoredDevice,
  unsealStoredDevice,
  type DeviceKeys,
  type PreparedDevice,
} from "../security/deviceKeys";
import { buildRegistrationProofs, deriveIdempotencyKey } from "../security/protocolObjects";
import { isVaultUnlockFailure } from "../security/vaultBackend";
import type { AuthForm, AuthMode } from "./clientContext";
import { DELAYED_VERIFICATION_TEXTS, finishSignIn, type FinishRow } from "./finishSignIn";
import { runFlow, type FlowContext } from "./flowContext";
import { continueDeviceOnboarding } from "./onboarding";
import { errorMessage } from "./utilities";

export const SIGN_IN_TEXTS = {
  wrongVaultPassword: "This password cannot unlock the encrypted device keys stored on this device.",
  twoFactorRequired: "This account is protected by an authenticator code.",
  localKeysForgotten:
    "Old encrypted keys were removed from this device. Sign in to register this device, or recreate an account that was deleted.",
} as const;

/** How the password road finishes; a pending verification keeps the typed e-mail. */
export const authenticateRow = (email: string): FinishRow => ({
  storeRecord: true,
  verificationEmail: () => email,
  cleared: ["pendingCredentialHash", "onboardingToken"],
  successToast: null,
  delayedToast: DELAYED_VERIFICATION_TEXTS.signIn,
  clearsTwoFactor: true,
});

/** How this device names itself at sign-in. */
export function deviceName(userAgent: string): string {
  return userAgent.includes("Windows") ? "Windows PC" : "Desktop device";
}

export function normalizedEmail(email: string): string {
  return email.trim().toLowerCase();
}

async function loginRequest(
  form: AuthForm,
  publicKeys: Pick<DeviceKeys, "encryptionPublicKey" | "signingPublicKey">,
  label: string,
  userAgent: string,
): Promise<LoginRequest> {
  return {
    email: form.email,
    password: form.password,
    username: form.username,
    totpCode: form.totpCode,
    deviceName: deviceName(userAgent),
    encryptionPublicKey: publicKeys.encryptionPublicKey,
    signingPublicKey: publicKeys.signingPublicKey,
    idempotencyKey: await deriveIdempotencyKey(publicKeys.signingPublicKey, label),
  };
}

/** Failures of the sign-in road shown on the screen: the vault, the authenticator code, the rest. */
export function signInFailure(error: unknown, email: string) {
  if (isVaultUnlockFailure(error)) {
    return { localDeviceResetEmail: normalizedEmail(email), error: SIGN_IN_TEXTS.wrongVaultPassword };
  }
  if (error instanceof ApiError && error.code === "two_factor_required") {
    return { twoFactorRequired: true, error: SIGN_IN_TEXTS.twoFactorRequired };
  }
  return { error: errorMessage(error) };
}

export function authenticate(context: FlowContext, mode: AuthMode, form: AuthForm): Promise<void> {
  return runFlow(
    context,
    async () => {
      const stored = await readStoredDevice(form.email, form.password);
      if (mode === "register") {
        const prepared = await unsealStoredDevice(stored, form.password, true);
        const request = await loginRequest(form, prepared.keys, "register", context.userAgent);
        const accountId = crypto.randomUUID();
        const deviceId = crypto.randomUUID();
        const proofs = await buildRegistrationProofs(prepared.keys, accountId, deviceId);
        const session = await apiClient.register({ ...request, accountId, deviceId, ...proofs });
        await finishAuthenticate(context, form, session, prepared);
        return;
      }
      // A stored record names its public keys, so the service is asked while the private keys
      // unseal; the answer counts only once they have, and a failed unsealing is the outcome.
      const unsealing = unsealStoredDevice(stored, form.password);
      const building = loginRequest(form, stored.record ?? (await unsealing).keys, "login", context.userAgent);
      const answering = building.then((request) => apiClient.login(request));
      answering.catch(() => undefined);
      let prepared = await unsealing;
      const [request, result] = await Promise.all([building, answering]);
      if (result.status === "authenticated" && "session" in result) {
        await finishAuthenticate(context, form, result.session, prepared);
        return;
      }
      if (result.status === "legacy_identity_claim_required" && "challenge" in result) {
        prepared = await ensureIdentityKey(prepared, form.password);
        await persistPreparedDevice(prepared);
        const { accountId, deviceId } = result.challenge as { accountId: string; deviceId: string };
        const proofs = await buildRegistrationProofs(prepared.keys, accountId, deviceId);
        const session = await apiClient.claimLegacyIdentity({ ...request, accountId, deviceId, ...proofs });
        await finishAuthenticate(context, form, session, prepared);
        return;
      }
      const outcome = await continueDeviceOnboarding(prepared, (result as { challenge: OnboardingChallenge }).challenge, "sign-in");
      if ("waiting" in outcome) {
        const { toast, ...waiting } = outcome.waiting;
        context.update(waiting);
        context.showToast(toast);
        return;
      }
      await finishAuthenticate(context, form, outcome.session, prepared);
    },
    (error) => signInFailure(error, form.email),
    { localDeviceResetEmail: null },
  );
}

function finishAuthenticate(context: FlowContext, form: AuthForm, session: Session, prepared: PreparedDevice) {
  return finishSignIn(context, authenticateRow(form.email), session, prepared);
}

export function forgetLocalDevice(context: FlowContext, email: string): Promise<void> {
  return runFlow(
    context,
    async () => {
      await forgetLocalDeviceKeys(email);
      context.update({ localDeviceResetEmail: null, notice: SIGN_IN_TEXTS.localKeysForgotten });
    },
    (error) => ({ error: errorMessage(error) }),
  );
}
