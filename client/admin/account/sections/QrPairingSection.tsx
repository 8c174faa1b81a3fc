import { QRCodeSVG } from "qrcode.react";
import { useState } from "react";
import { apiClient } from "../../../engine/apiClient";
import type { QrLogin } from "../../../engine/apiTypes";
import { buildQrLoginLink } from "../../../session/onboarding";
import { localTime, type AccountSectionProps } from "../accountFrame";
import { QR_STYLES } from "../accountRules";
import { SettingsHeading } from "./SettingsHeading";

export function QrPairingSection({ token, action }: Readonly<AccountSectionProps>) {
  const [qrLogin, setQrLogin] = useState<QrLogin | null>(null);
  // Checked at each drawing; the onboarding poll redraws the dialog every few seconds.
  const live = qrLogin !== null && Date.parse(qrLogin.expiresAt) > Date.now();
  const link = qrLogin ? buildQrLoginLink(qrLogin.token) : "";

  return (
    <section className="security-settings qr-device-login-settings">
      <SettingsHeading
        eyebrow="QR device sign-in"
        title="Pair a new device"
        lead="Generate a five-minute, single-use code, scan it on the new device, then compare and approve the new device below. The QR never contains your password or reusable device keys."
      />
      <button
        type="button"
        className="secondary-button"
        disabled={action.busy}
        onClick={() =>
          void action.run(async () => {
            setQrLogin(await apiClient.createQrLogin(token));
            return "A five-minute, single-use QR sign-in code was created.";
          })
        }
      >
        {qrLogin ? "Replace QR code" : "Generate QR code"}
      </button>
      {live && qrLogin && (
        <div className="qr-device-login-code">
          <QRCodeSVG value={link} {...QR_STYLES.pairing} title="QR sign-in code" />
          <p>Expires {localTime(qrLogin.expiresAt)}. Keep this screen private until the new device claims it.</p>
          <details>
            <summary>Can’t scan?</summary>
            <code>{link}</code>
          </details>
        </div>
      )}
    </section>
  );
}
