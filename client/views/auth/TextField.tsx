import { useId, type InputHTMLAttributes } from "react";

export interface TextFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "onChange" | "value"> {
  label: string;
  value: string;
  onChange(value: string): void;
  /** A line under the field, read out with it. */
  help?: string;
}

/** One labelled input of the signed-out forms, with its help line beside the label. */
export function TextField({ label, value, onChange, help, ...input }: Readonly<TextFieldProps>) {
  const helpId = useId();
  return (
    <div className="auth-field">
      <label>
        {label}
        <input
          {...input}
          value={value}
          onChange={(event) => onChange(event.target.value)}
          aria-describedby={help ? helpId : undefined}
        />
      </label>
      {help && (
        <span id={helpId} className="field-help">
          {help}
        </span>
      )}
    </div>
  );
}
