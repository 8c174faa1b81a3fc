import { useState, type FormEvent } from "react";
import { LIMITS, textProblem } from "../rules/fieldRules";
import { FormError } from "../shared/FormError";
import { useRefusal } from "../shared/useRefusal";

export interface RoomKeyRecoveryFormProps {
  busy: boolean;
  error: string | null;
  onSubmit(secret: string): void;
}

/** Opens a room key's server-held backup on this device with the Den Recovery Secret. */
export function RoomKeyRecoveryForm({ busy, error, onSubmit }: Readonly<RoomKeyRecoveryFormProps>) {
  const [secret, setSecret] = useState("");
  const { refusal, check, clear } = useRefusal();
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!check(textProblem(secret, LIMITS.recoverySecret))) return;
    onSubmit(secret);
  };
  return (
    <form className="den-recovery-setup" noValidate onSubmit={submit} onChange={clear}>
      <p>
        Enter the 10-word secret saved by this Den’s creator. It is used only on this device to decrypt the encrypted
        room-key backup.
      </p>
      <label>
        Den Recovery Secret
        <input
          value={secret}
          onChange={(event) => setSecret(event.target.value)}
          autoComplete="off"
          spellCheck={false}
          placeholder="ten words, in order"
          minLength={20}
          required
          autoFocus
        />
      </label>
      <p className="den-recovery-warning">Moxary does not receive the secret. Do not paste it into chat.</p>
      <FormError error={refusal ?? error} />
      <button type="submit" className="primary-button" disabled={busy}>
        {busy ? "Recovering…" : "Recover room key"}
      </button>
    </form>
  );
}
