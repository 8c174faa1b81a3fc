import type { ReactNode } from "react";

export interface EntryFrameProps {
  icon: ReactNode;
  eyebrow: string;
  heading: string;
  lead: ReactNode;
  children: ReactNode;
}

/** The card the three account entry pages share: mark, icon box, overline, heading, lead. */
export function EntryFrame({ icon, eyebrow, heading, lead, children }: Readonly<EntryFrameProps>) {
  return (
    <section className="verification-page">
      <div className="verification-card">
        <img src="/moxary-mark.svg" alt="" />
        <div className="verification-icon" aria-hidden="true">
          {icon}
        </div>
        <p className="eyebrow">{eyebrow}</p>
        <h1>{heading}</h1>
        <p>{lead}</p>
        {children}
      </div>
    </section>
  );
}

/** An error line, or else the notice line (a notice hides while an error shows). */
export function EntryMessages({ error, notice }: Readonly<{ error: string | null; notice: string | null }>) {
  if (error) {
    return (
      <p className="form-error" role="alert">
        {error}
      </p>
    );
  }
  if (notice) {
    return (
      <p className="form-notice" role="status">
        {notice}
      </p>
    );
  }
  return null;
}
