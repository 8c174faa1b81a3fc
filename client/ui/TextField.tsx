import { useId, type InputHTMLAttributes } from "react";
import { NameInput } from "./NameInput";

export interface TextFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "onChange" | "value"> {
  label: string;
  value: string;
  onChange(value: string): void;
  /** A line under the field, read out with it. */
  help?: string;
  /** The field names something others will see: control and invisible characters are refused. */
  nameField?: boolean;
}

/** One labelled input of the signed-out forms, with its help line beside the label. */
export function TextField({ label, value, onChange, help, nameField = false, ...input }: Readonly<TextFieldProps>) {
  const helpId = useId();
  const Input = nameField ? NameInput : "input";
  return (
    <div className="auth-field">
      <label>
        {label}
        <Input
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
