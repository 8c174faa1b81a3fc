import { Download, Upload } from "lucide-react";
import { useState, type ChangeEvent } from "react";
import { apiClient } from "../../../engine/apiClient";
import {
  DEN_TEMPLATE_MAX_BYTES,
  denTemplateFileName,
  exportDenTemplate,
  parseDenTemplate,
  type DenTemplate,
} from "../../rules/denTemplate";
import { importDenTemplate, importedText } from "../../rules/templateImport";
import { downloadJson } from "../../rules/files";
import { localDate, plural, type SectionProps } from "../panelFrame";
import { SectionHeading } from "./SectionHeading";
import { Handle, Name } from "../../../ui/Name";

export function TemplateSection({ panel, busy, isAdmin, act, fail, setError }: Readonly<SectionProps>) {
  const { token, den, rooms } = panel;
  const [preview, setPreview] = useState<DenTemplate | null>(null);
  const [replaceIdentity, setReplaceIdentity] = useState(false);

  const choose = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    // Reset at once so choosing the same file again is noticed.
    event.target.value = "";
    if (!file) return;
    if (file.size > DEN_TEMPLATE_MAX_BYTES) {
      setError("Den templates are limited to 768 KiB.");
      return;
    }
    try {
      setPreview(parseDenTemplate(await file.text()));
      setError(null);
    } catch (failure) {
      setPreview(null);
      fail(failure);
    }
  };

  const runImport = (template: DenTemplate) =>
    void act(async () => {
      const count = await importDenTemplate(template, { replaceIdentity, mayAdminister: isAdmin }, {
        currentRooms: () => apiClient.rooms(token, den.id),
        replaceIdentity: (identity) =>
          apiClient.updateDen(token, den.id, {
            name: identity.name,
            description: identity.description,
            iconDataUrl: identity.iconDataUrl ?? "",
          }),
        createRoom: (room) => panel.onCreateRoom({ ...room, allowedUserTypeIds: [] }),
      });
      setPreview(null);
      return importedText(count);
    });

  return (
    <div className="admin-stack">
      <SectionHeading title="Den template" lead="Move structure without copying members, invites, keys, or message history." />
      <section className="template-card">
        <h4>Export configuration</h4>
        <p>The template contains this Den’s identity and room policies. It never includes encrypted content or credentials.</p>
        <button
          type="button"
          className="secondary-button"
          onClick={() =>
            void act(async () => {
              const result = await downloadJson(denTemplateFileName(den.name), exportDenTemplate(den, rooms), "Save Den template");
              return result.saved ? "Den template saved." : "The Den template was not saved.";
            })
          }
        >
          <Download size={16} aria-hidden="true" /> Export template
        </button>
      </section>
      <section className="template-card">
        <h4>Import missing rooms</h4>
        <p>Every room is created through the normal audited administration API. Existing room names are left unchanged.</p>
        <label className="secondary-button file-button">
          <Upload size={16} aria-hidden="true" /> Choose template
          <input type="file" className="visually-hidden" accept="application/json,.json" onChange={(event) => void choose(event)} />
        </label>
        {preview && (
          <div className="template-preview">
            <strong>
              <Name text={preview.den.name} />
            </strong>
            <p>
              {plural(preview.rooms.length, "room")} · exported {localDate(preview.exportedAt)}
            </p>
            <label className="admin-check-row">
              <input type="checkbox" checked={replaceIdentity} onChange={(event) => setReplaceIdentity(event.target.checked)} /> Also
              replace this Den’s name, description, and logo
            </label>
            <button type="button" className="primary-button" disabled={busy} onClick={() => runImport(preview)}>
              Import template
            </button>
          </div>
        )}
      </section>
      <p className="admin-help">
        Plaintext Discord or Matrix history import is intentionally separate because it requires author-consent, attribution,
        rollback, and encrypted re-publication rules.
      </p>
    </div>
  );
}
