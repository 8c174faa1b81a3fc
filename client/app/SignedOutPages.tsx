import { AssistedRecoveryPage } from "../admin/entry/AssistedRecoveryPage";
import { PasswordResetPage } from "../admin/entry/PasswordResetPage";
import { VerifyEmailPage } from "../admin/entry/VerifyEmailPage";
import { apiBaseUrl } from "../engine/config";
import type { ClientActions } from "../session/clientContext";
import type { ClientState } from "../session/clientState";
import { serviceHost, signedOutPage } from "../session/signedOutPage";
import { SignedOutFrame } from "../views/gate/SignedOutFrame";
import { AuthScreen } from "../views/auth/AuthScreen";
import { Toast } from "../views/auth/Toast";

export interface SignedOutPagesProps {
  state: ClientState;
  actions: ClientActions;
  serverOnline: boolean;
}

/** The signed-out window: one of the four pages, chosen by the client state. */
export function SignedOutPages({ state, actions, serverOnline }: Readonly<SignedOutPagesProps>) {
  const { busy, error, notice } = state;
  const page = signedOutPage(state);
  const pendingSession = state.pendingVerification?.session ?? null;
  const developmentToken = pendingSession?.developmentVerificationToken;
  return (
    <SignedOutFrame>
      {page === "assisted-recovery" && (
        <AssistedRecoveryPage
          token={state.recoveryToken ?? ""}
          challenge={state.recoveryChallenge}
          busy={busy}
          error={error}
          onRefresh={(token) => void actions.refreshRecoveryChallenge(token)}
          onComplete={(token, email, password) => void actions.finishAssistedRecovery(token, email, password)}
          onBack={actions.leaveAssistedRecovery}
        />
      )}
      {page === "password-reset" && (
        <PasswordResetPage
          initialEmail={state.resetEmail}
          initialToken={state.resetToken ?? ""}
          development={state.resetToken !== null && !location.pathname.includes("/reset-password")}
          busy={busy}
          error={error}
          notice={notice}
          onRequest={(email) => void actions.requestPasswordReset(email)}
          onComplete={(token, email, password) => void actions.finishPasswordReset(token, email, password)}
          onBack={actions.leavePasswordReset}
        />
      )}
      {page === "verify-email" && (
        <VerifyEmailPage
          email={state.pendingVerification?.email ?? null}
          initialToken={state.verifyEmailToken ?? developmentToken ?? ""}
          development={developmentToken !== undefined}
          deliveryFailed={pendingSession?.verificationDeliveryFailed ?? false}
          busy={busy}
          error={error}
          notice={notice}
          onVerify={(token) => void actions.submitEmailVerification(token)}
          onResend={state.pendingVerification ? () => void actions.requestVerificationResend() : undefined}
          onBack={actions.leaveVerification}
        />
      )}
      {page === "sign-in" && (
        <AuthScreen
          busy={busy}
          error={error}
          notice={notice}
          serverOnline={serverOnline}
          serviceHost={serviceHost(apiBaseUrl, location.href)}
          twoFactorRequired={state.twoFactorRequired}
          signupEligibility={state.signupEligibility}
          pendingCredentialHash={state.pendingCredentialHash}
          localDeviceResetEmail={state.localDeviceResetEmail}
          biometricProfiles={state.biometricProfiles}
          onAuthenticate={(mode, form) => void actions.authenticate(mode, form)}
          onQrLogin={(qrText, passphrase) => void actions.signInWithQr(qrText, passphrase)}
          onCancelQrLogin={actions.cancelQrSignIn}
          onBiometricUnlock={(email) => void actions.unlockWithBiometricProfile(email)}
          onRecover={(form, bundleText, bundlePassword) =>
            void actions.signInWithRecoveryBundle(form, bundleText, bundlePassword)
          }
          onStartAssistedRecovery={(form) => void actions.requestAssistedRecovery(form)}
          onForgetLocalDevice={(email) => void actions.forgetLocalDevice(email)}
          onForgotPassword={actions.openPasswordReset}
        />
      )}
      <Toast text={state.toast} />
    </SignedOutFrame>
  );
}
