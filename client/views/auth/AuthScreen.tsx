import { ArrowRight, BadgeCheck } from "lucide-react";
import { lazy, Suspense, useState, type FormEvent } from "react";
import type { SignupEligibility } from "../../engine/apiTypes";
import type { AuthForm, AuthMode } from "../../session/clientContext";
import type { BiometricProfileSummary } from "../../session/clientState";
import { authenticatorDigits, registrationUnavailableText } from "./authText";
import { LatchIcon } from "../LatchIcon";
import { QrLoginPanel } from "./QrLoginPanel";
import { TextField } from "../../ui/TextField";
import { RecoveryImportPanel } from "./RecoveryImportPanel";
import "./auth.css";

// Shown only once a sign-in on a new device waits for approval, after the flows' script has
// come: its QR renderer and code rules stay out of the start-up script.
const DeviceComparisonBox = lazy(() => import("./DeviceComparisonBox").then((module) => ({ default: module.DeviceComparisonBox })));

export interface AuthScreenProps {
  busy: boolean;
  error: string | null;
  notice: string | null;
  serverOnline: boolean;
  /** Shown while offline: "Connecting to <host>". */
  serviceHost: string;
  twoFactorRequired: boolean;
  signupEligibility: SignupEligibility | null;
  pendingCredentialHash: string | null;
  localDeviceResetEmail: string | null;
  biometricProfiles: readonly BiometricProfileSummary[];
  onAuthenticate(mode: AuthMode, form: AuthForm): void;
  onQrLogin(qrText: string, passphrase: string): void;
  onCancelQrLogin(): void;
  onBiometricUnlock(email: string): void;
  onRecover(form: AuthForm, bundleText: string, bundlePassword: string): void;
  onStartAssistedRecovery(form: AuthForm): void;
  onForgetLocalDevice(email: string): void;
  onForgotPassword(): void;
}

const TEXT = {
  login: {
    eyebrow: "Welcome back",
    heading: "Open Moxary",
    intro: "Your password also unlocks the encrypted device keys stored on this PC.",
    submit: "Open Moxary",
    switch: "New here? Create an account",
  },
  register: {
    eyebrow: "Your first device",
    heading: "Create an account",
    intro: "This build creates a password-protected key vault locally on this PC.",
    submit: "Create account",
    switch: "Already have an account? Sign in",
  },
} as const;

export function AuthScreen(props: Readonly<AuthScreenProps>) {
  const { busy, error, notice, serverOnline, twoFactorRequired, signupEligibility } = props;
  const [mode, setMode] = useState<AuthMode>("login");
  const [form, setForm] = useState<AuthForm>({ email: "", password: "", username: "", totpCode: "" });
  const [qrOpen, setQrOpen] = useState(false);
  const [recoveryOpen, setRecoveryOpen] = useState(false);
  const text = TEXT[mode];
  const login = mode === "login";
  const registrationRefused = !login && signupEligibility?.allowed === false;
  const resetEmail = props.localDeviceResetEmail;
  const showForget = resetEmail !== null && resetEmail === form.email.trim().toLowerCase();
  const field = (name: keyof AuthForm) => (value: string) => setForm((current) => ({ ...current, [name]: value }));

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy || !serverOnline || registrationRefused) return;
    props.onAuthenticate(mode, form);
  };

  const forget = () => {
    if (resetEmail === null) return;
    if (window.confirm(`Forget the local encrypted keys for ${resetEmail}? This cannot be undone.`)) {
      props.onForgetLocalDevice(resetEmail);
    }
  };

  return (
    <div className="auth-page">
      <section className="auth-brand-panel" aria-label="Moxary">
        <div className="auth-brand-lockup">
          <img className="auth-mark" src="/moxary-mark.svg" alt="" />
          <div>
            <p className="eyebrow">Private community chat</p>
            <p className="auth-brand-title">Moxary</p>
          </div>
        </div>
        <div className="auth-thesis">
          <p className="auth-kicker">The familiar room. The closed door.</p>
          <h2>Bring the whole Den.</h2>
          <p>
            Dens keep rooms, roles, invitations, and conversation together—without asking anyone to choose a
            homeserver.
          </p>
        </div>
        <ul className="auth-promises" aria-label="Product properties">
          <li>
            <LatchIcon />
            Messages encrypt on your device
          </li>
          <li>
            <BadgeCheck className="auth-promise-icon" size={16} aria-hidden="true" />
            One official client and service
          </li>
        </ul>
      </section>

      <section className="auth-form-panel">
        <p className="server-state">
          {serverOnline ? (
            <>
              <span className="state-dot state-dot--online" aria-hidden="true">●</span> Moxary service ready
            </>
          ) : (
            <>
              <span className="state-dot state-dot--offline" aria-hidden="true">●</span> Connecting to {props.serviceHost}
            </>
          )}
        </p>

        <form className="auth-form" onSubmit={submit}>
          <p className="eyebrow">{text.eyebrow}</p>
          <h1>{text.heading}</h1>
          <p className="form-intro">{text.intro}</p>

          {!login && (
            <TextField
              label="Username"
              name="username"
              nameField
              value={form.username}
              onChange={field("username")}
              required
              minLength={3}
              maxLength={32}
              placeholder="harbor"
              autoComplete="username"
              help="Your discriminator is assigned automatically."
            />
          )}
          <TextField
            label="Email"
            name="email"
            type="email"
            value={form.email}
            onChange={field("email")}
            required
            placeholder="you@example.org"
            autoComplete="email"
          />
          <TextField
            label="Password"
            name="password"
            type="password"
            value={form.password}
            onChange={field("password")}
            required
            minLength={12}
            placeholder="At least 12 characters"
            autoComplete={login ? "current-password" : "new-password"}
          />
          {login && twoFactorRequired && (
            <TextField
              label="Authenticator code"
              name="totpCode"
              value={form.totpCode}
              onChange={(text) => field("totpCode")(authenticatorDigits(text))}
              required
              minLength={6}
              maxLength={6}
              inputMode="numeric"
              placeholder="000000"
              autoComplete="one-time-code"
              autoFocus
              help="Enter the six-digit code from your authenticator app."
            />
          )}

          {error && (
            <p className="form-error" role="alert">
              {error}
            </p>
          )}
          {showForget && (
            <div className="auth-local-reset">
              <p>
                If this account was reset or deleted, you can remove its old encrypted keys from only this device. Those
                local keys cannot be recovered afterward.
              </p>
              <button type="button" className="secondary-button" disabled={busy} onClick={forget}>
                Forget local device keys
              </button>
            </div>
          )}
          {notice && (
            <p className="form-notice" role="status">
              {notice}
            </p>
          )}
          {props.pendingCredentialHash !== null && (
            <Suspense fallback={null}>
              <DeviceComparisonBox
                credentialHash={props.pendingCredentialHash}
                canStartRecovery={!busy && form.email.length >= 3 && form.password.length >= 12}
                onLostEveryDevice={() => props.onStartAssistedRecovery(form)}
              />
            </Suspense>
          )}
          {registrationRefused && signupEligibility && (
            <p className="form-error" role="alert">
              {registrationUnavailableText(signupEligibility)}
            </p>
          )}

          <button
            type="submit"
            className="primary-button auth-submit"
            disabled={busy || !serverOnline || registrationRefused}
          >
            {busy ? (
              "Opening…"
            ) : (
              <>
                {text.submit}
                <ArrowRight size={17} aria-hidden="true" />
              </>
            )}
          </button>

          {login &&
            props.biometricProfiles.map((profile) => (
              <button
                key={profile.email}
                type="button"
                className="secondary-button auth-biometric-button"
                disabled={busy || !serverOnline}
                onClick={() => props.onBiometricUnlock(profile.email)}
              >
                Unlock {profile.email} with biometrics
              </button>
            ))}
          {login && (
            <button
              type="button"
              className="secondary-button auth-biometric-button"
              disabled={busy || !serverOnline}
              aria-expanded={qrOpen}
              onClick={() => setQrOpen((open) => !open)}
            >
              {qrOpen ? "Hide QR sign-in" : "Sign in with a QR code"}
            </button>
          )}
          {login && qrOpen && <QrLoginPanel busy={busy} onSubmit={props.onQrLogin} onCancel={props.onCancelQrLogin} />}

          <div className="auth-links">
            <button type="button" className="text-button" onClick={() => setMode(login ? "register" : "login")}>
              {text.switch}
            </button>
            {login && (
              <button type="button" className="text-button" onClick={props.onForgotPassword}>
                Forgot your password?
              </button>
            )}
            {login && (
              <button
                type="button"
                className="text-button"
                aria-expanded={recoveryOpen}
                onClick={() => setRecoveryOpen((open) => !open)}
              >
                {recoveryOpen ? "Hide recovery bundle" : "Use a recovery bundle"}
              </button>
            )}
          </div>
          {login && recoveryOpen && (
            <RecoveryImportPanel
              busy={busy}
              formReady={form.email.length >= 3 && form.password.length >= 12}
              onRecover={(bundleText, bundlePassword) => props.onRecover(form, bundleText, bundlePassword)}
            />
          )}
        </form>
        <p className="auth-footnote">Private alpha · Messages, attachments, and media encrypt on your device</p>
      </section>
    </div>
  );
}
