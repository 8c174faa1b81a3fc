import { useEffect, useRef } from "react";

/**
 * The error line of a form: shown only while there is a message, announced when it appears,
 * and scrolled into view, since a long dialog may hold it below the button that raised it.
 */
export function FormError({ error, className = "form-error" }: Readonly<{ error: string | null | undefined; className?: string }>) {
  const line = useRef<HTMLParagraphElement>(null);
  useEffect(() => {
    if (error) line.current?.scrollIntoView?.({ block: "nearest" });
  }, [error]);
  if (!error) return null;
  return (
    <p ref={line} className={className} role="alert">
      {error}
    </p>
  );
}
