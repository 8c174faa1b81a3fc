/** The error line of a form: shown only while there is a message, announced when it appears. */
export function FormError({ error, className = "form-error" }: Readonly<{ error: string | null | undefined; className?: string }>) {
  if (!error) return null;
  return (
    <p className={className} role="alert">
      {error}
    </p>
  );
}
