import { QRCodeSVG } from "qrcode.react";
import { deviceComparisonCode, deviceComparisonPayload } from "../../session/onboarding";

export interface DeviceComparisonBoxProps {
  credentialHash: string;
  /** "I lost every trusted device" needs the e-mail and password typed, and no flow running. */
  canStartRecovery: boolean;
  onLostEveryDevice(): void;
}

/** What a device waiting for approval shows, to be compared on a trusted device. */
export function DeviceComparisonBox({ credentialHash, canStartRecovery, onLostEveryDevice }: Readonly<DeviceComparisonBoxProps>) {
  let code: string;
  try {
    code = deviceComparisonCode(credentialHash);
  } catch {
    code = credentialHash;
  }
  return (
    <section className="form-notice device-comparison" aria-label="Pending device comparison code">
      <QRCodeSVG
        value={deviceComparisonPayload(credentialHash)}
        size={144}
        bgColor="#fbf6ee"
        fgColor="#1a1410"
        level="M"
        marginSize={2}
        title="Device comparison QR code"
      />
      <p>
        <strong className="device-comparison-code">{code}</strong>
      </p>
      <p>Compare this QR code or short code on an already trusted device. The trusted device must explicitly confirm the match.</p>
      <button type="button" className="secondary-button" disabled={!canStartRecovery} onClick={onLostEveryDevice}>
        I lost every trusted device
      </button>
      <p className="field-help">
        Moxary will verify this sign-in, email a recovery link, and apply the configured cooling-off period before rotating
        the account identity.
      </p>
    </section>
  );
}
