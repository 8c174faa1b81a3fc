import { useState, type FormEvent } from "react";
import { apiClient } from "../../../engine/apiClient";
import { firstProblem, LIMITS, textProblem } from "../../rules/fieldRules";
import { FormError } from "../../shared/FormError";
import { useRefusal } from "../../shared/useRefusal";
import type { AccountSectionProps } from "../accountFrame";
import { Name } from "../../../ui/Name";
import { NameInput } from "../../../ui/NameInput";

export function NamesForm({ token, account, den, action, onAccountChanged, onDenChanged }: Readonly<AccountSectionProps>) {
  const [username, setUsername] = useState(account.username);
  const [denDisplayName, setDenDisplayName] = useState(den?.displayName ?? "");
  // The form's own refusals stand under its button; the service's go to the dialog's line.
  const { refusal, check, clear } = useRefusal();

  const save = (event: FormEvent) => {
    event.preventDefault();
    if (!check(firstProblem(textProblem(username, LIMITS.username), den ? textProblem(denDisplayName, LIMITS.denDisplayName) : null))) return;
    void action.run(async () => {
      if (username !== account.username) onAccountChanged(await apiClient.updateAccount(token, username));
      if (den && denDisplayName !== den.displayName) {
        await apiClient.updateDisplayName(token, den.id, denDisplayName);
        await onDenChanged();
      }
      return "Names updated.";
    });
  };

  return (
    <form className="security-settings modal-form" noValidate onSubmit={save} onChange={clear}>
      <label>
        Global username
        <NameInput value={username} onChange={(event) => setUsername(event.target.value)} minLength={3} maxLength={32} required />
      </label>
      <span className="field-help">Your discriminator stays #{account.discriminator}. Capitalization is preserved.</span>
      {den && (
        <>
          <label>
            Name in <Name text={den.name} />
            <NameInput value={denDisplayName} onChange={(event) => setDenDisplayName(event.target.value)} minLength={1} maxLength={32} required />
          </label>
          <span className="field-help">Only this Den sees this name. Case-insensitive duplicates are refused.</span>
        </>
      )}
      <button type="submit" className="secondary-button" disabled={action.busy}>
        Save names
      </button>
      <FormError error={refusal} />
    </form>
  );
}
