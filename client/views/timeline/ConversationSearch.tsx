import { Search, X } from "lucide-react";
import { useEffect, useRef } from "react";
import type { SearchArchiveEntry } from "../../engine/searchArchive";
import { truncateText } from "../../session/utilities";
import { formatTime, machineTime } from "../../ui/formatting";
import { SEARCH_SNIPPET_LIMIT, searchPlace } from "./searchPlace";
import { Name } from "../../ui/Name";

export interface ConversationSearchProps {
  query: string;
  results: readonly SearchArchiveEntry[];
  onQuery: (text: string) => void;
  onClose: () => void;
  onSelect: (entry: SearchArchiveEntry) => void;
}

export function ConversationSearch({ query, results, onQuery, onClose, onSelect }: Readonly<ConversationSearchProps>) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const blank = query.trim() === "";
  return (
    <section className="conversation-search" aria-label="Local encrypted-message search">
      <div className="conversation-search-bar">
        <Search size={16} aria-hidden="true" />
        <input
          ref={field}
          type="search"
          value={query}
          placeholder="Search all messages indexed on this device"
          aria-label="Search messages"
          onChange={(event) => onQuery(event.target.value)}
        />
        <button type="button" className="icon-button" aria-label="Close search" title="Close search" onClick={onClose}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
      <p className="search-privacy">
        Search covers conversations opened on this device. Its password-encrypted index and your query never leave this device.
      </p>
      <div className="search-results">
        {blank ? (
          <p>Type a name or phrase.</p>
        ) : results.length === 0 ? (
          <p>No decrypted messages match.</p>
        ) : (
          <ul>
            {results.map((entry) => (
              <li key={`${entry.resourceKind}:${entry.resourceId}:${entry.messageId}`}>
                <button type="button" onClick={() => onSelect(entry)}>
                  <span className="search-result-meta">
                    <strong>
                      <Name text={entry.senderDisplayName} />
                    </strong>
                    <time dateTime={machineTime(entry.createdAt)}>{formatTime(entry.createdAt)}</time>
                    <span className="mono">{searchPlace(entry)}</span>
                  </span>
                  <span>{truncateText(entry.plaintext, SEARCH_SNIPPET_LIMIT)}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </section>
  );
}
