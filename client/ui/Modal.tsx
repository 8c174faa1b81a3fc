import { X } from "lucide-react";
import { useId, useRef, type ReactNode } from "react";
import { useDialogFocus } from "./useDialogFocus";

export type ModalTone = "light" | "dark" | "admin";

export interface ModalProps {
  title: string;
  eyebrow?: string;
  tone?: ModalTone;
  children: ReactNode;
  onClose: () => void;
}

/**
 * The one dialog frame. A press that starts on the backdrop itself closes it; one
 * that starts inside the card (a text selection dragged outside, say) does not.
 */
export function Modal({ title, eyebrow, tone = "light", children, onClose }: Readonly<ModalProps>) {
  const titleId = useId();
  const backdrop = useRef<HTMLDivElement>(null);
  const card = useRef<HTMLElement>(null);
  const content = useRef<HTMLDivElement>(null);
  useDialogFocus(card, { onEscape: onClose, content, inertSiblingsOf: backdrop });
  return (
    <div
      ref={backdrop}
      className="modal-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <section
        ref={card}
        className={`modal-card modal-card--${tone}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
      >
        <header className="modal-heading">
          <div>
            {eyebrow && <p className="eyebrow">{eyebrow}</p>}
            <h2 id={titleId}>{title}</h2>
          </div>
          <button type="button" className="icon-button modal-close" aria-label="Close" title="Close" onClick={onClose}>
            <X size={18} aria-hidden="true" />
          </button>
        </header>
        <div ref={content} className="modal-content">
          {children}
        </div>
      </section>
    </div>
  );
}
