import { NameInput } from "../../ui/NameInput";

/** "Your name in this Den": the name a new member shows in the Den they create or join. */
export function OwnNameField({ value, onChange }: Readonly<{ value: string; onChange(value: string): void }>) {
  return (
    <label>
      Your name in this Den
      <NameInput value={value} onChange={(event) => onChange(event.target.value)} maxLength={32} required />
    </label>
  );
}
