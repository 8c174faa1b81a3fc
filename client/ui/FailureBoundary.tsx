import { Component, type ErrorInfo, type ReactNode } from "react";
import { reportRenderFailure } from "./renderFailure";

export interface FailureBoundaryProps {
  /** What this boundary holds, for the console line ("message", "member list"…). */
  where: string;
  /** Drawn instead of the children once they failed; `retry` draws them again. */
  fallback: (retry: () => void) => ReactNode;
  /** The boundary draws its children again whenever this changes (new content to show). */
  resetKey?: unknown;
  /** Called once when the children first fail, after the console line. */
  onFailure?: () => void;
  children?: ReactNode;
}

interface FailureBoundaryState {
  failed: boolean;
  /** The reset key of the last drawing. */
  key: unknown;
}

/**
 * Keeps a failure to draw one part of the window inside that part: whatever its children
 * throw while drawing, the rest of the window stays. The failure is reported once for the
 * boundary's life, however often new content makes it try again.
 */
export class FailureBoundary extends Component<FailureBoundaryProps, FailureBoundaryState> {
  override state: FailureBoundaryState;
  private reported = false;

  constructor(props: FailureBoundaryProps) {
    super(props);
    this.state = { failed: false, key: props.resetKey };
  }

  static getDerivedStateFromError(): Partial<FailureBoundaryState> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: FailureBoundaryProps, state: FailureBoundaryState): Partial<FailureBoundaryState> | null {
    return Object.is(props.resetKey, state.key) ? null : { failed: false, key: props.resetKey };
  }

  override componentDidCatch(error: unknown, _info: ErrorInfo): void {
    if (this.reported) return;
    this.reported = true;
    reportRenderFailure(this.props.where, error);
    this.props.onFailure?.();
  }

  private readonly retry = () => this.setState({ failed: false });

  override render(): ReactNode {
    return this.state.failed ? this.props.fallback(this.retry) : this.props.children;
  }
}
