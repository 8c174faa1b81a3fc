import type { TimelineMessage } from "../../engine/timeline";

export const MESSAGE_FAILURE_TEXT = "This message cannot be displayed.";

export interface MessageFailureProps {
  message: TimelineMessage;
  compact: boolean;
  onEdit?: () => void;
  onDelete?: () => void;
  onPin?: () => void;
  /** As for a drawn message: the list's one Tab stop (0), or reached through it (-1). */
  rovingTab?: 0 | -1;
}

/**
 * Drawn in place of a message that could not be drawn: nothing of what it holds, only the
 * actions its sender or a moderator may still take on it, so it can be removed.
 */
export function MessageFailure({ message, compact, onEdit, onDelete, onPin, rovingTab }: Readonly<MessageFailureProps>) {
  const id = typeof message.id === "string" ? message.id : "";
  const tab = rovingTab === -1 ? -1 : undefined;
  return (
    <article
      id={`message-${id}`}
      className={compact ? "message message--compact message--undrawable" : "message message--undrawable"}
      aria-label={MESSAGE_FAILURE_TEXT}
      data-message-id={id}
      tabIndex={rovingTab}
    >
      <div className="message-body">
        <p className="message-text message-failed">{MESSAGE_FAILURE_TEXT}</p>
      </div>
      {(onEdit || onDelete || onPin) && (
        <div className="message-actions" role="toolbar" aria-label="Message actions">
          {onEdit && <button type="button" tabIndex={tab} onClick={onEdit}>Edit</button>}
          {onDelete && <button type="button" tabIndex={tab} onClick={onDelete}>Remove</button>}
          {onPin && <button type="button" tabIndex={tab} onClick={onPin}>{message.pinned === true ? "Unpin" : "Pin"}</button>}
        </div>
      )}
    </article>
  );
}
