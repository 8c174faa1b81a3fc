import { useContext, useEffect, useRef, useState, type FormEvent } from "react";
import { LazyPiecesContext } from "../lazyPieces";
import { PASSWORD_MIN_LENGTH } from "./authText";
import { TextField } from "../../ui/TextField";
import { cameraAvailable, QR_PANEL_TEXTS, startQrScan } from "./qrScanner";

export interface QrLoginPanelProps {
  busy: boolean;
  onSubmit(qrText: string, passphrase: string): void;
  /** Stops a pairing that is waiting for the trusted device. */
  onCancel(): void;
}

/** Scans (or takes a pasted) QR sign-in link and the new device passphrase. */
export function QrLoginPanel({ busy, onSubmit, onCancel }: Readonly<QrLoginPanelProps>) {
  const { loadQrDecoder } = useContext(LazyPiecesContext);
  const video = useRef<HTMLVideoElement>(null);
  const [qrText, setQrText] = useState("");
  const [passphrase, setPassphrase] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [status, setStatus] = useState<string>(QR_PANEL_TEXTS.starting);
  const [submitted, setSubmitted] = useState(false);

  useEffect(() => {
    if (!cameraAvailable() || !video.current) {
      setStatus(QR_PANEL_TEXTS.noCamera);
      return;
    }
    const scan = startQrScan(video.current, loadQrDecoder, setStatus, setQrText);
    return () => scan.stop();
  }, [loadQrDecoder]);

  useEffect(() => {
    if (!busy) setSubmitted(false);
  }, [busy]);

  const mismatch = confirmation !== "" && confirmation !== passphrase;
  const ready = !busy && qrText.trim() !== "" && passphrase.length >= PASSWORD_MIN_LENGTH && passphrase === confirmation;
  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (!ready) return;
    setSubmitted(true);
    onSubmit(qrText, passphrase);
  };

  return (
    <div className="qr-login-panel">
      <video ref={video} className="qr-login-camera" playsInline muted aria-label="QR scanner camera" />
      <p className="field-help" role="status">
        {status}
      </p>
      <label>
        QR contents
        <textarea rows={3} value={qrText} onChange={(event) => setQrText(event.target.value)} placeholder="moxary://qr-login?…" />
      </label>
      <TextField
        label="New device passphrase"
        type="password"
        value={passphrase}
        onChange={setPassphrase}
        minLength={PASSWORD_MIN_LENGTH}
        autoComplete="new-password"
        help="This only encrypts keys on this device. It does not change your Moxary account password."
      />
      <TextField
        label="Confirm device passphrase"
        type="password"
        value={confirmation}
        onChange={setConfirmation}
        minLength={PASSWORD_MIN_LENGTH}
        autoComplete="new-password"
      />
      {mismatch && <p className="field-help form-error">The device passphrases do not match.</p>}
      <div className="qr-login-actions">
        <button type="button" className="secondary-button" disabled={!ready} onClick={() => submit()}>
          Pair this device
        </button>
        {busy && submitted && (
          <button type="button" className="text-button" onClick={onCancel}>
            Cancel QR sign-in
          </button>
        )}
      </div>
    </div>
  );
}
