import { codeDigits } from "../accountRules";

export function CodeInput({ value, onChange, label = "Authenticator code", placeholder = "000000" }: Readonly<{
  value: string;
  onChange(value: string): void;
  label?: string;
  placeholder?: string;
}>) {
  return (
    <input
      aria-label={label}
      className="mono-input"
      inputMode="numeric"
      autoComplete="one-time-code"
      placeholder={placeholder}
      maxLength={6}
      value={value}
      onChange={(event) => onChange(codeDigits(event.target.value))}
    />
  );
}
