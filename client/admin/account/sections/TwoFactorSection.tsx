import { QRCodeSVG } from "qrcode.react";
import { useState } from "react";
import { apiClient } from "../../../engine/apiClient";
import type { TwoFactorSetup, TwoFactorStatus } from "../../../engine/apiTypes";
import type { AccountSectionProps } from "../accountFrame";
import { PASSWORD_MIN, QR_STYLES } from "../accountRules";
import { CodeInput } from "./CodeInput";
import { SettingsHeading } from "./SettingsHeading";

export function TwoFactorSection({
  token,
  action,
  security,
  setSecurity,
}: Readonly<AccountSectionProps & { security: TwoFactorStatus | null; setSecurity(status: TwoFactorStatus): void }>) {
  const [setup, setSetup] = useState<TwoFactorSetup | null>(null);
  const [code, setCode] = useState("");
  const [password, setPassword] = useState("");
  const enabled = security?.twoFactorEnabled === true;
  const codeReady = code.length === 6;

  return (
    <section className="security-settings">
      <SettingsHeading
        eyebrow="Authenticator app"
        title="Two-factor authentication"
        lead={enabled ? "Enabled for new sign-ins." : "Add a six-digit code after your password."}
      />
      {enabled ? (
        <div className="two-factor-disable">
          <input
            type="password"
            aria-label="Current password"
            autoComplete="current-password"
            placeholder="Current password"
            value={password}
            onChange={(event) => setPassword(event.target.value)}
          />
          <CodeInput value={code} onChange={setCode} />
          <button
            type="button"
            className="danger-button"
            disabled={action.busy || password.length < PASSWORD_MIN || !codeReady}
            onClick={() =>
              void action.run(async () => {
                setSecurity(await apiClient.disableTwoFactor(token, password, code));
                setPassword("");
                setCode("");
                return "Two-factor authentication disabled.";
              })
            }
          >
            Disable two-factor
          </button>
        </div>
      ) : setup ? (
        <div className="two-factor-setup">
          <QRCodeSVG value={setup.otpauthUrl} {...QR_STYLES.twoFactor} title="Authenticator set-up code" />
          <p>Scan this code, then enter the current six-digit code.</p>
          <code className="two-factor-secret">{setup.secret}</code>
          <CodeInput value={code} onChange={setCode} />
          <button
            type="button"
            className="primary-button"
            disabled={action.busy || !codeReady}
            onClick={() =>
              void action.run(async () => {
                setSecurity(await apiClient.enableTwoFactor(token, code));
                setSetup(null);
                setCode("");
                return "Two-factor authentication enabled.";
              })
            }
          >
            Enable two-factor
          </button>
        </div>
      ) : (
        <button
          type="button"
          className="primary-button"
          disabled={action.busy || security === null}
          onClick={() =>
            void action.run(async () => {
              setSetup(await apiClient.beginTwoFactorSetup(token));
              setCode("");
              return null;
            })
          }
        >
          Set up authenticator
        </button>
      )}
    </section>
  );
}
