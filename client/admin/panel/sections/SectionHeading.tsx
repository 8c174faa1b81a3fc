import type { ReactNode } from "react";

export function SectionHeading({ title, lead, children }: Readonly<{ title: string; lead: string; children?: ReactNode }>) {
  return (
    <div className="admin-section-heading">
      <div>
        <h3>{title}</h3>
        <p>{lead}</p>
      </div>
      {children}
    </div>
  );
}
