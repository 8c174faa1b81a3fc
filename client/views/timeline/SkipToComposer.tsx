/** Shown when the keyboard reaches it: past the messages, straight to writing. */
export function SkipToComposer({ composerId }: Readonly<{ composerId: string }>) {
  return (
    <button type="button" className="skip-to-composer" onClick={() => document.getElementById(composerId)?.focus()}>
      Skip to composer
    </button>
  );
}
