import { ShieldCheck } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import type { RecoveryChallenge } from "../../engine/apiTypes";
import { formatDateTime } from "../../ui/formatting";
import { TextField } from "../../ui/TextField";
import { EntryFrame } from "./EntryFrame";
import { ENTRY_EMAIL_MIN_LENGTH, ENTRY_PASSWORD_MIN_LENGTH } from "./entryRules";

export interface AssistedRecoveryPageProps {
  token: string;
  challenge: RecoveryChallenge | null;
  busy: boolean;
  error: string | null;
  onRefresh(token: string): void;
  onComplete(token: string, email: string, password: string): void;
  onBack(): void;
}

export function AssistedRecoveryPage(props: Readonly<AssistedRecoveryPageProps>) {
  const { token, challenge, busy, error, onRefresh } = props;
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const checkedToken = useRef<string | null>(null);
  useEffect(() => {
    // One status check per distinct token, however often the page is drawn.
    if (checkedToken.current === token) return;
    checkedToken.current = token;
    onRefresh(token);
  }, [token, onRefresh]);

  const ready = challenge?.state === "ready";
  const lead = ready
    ? "This creates a new account identity for this device and revokes every old device and session."
    : challenge
      ? `This request becomes available ${formatDateTime(challenge.readyAt)}.`
      : "Checking the emailed recovery link…";
  const canComplete = !busy && email.length >= ENTRY_EMAIL_MIN_LENGTH && password.length >= ENTRY_PASSWORD_MIN_LENGTH;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (canComplete) props.onComplete(token, email, password);
  };
  return (
    <EntryFrame
      icon={<ShieldCheck size={25} />}
      eyebrow="Assisted account recovery"
      heading={ready ? "Recover this account" : "Recovery cooling off"}
      lead={lead}
    >
      <p className="form-error">Encrypted messages whose keys existed only on a lost device cannot be recovered.</p>
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      {ready ? (
        <form className="auth-form" onSubmit={submit}>
          <TextField
            label="Email"
            type="email"
            value={email}
            onChange={setEmail}
            autoComplete="email"
            required
            help="Use the same account and device that started recovery."
          />
          <TextField
            label="Password"
            type="password"
            value={password}
            onChange={setPassword}
            autoComplete="current-password"
            required
            minLength={ENTRY_PASSWORD_MIN_LENGTH}
            help="Unlocks the pending device keys stored locally on this device."
          />
          <button type="submit" className="primary-button" disabled={!canComplete}>
            {busy ? "Recovering…" : "Rotate identity and recover account"}
          </button>
        </form>
      ) : (
        <button type="button" className="primary-button" disabled={busy} onClick={() => onRefresh(token)}>
          {busy ? "Checking…" : "Check recovery status"}
        </button>
      )}
      <div className="verification-actions">
        <button type="button" className="text-button" disabled={busy} onClick={props.onBack}>
          Back to sign in
        </button>
      </div>
    </EntryFrame>
  );
}
