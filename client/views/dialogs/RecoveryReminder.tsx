import { ShieldCheck } from "lucide-react";

export function RecoveryReminder({ onReview, onLater }: Readonly<{ onReview: () => void; onLater: () => void }>) {
  return (
    <div className="recovery-reminder-card">
      <ShieldCheck size={28} aria-hidden="true" />
      <h3 className="display-heading">Could you recover without this device?</h3>
      <p>
        An encrypted recovery bundle can restore your account authority if every enrolled device is lost. Saving and periodically verifying one
        is recommended, but it is not required to keep using Moxary.
      </p>
      <div className="recovery-reminder-actions">
        <button type="button" className="primary-button" onClick={onReview}>
          Review recovery bundle
        </button>
        <button type="button" className="secondary-button" onClick={onLater}>
          Remind me later
        </button>
      </div>
    </div>
  );
}
