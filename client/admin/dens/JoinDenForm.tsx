import { useState, type FormEvent } from "react";
import { INVITE_CODE_MAX_LENGTH, inviteCodeFromLink, normaliseInviteCode } from "../rules/denEntry";
import { firstProblem, LIMITS, textProblem } from "../rules/fieldRules";
import { FormError } from "../shared/FormError";
import { useRefusal } from "../shared/useRefusal";
import { OwnNameField } from "./OwnNameField";
import type { DenEntryFormProps } from "./CreateDenForm";

/** Joins with an invite code; the host joins or asks for signed admission. */
export function JoinDenForm({ busy, error, defaultDisplayName, onSubmit }: Readonly<DenEntryFormProps>) {
  const [code, setCode] = useState("");
  const [displayName, setDisplayName] = useState(defaultDisplayName);
  const { refusal, check, clear } = useRefusal();
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!check(firstProblem(textProblem(code, LIMITS.inviteCode), textProblem(displayName, LIMITS.ownName)))) return;
    onSubmit(code, displayName);
  };
  return (
    <form className="modal-form" noValidate onSubmit={submit} onChange={clear}>
      <label>
        Invite code
        <input
          className="mono-input"
          value={code}
          onChange={(event) => setCode(normaliseInviteCode(event.target.value))}
          onPaste={(event) => {
            const fromLink = inviteCodeFromLink(event.clipboardData.getData("text"));
            if (fromLink === null) return;
            event.preventDefault();
            setCode(fromLink);
          }}
          placeholder="ABCD-EFGH"
          maxLength={INVITE_CODE_MAX_LENGTH}
          autoComplete="off"
          spellCheck={false}
          required
          autoFocus
        />
      </label>
      <OwnNameField value={displayName} onChange={setDisplayName} />
      <FormError error={refusal ?? error} />
      <button type="submit" className="primary-button" disabled={busy}>
        {busy ? "Opening…" : "Join Den"}
      </button>
    </form>
  );
}
