import { useState, type FormEvent } from "react";
import { apiClient } from "../../../engine/apiClient";
import type { AccountDeletion } from "../../../engine/apiTypes";
import { localDateTime, type AccountSectionProps } from "../accountFrame";
import { mayScheduleDeletion } from "../accountRules";
import { CodeInput } from "./CodeInput";

type Props = AccountSectionProps & {
  deletion: AccountDeletion | null;
  setDeletion(deletion: AccountDeletion): void;
  twoFactorEnabled: boolean;
};

export function DeletionSection({ token, action, deletion, setDeletion, twoFactorEnabled }: Readonly<Props>) {
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [acknowledged, setAcknowledged] = useState(false);
  const scheduled = deletion?.state === "scheduled";

  const schedule = (event: FormEvent) => {
    event.preventDefault();
    void action.run(async () => {
      setDeletion(await apiClient.scheduleAccountDeletion(token, password, code));
      setPassword("");
      setCode("");
      setAcknowledged(false);
      return "Account deletion scheduled. You can cancel it for seven days.";
    });
  };

  return (
    <section className="security-settings account-deletion-settings">
      <p className="eyebrow">Danger zone</p>
      <h3>Delete account</h3>
      <p className="settings-lead">
        {scheduled && deletion?.scheduledFor
          ? `Your account is scheduled for deletion on ${localDateTime(deletion.scheduledFor)}. Until then, you can cancel without losing access.`
          : "Deletion has a seven-day grace period. At the deadline, sessions and credentials are revoked, your profile is anonymized, and shared encrypted history remains attributed to an immutable deleted-member ID. Transfer or delete every Den you own first."}
      </p>
      {scheduled ? (
        <button
          type="button"
          className="secondary-button"
          disabled={action.busy}
          onClick={() =>
            void action.run(async () => {
              setDeletion(await apiClient.cancelAccountDeletion(token));
              return "Account deletion cancelled.";
            })
          }
        >
          Cancel account deletion
        </button>
      ) : (
        <form className="account-deletion-form" onSubmit={schedule}>
          <input
            type="password"
            aria-label="Current password for deletion"
            autoComplete="current-password"
            placeholder="Current password"
            value={password}
            onChange={(event) => setPassword(event.target.value)}
          />
          {twoFactorEnabled && <CodeInput value={code} onChange={setCode} placeholder="Authenticator code" label="Authenticator code for deletion" />}
          <label className="deletion-confirmation checkbox-row">
            <input type="checkbox" checked={acknowledged} onChange={(event) => setAcknowledged(event.target.checked)} />I
            understand deletion becomes final after seven days and shared encrypted history is retained in anonymized form.
          </label>
          <button
            type="submit"
            className="danger-button"
            disabled={!mayScheduleDeletion({ loaded: deletion !== null, busy: action.busy, password, twoFactorEnabled, code, acknowledged })}
          >
            Schedule account deletion
          </button>
        </form>
      )}
    </section>
  );
}
