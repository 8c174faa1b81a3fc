import { SignedOutFrame } from "./SignedOutFrame";
import "./gate.css";

export const WINDOW_FAILURE_TEXTS = {
  eyebrow: "Window stopped",
  heading: "Moxary could not show this window",
  text: "Something it received could not be displayed. Your local vault has been locked; reload Moxary and sign in again to continue.",
  reload: "Reload Moxary",
} as const;

/** What the window shows when nothing narrower held a failure: never a blank window. */
export function WindowFailurePage({ onReload }: Readonly<{ onReload: () => void }>) {
  return (
    <SignedOutFrame>
      <section className="verification-page protocol-cutover-page">
        <div className="verification-card protocol-cutover-card" role="alert">
          <img src="/moxary-mark.svg" alt="" />
          <p className="eyebrow">{WINDOW_FAILURE_TEXTS.eyebrow}</p>
          <h1>{WINDOW_FAILURE_TEXTS.heading}</h1>
          <p>{WINDOW_FAILURE_TEXTS.text}</p>
          <button type="button" className="primary-button" onClick={onReload}>
            {WINDOW_FAILURE_TEXTS.reload}
          </button>
        </div>
      </section>
    </SignedOutFrame>
  );
}
