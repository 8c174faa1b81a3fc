import { Pin } from "lucide-react";
import type { TimelineMessage } from "../../engine/timeline";
import { truncateText } from "../../session/utilities";
import { Name } from "../../ui/Name";

function pinText(message: TimelineMessage): string {
  const text = [message.plaintext, message.poll?.question, message.calendarEvent?.title].find((value) => value && value.trim() !== "");
  return truncateText(text ?? "Encrypted item", 180);
}

export function PinList({ pins, onChoose }: Readonly<{ pins: readonly TimelineMessage[]; onChoose: (message: TimelineMessage) => void }>) {
  return (
    <div className="pinned-message-list">
      <p>Pins are encrypted room events. The service can see activity, but not which message was pinned.</p>
      {pins.length === 0 ? (
        <p className="admin-empty">Nothing is pinned in this room.</p>
      ) : (
        <ul>
          {pins.map((message) => (
            <li key={message.id}>
              <button type="button" onClick={() => onChoose(message)}>
                <Pin size={14} aria-hidden="true" />
                <strong>
                  <Name text={message.senderDisplayName ?? message.senderAccountId} />
                </strong>
                <span>{pinText(message)}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
