import { Search, Users } from "lucide-react";
import { useState, type FormEvent } from "react";
import { apiClient } from "../../engine/apiClient";
import type { Den, DiscoveredDen } from "../../engine/apiTypes";
import { Modal } from "../../ui/Modal";
import { DISCOVERY_QUERY_MAX, discoveryEmptyText, discoveryQueryReady, memberCountText } from "../rules/denEntry";
import { limitCodePoints } from "../rules/fieldRules";
import { DenLogo } from "../shared/DenLogo";
import { FormError } from "../shared/FormError";
import { Name } from "../../ui/Name";
import { NameInput } from "../../ui/NameInput";
import { nameProblem } from "../../ui/names";

export interface DenDiscoveryPanelProps {
  token: string;
  defaultDisplayName: string;
  onClose(): void;
  /**
   * Joins the Den (signing a membership grant first for a governed one) and answers the joined
   * Den, or nothing when the join waits for a member's grant (the shell then closes the dialog).
   */
  onJoin(den: DiscoveredDen, displayName: string): Promise<Den | undefined>;
  onJoined(den: Den): Promise<void>;
}

function messageOr(failure: unknown, fallback: string): string {
  return failure instanceof Error && failure.message !== "" ? failure.message : fallback;
}

/** Searches the Dens their owners published and joins an open one. */
export function DenDiscoveryPanel({ token, defaultDisplayName, onClose, onJoin, onJoined }: Readonly<DenDiscoveryPanelProps>) {
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<DiscoveredDen[]>([]);
  const [displayName, setDisplayName] = useState(defaultDisplayName);
  const [joining, setJoining] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const search = async (event: FormEvent) => {
    event.preventDefault();
    setLoading(true);
    setError(null);
    try {
      setResults(await apiClient.discoverDens(token, query));
    } catch (failure) {
      setError(messageOr(failure, "Dens could not be loaded"));
    } finally {
      setLoading(false);
    }
  };

  const join = async (den: DiscoveredDen) => {
    setJoining(den.id);
    setError(null);
    try {
      const joined = await onJoin(den, displayName);
      if (joined) await onJoined(joined);
    } catch (failure) {
      setError(messageOr(failure, "This Den could not be joined"));
    } finally {
      setJoining(null);
    }
  };

  const nameReady = displayName.trim().length >= 2 && nameProblem(displayName) === undefined;

  return (
    <Modal title="Discover Dens" eyebrow="Published by their owners" tone="dark" onClose={onClose}>
      <div className="discovery-panel">
        <p className="discovery-intro">Dens are private and unlisted unless their owners publish them here.</p>
        <form className="discovery-search" onSubmit={(event) => void search(event)}>
          <label className="visually-hidden" htmlFor="den-discovery-search">
            Search Dens
          </label>
          <Search size={16} aria-hidden="true" />
          <input
            id="den-discovery-search"
            value={query}
            // The limit counts code points (an emoji is one), which `maxLength` cannot: it counts
            // UTF-16 units and would keep only 32 emoji.
            onChange={(event) => setQuery(limitCodePoints(event.target.value, DISCOVERY_QUERY_MAX))}
            placeholder="Search Dens"
            minLength={3}
            required
          />
          <button type="submit" className="secondary-button" disabled={loading || !discoveryQueryReady(query)}>
            Search
          </button>
        </form>
        <label className="discovery-display-name">
          Your display name in a joined Den
          <NameInput value={displayName} onChange={(event) => setDisplayName(event.target.value)} minLength={2} maxLength={32} />
        </label>
        <FormError error={error} />
        <div className="discovery-list" aria-live="polite">
          {loading ? (
            <p className="admin-empty">Looking for open doors…</p>
          ) : results.length === 0 ? (
            <p className="admin-empty">{discoveryEmptyText(query)}</p>
          ) : (
            results.map((den) => (
              <article className="discovery-den" key={den.id}>
                <div className="discovery-logo">
                  <DenLogo dataUrl={den.iconDataUrl} name={den.name} />
                </div>
                <div className="discovery-copy">
                  <strong>
                    <Name text={den.name} />
                  </strong>
                  <p>{den.description || "No description provided."}</p>
                  <span>
                    <Users size={12} aria-hidden="true" /> {memberCountText(den.memberCount)}
                  </span>
                </div>
                {den.joinPolicy === "open" ? (
                  <button
                    type="button"
                    className="primary-button"
                    disabled={joining !== null || !nameReady}
                    onClick={() => void join(den)}
                  >
                    {joining === den.id ? "Joining…" : "Join"}
                  </button>
                ) : (
                  <span className="discovery-invite-only">Invite required</span>
                )}
              </article>
            ))
          )}
        </div>
      </div>
    </Modal>
  );
}
