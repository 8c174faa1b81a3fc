import { Paperclip, Reply, SendHorizontal, X } from "lucide-react";
import { useRef, useState, useSyncExternalStore, type FormEvent } from "react";
import type { Attachment } from "../../engine/eventPayload";
import type { TimelineMessage } from "../../engine/timeline";
import { ComposerDrafts } from "../../session/composerDrafts";
import { truncateText } from "../../session/utilities";
import { formatBytes } from "../../ui/formatting";
import { ATTACHMENT_LIMIT_BYTES, ATTACHMENT_TOO_LARGE, ATTACHMENT_UNREADABLE, MESSAGE_TEXT_LIMIT, readAttachment } from "./readAttachment";
import { Name } from "../../ui/Name";

export interface ComposerProps {
  roomName: string;
  disabled: boolean;
  direct?: boolean;
  onSend: (text: string, attachment: Attachment | null) => Promise<void>;
  replyPreview?: TimelineMessage | null;
  onCancelReply?: () => void;
  /** How a refused or unreadable file is reported; the window's alert by default. */
  alert?: (text: string) => void;
  /** The text field's element id, for a link that jumps to it. */
  inputId?: string;
  /** Where the unsent text and attachment live, and under which conversation; a private store without it. */
  draft?: { store: ComposerDrafts; key: string };
}

const OWN_DRAFT = "own";

export function Composer({ roomName, disabled, direct = false, onSend, replyPreview, onCancelReply, alert = window.alert.bind(window), inputId, draft }: Readonly<ComposerProps>) {
  const [ownStore] = useState(() => new ComposerDrafts());
  const store = draft?.store ?? ownStore;
  const key = draft?.key ?? OWN_DRAFT;
  const { text, attachment, sending } = useSyncExternalStore(store.subscribe, () => store.get(key));
  const picker = useRef<HTMLInputElement>(null);
  const label = `Message ${direct ? "@" : "#"}${roomName}`;
  const canSend = !disabled && !sending && (text.trim() !== "" || attachment !== null);

  async function pick(files: FileList | null) {
    const file = files?.[0];
    // Reset at once so choosing the same file again still reports a change.
    if (picker.current) picker.current.value = "";
    if (!file) return;
    if (file.size > ATTACHMENT_LIMIT_BYTES) {
      alert(ATTACHMENT_TOO_LARGE);
      return;
    }
    // The file belongs to the conversation it was chosen in, even if the person moves on while it is read.
    try {
      store.update(key, { attachment: await readAttachment(file) });
    } catch {
      store.update(key, { attachment: null });
      alert(ATTACHMENT_UNREADABLE);
    }
  }

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (!canSend) return;
    const sent = { text, attachment };
    store.update(key, { sending: true });
    try {
      await onSend(sent.text, sent.attachment);
      store.settleSent(key, sent);
    } catch {
      // The engine reports the failure; the input stays for another try.
      store.update(key, { sending: false });
    }
  }

  const barred = replyPreview || attachment;
  return (
    <form className={barred ? "composer composer--with-attachment" : "composer"} onSubmit={(event) => void submit(event)}>
      {replyPreview && (
        <div className="composer-reply">
          <Reply size={14} aria-hidden="true" />
          <span>
            {" Replying to "}
            <strong>
              <Name text={replyPreview.senderDisplayName ?? replyPreview.senderAccountId} />
            </strong>
            {` · ${truncateText(replyPreview.plaintext)}`}
          </span>
          <button type="button" className="icon-button" aria-label="Cancel reply" title="Cancel reply" onClick={onCancelReply}>
            <X size={15} aria-hidden="true" />
          </button>
        </div>
      )}
      {attachment && (
        <div className="composer-attachment">
          <Paperclip size={14} aria-hidden="true" />
          <span>{`${attachment.name} · ${formatBytes(attachment.size)}`}</span>
          <button type="button" className="icon-button" aria-label="Remove attachment" title="Remove attachment" onClick={() => store.update(key, { attachment: null })}>
            <X size={15} aria-hidden="true" />
          </button>
        </div>
      )}
      <div className="composer-row">
        <button
          type="button"
          className="icon-button composer-attach"
          title="Add an end-to-end encrypted attachment"
          aria-label="Add an attachment"
          disabled={disabled || sending}
          onClick={() => picker.current?.click()}
        >
          <Paperclip size={18} aria-hidden="true" />
        </button>
        <input ref={picker} type="file" className="visually-hidden" tabIndex={-1} aria-hidden="true" onChange={(event) => void pick(event.target.files)} />
        <input
          id={inputId}
          type="text"
          className="composer-input"
          value={text}
          maxLength={MESSAGE_TEXT_LIMIT}
          disabled={disabled}
          placeholder={disabled ? "Waiting for the encryption key…" : label}
          aria-label={label}
          onChange={(event) => store.update(key, { text: event.target.value })}
        />
        <button type="submit" className="primary-button composer-send" aria-label="Send message" disabled={!canSend}>
          <SendHorizontal size={16} aria-hidden="true" />
          Send
        </button>
      </div>
    </form>
  );
}
