import { ArrowDown } from "lucide-react";

export interface JumpToLatestProps {
  /** Messages that arrived below while the reader was scrolled up; nothing is shown at 0. */
  unseen: number;
  onJump: () => void;
}

export function JumpToLatest({ unseen, onJump }: Readonly<JumpToLatestProps>) {
  if (unseen === 0) return null;
  const count = `${unseen} new ${unseen === 1 ? "message" : "messages"}`;
  return (
    <button type="button" className="jump-to-latest" aria-label={`Jump to latest, ${count}`} onClick={onJump}>
      <ArrowDown size={15} aria-hidden="true" />
      Jump to latest
      <span className="jump-to-latest-count" aria-hidden="true">
        {unseen > 99 ? "99+" : unseen}
      </span>
    </button>
  );
}
