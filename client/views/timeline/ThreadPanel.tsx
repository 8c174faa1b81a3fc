import { X } from "lucide-react";
import type { ReactNode } from "react";

export interface ThreadPanelProps {
  roomName: string;
  replyCount: number;
  root: ReactNode;
  replies: ReactNode;
  composer: ReactNode;
  onClose: () => void;
}

export function ThreadPanel({ roomName, replyCount, root, replies, composer, onClose }: Readonly<ThreadPanelProps>) {
  return (
    <aside className="thread-panel" aria-label="Message thread">
      <header className="thread-panel-header">
        <div>
          <h2>Thread</h2>
          <p className="mono">{`#${roomName}`}</p>
        </div>
        <button type="button" className="icon-button" aria-label="Close thread" title="Close thread" onClick={onClose}>
          <X size={18} aria-hidden="true" />
        </button>
      </header>
      <div className="thread-scroll">
        {root}
        <p className="thread-divider">{`${replyCount} ${replyCount === 1 ? "reply" : "replies"}`}</p>
        {replies}
      </div>
      {composer}
    </aside>
  );
}
