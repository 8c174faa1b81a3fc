import { useState, type FormEvent } from "react";
import { firstProblem, LIMITS, textProblem } from "../rules/fieldRules";
import { FormError } from "../shared/FormError";
import { useRefusal } from "../shared/useRefusal";
import { OwnNameField } from "./OwnNameField";
import { NameInput } from "../../ui/NameInput";

export interface DenEntryFormProps {
  busy: boolean;
  error: string | null;
  /** The account's username, the first suggestion for the name in the Den. */
  defaultDisplayName: string;
  onSubmit(first: string, displayName: string): void;
}

/** Names a new Den and the creator's own name in it; the host signs and creates it. */
export function CreateDenForm({ busy, error, defaultDisplayName, onSubmit }: Readonly<DenEntryFormProps>) {
  const [name, setName] = useState("");
  const [displayName, setDisplayName] = useState(defaultDisplayName);
  const { refusal, check, clear } = useRefusal();
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!check(firstProblem(textProblem(name, LIMITS.denName), textProblem(displayName, LIMITS.ownName)))) return;
    onSubmit(name, displayName);
  };
  return (
    <form className="modal-form" noValidate onSubmit={submit} onChange={clear}>
      <label>
        Den name
        <NameInput
          value={name}
          onChange={(event) => setName(event.target.value)}
          placeholder="Copper Hollow"
          minLength={2}
          maxLength={48}
          required
          autoFocus
        />
      </label>
      <OwnNameField value={displayName} onChange={setDisplayName} />
      <span className="field-help">Capitalization is preserved. Case-insensitive duplicates are refused.</span>
      <FormError error={refusal ?? error} />
      <button type="submit" className="primary-button" disabled={busy}>
        {busy ? "Building…" : "Create Den"}
      </button>
    </form>
  );
}
