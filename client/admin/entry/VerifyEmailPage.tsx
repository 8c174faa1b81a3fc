import { MailCheck } from "lucide-react";
import { useEffect, useState, type FormEvent } from "react";
import { TextField } from "../../ui/TextField";
import { EntryFrame, EntryMessages } from "./EntryFrame";
import { ENTRY_TOKEN_MIN_LENGTH, trimToken } from "./entryRules";

export interface VerifyEmailPageProps {
  email: string | null;
  initialToken: string;
  development: boolean;
  deliveryFailed: boolean;
  busy: boolean;
  error: string | null;
  notice: string | null;
  onVerify(token: string): void;
  onResend?: () => void;
  onBack(): void;
}

export function VerifyEmailPage(props: Readonly<VerifyEmailPageProps>) {
  const { email, initialToken, development, deliveryFailed, busy, error, notice } = props;
  // A token from the address is trimmed as a typed one is: links often carry blanks.
  const [token, setToken] = useState(() => trimToken(initialToken));
  useEffect(() => setToken(trimToken(initialToken)), [initialToken]);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!busy && token.length >= ENTRY_TOKEN_MIN_LENGTH) props.onVerify(token);
  };
  const lead = email ? (
    <>
      We sent a private verification link to <strong>{email}</strong>.
    </>
  ) : (
    "Confirm this verification link to finish opening your Moxary account."
  );
  return (
    <EntryFrame icon={<MailCheck size={25} />} eyebrow="One last step" heading="Verify your email" lead={lead}>
      <form className="auth-form" onSubmit={submit}>
        <TextField
          label="Verification token"
          value={token}
          onChange={(text) => setToken(trimToken(text))}
          autoComplete="one-time-code"
          placeholder="Paste the token from your email"
          required
          minLength={ENTRY_TOKEN_MIN_LENGTH}
        />
        {development && (
          <p className="field-help">Development delivery inserted the token locally. SMTP delivery never exposes it here.</p>
        )}
        {deliveryFailed && (
          <p className="form-error">
            The mail provider did not accept the first message. Use “Send a new link” to retry without creating another
            account.
          </p>
        )}
        <EntryMessages error={error} notice={notice} />
        <button type="submit" className="primary-button" disabled={busy || token.length < ENTRY_TOKEN_MIN_LENGTH}>
          {busy ? "Verifying…" : "Verify and enter Moxary"}
        </button>
      </form>
      <div className="verification-actions">
        {props.onResend && (
          <button type="button" className="text-button" disabled={busy} onClick={props.onResend}>
            Send a new link
          </button>
        )}
        <button type="button" className="text-button" disabled={busy} onClick={props.onBack}>
          Back to sign in
        </button>
      </div>
    </EntryFrame>
  );
}
