import { Copy } from "lucide-react";
import { useState, type FormEvent } from "react";
import { errorMessage } from "../../session/errorMessage";
import {
  CONFIRMATION_MISMATCH,
  confirmationMatches,
  RECOVERY_SECRET_FILE_TEXTS,
  recoverySecretFileName,
  recoverySecretFileText,
} from "../rules/denRecoverySecret";
import { LIMITS, textProblem } from "../rules/fieldRules";
import { FormError } from "../shared/FormError";
import { useRefusal } from "../shared/useRefusal";
import { copyText, saveFailureText, saveTextFile } from "../../session/savingFiles";

export interface DenRecoverySetupProps {
  denName: string;
  /** Ten words joined by single spaces. */
  secret: string;
  busy: boolean;
  error: string | null;
  onVerified(): void;
  onNotice(text: string): void;
  /**
   * Leaves the setup unfinished. Offered only after enabling recovery has failed, so a
   * service that keeps refusing cannot trap the user behind this dialog.
   */
  onPostpone?(): void;
}

/** Shows the Den Recovery Secret once and proves it was saved before recovery is enabled. */
export function DenRecoverySetup({ denName, secret, busy, error, onVerified, onNotice, onPostpone }: Readonly<DenRecoverySetupProps>) {
  const [words, setWords] = useState("");
  const [attempted, setAttempted] = useState(false);
  const { refusal, check, clear } = useRefusal();

  const copy = async () => {
    try {
      await copyText(secret);
      onNotice("Den Recovery Secret copied.");
    } catch (failure) {
      onNotice(errorMessage(failure));
    }
  };
  const download = async () => {
    // Said only once the file is written: a cancelled dialog saved nothing.
    try {
      const result = await saveTextFile(recoverySecretFileName(denName), recoverySecretFileText(denName, secret, new Date()), "Save Den Recovery Secret");
      onNotice(result.saved ? RECOVERY_SECRET_FILE_TEXTS.saved : RECOVERY_SECRET_FILE_TEXTS.notSaved);
    } catch (failure) {
      onNotice(saveFailureText(failure));
    }
  };
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!check(textProblem(words, LIMITS.recoveryWords))) return;
    if (!confirmationMatches(secret, words)) {
      onNotice(CONFIRMATION_MISMATCH);
      return;
    }
    setAttempted(true);
    onVerified();
  };
  const failed = attempted && !busy && Boolean(error);

  return (
    <form className="den-recovery-setup" noValidate onSubmit={submit} onChange={clear}>
      <p>
        Moxary shows this 10-word secret once. Save it before you continue; it is the only way to decrypt the server-held
        recovery backup when no other trusted device is online.
      </p>
      <code className="den-recovery-secret">{secret}</code>
      <div className="den-recovery-actions">
        <button type="button" className="secondary-button" onClick={() => void copy()}>
          <Copy size={16} aria-hidden="true" /> Copy secret
        </button>
        <button type="button" className="secondary-button" onClick={() => void download()}>
          Download .txt
        </button>
      </div>
      <label>
        To confirm your backup, enter words 3, 7, and 10 in order.
        <input
          value={words}
          onChange={(event) => setWords(event.target.value)}
          autoComplete="off"
          spellCheck={false}
          placeholder="word word word"
          required
        />
      </label>
      <p className="den-recovery-warning">
        Never post this secret in a room or direct message. Anyone with it and Den access can restore the encrypted
        room-key backup.
      </p>
      <FormError error={refusal ?? error} />
      <button type="submit" className="primary-button" disabled={busy}>
        {busy ? "Enabling…" : "I saved it — enable recovery"}
      </button>
      {failed && onPostpone && (
        <div className="den-recovery-postpone">
          <p className="field-help field-help--warning">
            Recovery could not be enabled. If you close this setup now, this Den has no encrypted room-key backup yet;
            you will be asked to finish it later.
          </p>
          <button type="button" className="text-button" onClick={onPostpone}>
            Close without recovery for now
          </button>
        </div>
      )}
    </form>
  );
}
