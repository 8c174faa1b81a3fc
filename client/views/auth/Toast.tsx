/** The passing message of the signed-out pages, announced politely. */
export function Toast({ text }: Readonly<{ text: string | null }>) {
  return (
    <div className="toast auth-toast" role="status" aria-live="polite" hidden={text === null}>
      {text}
    </div>
  );
}
