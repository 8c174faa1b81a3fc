import { CalendarDays, Download } from "lucide-react";
import type { TimelineMessage } from "../../engine/timeline";
import { attachmentPreviewSource } from "../../engine/eventPayloadAttachment";
import { downloadFileName, opaqueDataUrl } from "./attachmentLink";
import { formatBytes, formatDateTime, instantOf } from "../../ui/formatting";

export interface MessageContentProps {
  message: TimelineMessage;
  onVote?: (optionId: string, votedByMe: boolean) => void;
  /** The clock the poll's close time is compared with. */
  now?: number;
  /** -1 takes the content's controls out of the Tab order (its message is reached first). */
  tabIndex?: number;
}

export function MessageContent({ message, onVote, now = Date.now(), tabIndex }: Readonly<MessageContentProps>) {
  const { plaintext, poll, calendarEvent, attachment } = message;
  const failed = message.failedToDecrypt || message.senderUnverified;
  // A removed poll or event keeps its member in the timeline's data; only its tombstone is drawn.
  const removed = message.redacted === true;
  const textClass = failed ? "message-text message-failed" : message.redacted ? "message-text message-redacted" : "message-text";
  // The decoder keeps the instant it read; the text is only read here for entries built without it.
  const closesAt = poll?.closesAtTime ?? poll?.closesAt;
  const closesAtInstant = instantOf(closesAt);
  const closed = closesAtInstant !== undefined && closesAtInstant <= now;
  const preview = attachment ? attachmentPreviewSource(attachment) : undefined;
  return (
    <>
      {plaintext !== "" && (
        <p className={textClass} dir="auto">
          {plaintext}
        </p>
      )}
      {message.kind === "poll" && poll && !removed && (
        <div className="message-poll">
          <p className="message-poll-question" dir="auto">
            {poll.question}
          </p>
          <div className="message-poll-options">
            {(message.pollResults ?? []).map((option) => (
              <button
                key={option.id}
                type="button"
                className={option.votedByMe ? "is-selected" : undefined}
                aria-pressed={option.votedByMe}
                aria-label={`${option.label}, ${option.votes} ${option.votes === 1 ? "vote" : "votes"}`}
                disabled={closed || !onVote}
                tabIndex={tabIndex}
                onClick={() => onVote?.(option.id, option.votedByMe)}
              >
                <span dir="auto">{option.label}</span>
                <span className="mono">{option.votes}</span>
              </button>
            ))}
          </div>
          <p className="message-poll-footer">
            {closed ? "Poll closed" : poll.closesAt !== undefined ? `Closes ${formatDateTime(closesAt)}` : "Encrypted poll · select any option"}
          </p>
        </div>
      )}
      {message.kind === "event" && calendarEvent && !removed && (
        <div className="message-calendar-event">
          <CalendarDays size={18} aria-hidden="true" />
          <div>
            <p className="message-calendar-title" dir="auto">
              {calendarEvent.title}
            </p>
            <p className="message-calendar-time">{formatDateTime(calendarEvent.startsAtTime ?? calendarEvent.startsAt)}</p>
            {calendarEvent.description !== "" && <p dir="auto">{calendarEvent.description}</p>}
          </div>
        </div>
      )}
      {attachment && (
        <div className="message-attachment">
          {preview && <img src={preview} alt={`Preview of ${downloadFileName(attachment.name)}`} />}
          <a href={opaqueDataUrl(attachment.dataUrl)} download={downloadFileName(attachment.name)} rel="noopener noreferrer" tabIndex={tabIndex}>
            <Download size={15} aria-hidden="true" />
            <span>
              <span className="message-attachment-name">{downloadFileName(attachment.name)}</span>
              <span className="message-attachment-size">{`${formatBytes(attachment.size)} · encrypted attachment`}</span>
            </span>
          </a>
        </div>
      )}
    </>
  );
}
