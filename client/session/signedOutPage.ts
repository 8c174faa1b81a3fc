// Which signed-out page shows: the first matching row wins.

import type { ClientState } from "./clientState";

export type SignedOutPage = "assisted-recovery" | "password-reset" | "verify-email" | "sign-in";

export function signedOutPage(
  state: Pick<ClientState, "recoveryToken" | "passwordResetMode" | "resetToken" | "pendingVerification" | "verifyEmailToken">,
): SignedOutPage {
  if (state.recoveryToken !== null) return "assisted-recovery";
  if (state.passwordResetMode || state.resetToken !== null) return "password-reset";
  if (state.pendingVerification !== null || state.verifyEmailToken !== null) return "verify-email";
  return "sign-in";
}

/** The host (and port) the sign-in screen names while the service is not reachable. */
export function serviceHost(apiBaseUrl: string, pageHref?: string): string {
  try {
    return new URL(apiBaseUrl === "" ? "/" : apiBaseUrl, pageHref).host;
  } catch {
    return apiBaseUrl;
  }
}
