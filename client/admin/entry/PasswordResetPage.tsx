import { ShieldCheck } from "lucide-react";
import { useEffect, useState, type FormEvent } from "react";
import { TextField } from "../../ui/TextField";
import { EntryFrame, EntryMessages } from "./EntryFrame";
import { ENTRY_PASSWORD_MIN_LENGTH, ENTRY_TOKEN_MIN_LENGTH, passwordResetMode, trimToken } from "./entryRules";

export interface PasswordResetPageProps {
  initialEmail: string;
  initialToken: string;
  development: boolean;
  busy: boolean;
  error: string | null;
  notice: string | null;
  onRequest(email: string): void;
  onComplete(token: string, email: string, newPassword: string): void;
  onBack(): void;
}

export function PasswordResetPage(props: Readonly<PasswordResetPageProps>) {
  const { initialEmail, initialToken, development, busy, error, notice } = props;
  const [email, setEmail] = useState(initialEmail);
  const [token, setToken] = useState(initialToken);
  const [password, setPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  useEffect(() => setToken(initialToken), [initialToken]);
  const reset = passwordResetMode(token) === "reset";
  const mismatch = reset && confirmation !== "" && confirmation !== password;
  const disabled = busy || (reset && (password.length < ENTRY_PASSWORD_MIN_LENGTH || password !== confirmation));

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (disabled) return;
    if (reset) props.onComplete(token, email, password);
    else props.onRequest(email);
  };
  return (
    <EntryFrame
      icon={<ShieldCheck size={25} />}
      eyebrow="Account recovery"
      heading={reset ? "Choose a new password" : "Reset your password"}
      lead={
        reset
          ? "The new password secures future sign-ins. It cannot recover encrypted messages whose keys no longer exist on one of your devices."
          : "Enter your verified email. For privacy, Moxary gives the same response whether or not an account exists."
      }
    >
      <form className="auth-form" onSubmit={submit}>
        <TextField
          label="Email"
          type="email"
          value={email}
          onChange={setEmail}
          autoComplete="email"
          placeholder="you@example.org"
          required
          help={reset ? "Used only to remove this device’s old local vault after reset." : undefined}
        />
        {reset && (
          <>
            <TextField
              label="Reset token"
              value={token}
              onChange={(text) => setToken(trimToken(text))}
              autoComplete="one-time-code"
              required
              minLength={ENTRY_TOKEN_MIN_LENGTH}
            />
            <TextField
              label="New password"
              type="password"
              value={password}
              onChange={setPassword}
              autoComplete="new-password"
              required
              minLength={ENTRY_PASSWORD_MIN_LENGTH}
              placeholder="At least 12 characters"
            />
            <TextField
              label="Confirm new password"
              type="password"
              value={confirmation}
              onChange={setConfirmation}
              autoComplete="new-password"
              required
              minLength={ENTRY_PASSWORD_MIN_LENGTH}
            />
          </>
        )}
        {development && (
          <p className="field-help">
            Development delivery inserted the reset token locally. SMTP delivery never exposes it here.
          </p>
        )}
        {mismatch && <p className="form-error">The passwords do not match.</p>}
        <EntryMessages error={error} notice={notice} />
        <button type="submit" className="primary-button" disabled={disabled}>
          {busy ? "Working…" : reset ? "Reset password and revoke sessions" : "Send reset link"}
        </button>
      </form>
      <div className="verification-actions">
        <button type="button" className="text-button" disabled={busy} onClick={props.onBack}>
          Back to sign in
        </button>
      </div>
    </EntryFrame>
  );
}
