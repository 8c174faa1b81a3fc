export function SettingsHeading({ eyebrow, title, lead }: Readonly<{ eyebrow: string; title: string; lead: string }>) {
  return (
    <>
      <p className="eyebrow">{eyebrow}</p>
      <h3>{title}</h3>
      <p className="settings-lead">{lead}</p>
    </>
  );
}
