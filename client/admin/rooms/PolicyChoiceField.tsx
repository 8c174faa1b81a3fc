import { choiceLabel } from "./roomForm";

export interface PolicyChoiceFieldProps {
  label: string;
  value: string;
  choices: readonly string[];
  disabled: boolean;
  onChange(value: string): void;
}

export function PolicyChoiceField({ label, value, choices, disabled, onChange }: Readonly<PolicyChoiceFieldProps>) {
  return (
    <label>
      {label}
      <select value={value} disabled={disabled} onChange={(event) => onChange(event.target.value)}>
        {choices.map((choice) => (
          <option key={choice} value={choice}>
            {choiceLabel(choice)}
          </option>
        ))}
      </select>
    </label>
  );
}
