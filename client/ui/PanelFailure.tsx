import { TriangleAlert } from "lucide-react";
import type { ReactNode } from "react";

/** The line each panel shows in its own place when it could not be drawn. */
export const PANEL_FAILURE_TEXTS = {
  timeline: "These messages cannot be displayed.",
  thread: "This thread cannot be displayed.",
  members: "The member list cannot be displayed.",
  navigation: "Your Dens and rooms cannot be displayed.",
  header: "This conversation's details cannot be displayed.",
  section: "This section cannot be displayed.",
  call: "The call cannot be displayed.",
  retry: "Try again",
} as const;

export interface PanelFailureProps {
  text: string;
  onRetry: () => void;
  /** Further actions, such as closing the panel. */
  children?: ReactNode;
}

/** Drawn in a panel's place when it failed; the rest of the window goes on. */
export function PanelFailure({ text, onRetry, children }: Readonly<PanelFailureProps>) {
  return (
    <div className="panel-failure" role="alert">
      <TriangleAlert size={18} aria-hidden="true" />
      <p>{text}</p>
      <div className="panel-failure-actions">
        <button type="button" className="secondary-button" onClick={onRetry}>
          {PANEL_FAILURE_TEXTS.retry}
        </button>
        {children}
      </div>
    </div>
  );
}
