import { useLayoutEffect, useRef, useState, type FormEvent } from "react";
import type { DisclosurePreview } from "../../engine/apiTypes";
import type { TimelineMessage } from "../../engine/timeline";
import { errorMessage } from "../../session/errorMessage";
import { DESCRIPTION_MAX, REPORT_CATEGORIES, descriptionReady, type ReportCategory } from "./reportRules";

export interface SafetyReportFormProps {
  busy: boolean;
  error: string | null;
  latestMessage?: TimelineMessage;
  onPreview: (category: ReportCategory, description: string, evidence: TimelineMessage | undefined) => Promise<DisclosurePreview>;
  onSubmit: (previewHash: string) => void;
}

export function SafetyReportForm({ busy, error, latestMessage, onPreview, onSubmit }: Readonly<SafetyReportFormProps>) {
  const [category, setCategory] = useState<ReportCategory>("harassment");
  const [description, setDescription] = useState("");
  const [includeEvidence, setIncludeEvidence] = useState(false);
  const [preview, setPreview] = useState<DisclosurePreview | null>(null);
  const [authorized, setAuthorized] = useState(false);
  const [previewError, setPreviewError] = useState<string | null>(null);
  const submitButton = useRef<HTMLButtonElement>(null);
  const previewSection = useRef<HTMLElement>(null);
  // Set when the button that holds the keyboard is about to be disabled (by the preview it
  // asked for, or by the submission): the keyboard then goes to the preview, not the page.
  const keyboardToPreview = useRef(false);
  useLayoutEffect(() => {
    if (!keyboardToPreview.current || !previewSection.current) return;
    keyboardToPreview.current = false;
    previewSection.current.focus();
  }, [preview, busy]);

  // Any edit makes the reviewed disclosure stale.
  function edited() {
    setPreview(null);
    setAuthorized(false);
  }

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (busy || !descriptionReady(description)) return;
    keyboardToPreview.current = document.activeElement === submitButton.current;
    if (preview && authorized) {
      onSubmit(preview.previewHash);
      return;
    }
    if (preview) return;
    setPreviewError(null);
    try {
      setPreview(await onPreview(category, description, includeEvidence ? latestMessage : undefined));
    } catch (failure) {
      setPreviewError(errorMessage(failure));
    }
  }

  const shownError = previewError ?? error;
  return (
    <form className="report-form" onSubmit={(event) => void submit(event)}>
      <p>Moxary cannot read encrypted messages. Review the exact disclosure contract before anything becomes visible to Trust &amp; Safety.</p>
      <label>
        Category
        <select
          value={category}
          onChange={(event) => {
            setCategory(event.target.value as ReportCategory);
            edited();
          }}
        >
          {REPORT_CATEGORIES.map(([value, text]) => (
            <option key={value} value={value}>
              {text}
            </option>
          ))}
        </select>
      </label>
      <label>
        What happened?
        <textarea
          required
          rows={5}
          minLength={10}
          maxLength={DESCRIPTION_MAX}
          value={description}
          onChange={(event) => {
            setDescription(event.target.value);
            edited();
          }}
        />
      </label>
      {latestMessage && (
        <label className="checkbox-row">
          <input
            type="checkbox"
            checked={includeEvidence}
            onChange={(event) => {
              setIncludeEvidence(event.target.checked);
              edited();
            }}
          />
          Include the latest decrypted message as evidence
        </label>
      )}
      {preview && (
        <section ref={previewSection} className="disclosure-preview" aria-label="Disclosure preview" tabIndex={-1}>
          <p className="eyebrow">{String(preview.manifestVersion)}</p>
          <h3>Exact disclosure</h3>
          {preview.purposes.map((purpose) => (
            <p key={purpose}>{purpose}</p>
          ))}
          <ul>
            {preview.concreteFields.map((field) => (
              <li key={field.id}>
                <code>{field.id}</code> {`${field.classification} · ${field.purpose}`}
              </li>
            ))}
          </ul>
          <p>{preview.legalHoldNotice}</p>
          <label className="checkbox-row">
            <input type="checkbox" checked={authorized} onChange={(event) => setAuthorized(event.target.checked)} /> I understand and authorize this
            exact disclosure.
          </label>
        </section>
      )}
      {shownError && (
        <p className="form-error" role="alert">
          {shownError}
        </p>
      )}
      <button ref={submitButton} type="submit" className="primary-button" disabled={busy || description.trim().length < 10 || (preview !== null && !authorized)}>
        {busy ? "Submitting…" : preview ? "Authorize and submit report" : "Review exact disclosure"}
      </button>
    </form>
  );
}
