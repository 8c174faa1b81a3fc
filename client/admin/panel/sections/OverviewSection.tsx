import { Upload } from "lucide-react";
import { useState, type ChangeEvent, type FormEvent } from "react";
import { apiClient } from "../../../engine/apiClient";
import { DEN_LOGO_ACCEPT, DEN_LOGO_REFUSED, denLogoAcceptable, readAsDataUrl } from "../../rules/denLogo";
import { LIMITS, textProblem } from "../../rules/fieldRules";
import { DenLogo } from "../../shared/DenLogo";
import type { SectionProps } from "../panelFrame";
import { NameInput } from "../../../ui/NameInput";

export function OverviewSection({ panel, busy, isAdmin, act, fail, setError }: Readonly<SectionProps>) {
  const [nameDraft, setNameDraft] = useState(panel.den.name);
  const [descriptionDraft, setDescriptionDraft] = useState(panel.den.description);
  const [logoDraft, setLogoDraft] = useState(panel.den.iconDataUrl ?? "");

  const chooseLogo = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    if (!file) return;
    if (!denLogoAcceptable(file)) {
      setError(DEN_LOGO_REFUSED);
      return;
    }
    try {
      setLogoDraft(await readAsDataUrl(file));
      setError(null);
    } catch (failure) {
      fail(failure);
    }
  };

  const save = (event: FormEvent) => {
    event.preventDefault();
    const problem = textProblem(nameDraft, LIMITS.denNameEdit);
    if (problem) {
      setError(problem);
      return;
    }
    void act(async () => {
      await apiClient.updateDen(panel.token, panel.den.id, {
        name: nameDraft,
        description: descriptionDraft,
        iconDataUrl: logoDraft,
      });
      return "Den details saved.";
    });
  };

  return (
    <form className="admin-form" noValidate onSubmit={save}>
      <h3>Identity</h3>
      <label>
        Den name
        <NameInput value={nameDraft} onChange={(event) => setNameDraft(event.target.value)} disabled={!isAdmin} />
      </label>
      <label>
        Description
        <textarea
          value={descriptionDraft}
          onChange={(event) => setDescriptionDraft(event.target.value)}
          maxLength={512}
          disabled={!isAdmin}
        />
      </label>
      <div className="logo-control">
        <div className="logo-preview">
          <DenLogo dataUrl={logoDraft} name={nameDraft} alt="Den logo preview" />
        </div>
        <label className={`secondary-button file-button${isAdmin ? "" : " is-disabled"}`}>
          <Upload size={16} aria-hidden="true" /> Choose logo
          <input
            type="file"
            className="visually-hidden"
            accept={DEN_LOGO_ACCEPT}
            disabled={!isAdmin}
            onChange={(event) => void chooseLogo(event)}
          />
        </label>
        {logoDraft && (
          <button type="button" className="text-button" disabled={!isAdmin} onClick={() => setLogoDraft("")}>
            Remove
          </button>
        )}
      </div>
      <p className="admin-help">PNG, JPEG, or WebP, up to 256 KiB. This image appears on the Den rail.</p>
      <button type="submit" className="primary-button" disabled={!isAdmin || busy}>
        Save changes
      </button>
    </form>
  );
}
