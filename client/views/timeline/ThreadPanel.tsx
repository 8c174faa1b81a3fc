import { X } from "lucide-react";
import type { ReactNode } from "react";
import type { TimelineMessage } from "../../engine/timeline";
import { JumpToLatest } from "./JumpToLatest";
import { useFollowLatest } from "./useFollowLatest";

export interface ThreadPanelProps {
  roomName: string;
  /** The replies shown, newest last: the panel opens at the newest and follows new ones. */
  replyMessages: readonly TimelineMessage[];
  ownAccountId: string;
  root: ReactNode;
  replies: ReactNode;
  composer: ReactNode;
  onClose: () => void;
}

export function ThreadPanel({ roomName, replyMessages, ownAccountId, root, replies, composer, onClose }: Readonly<ThreadPanelProps>) {
  const follow = useFollowLatest(replyMessages, ownAccountId);
  const replyCount = replyMessages.length;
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
      <div className="message-list-frame">
        <div ref={follow.scroller} className="thread-scroll">
          {root}
          <p className="thread-divider">{`${replyCount} ${replyCount === 1 ? "reply" : "replies"}`}</p>
          {replies}
        </div>
        <JumpToLatest unseen={follow.unseen} onJump={follow.jumpToLatest} />
      </div>
      {composer}
    </aside>
  );
}
