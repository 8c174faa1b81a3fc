import { Compass, Plus, Ticket } from "lucide-react";
import type { Den } from "../../engine/apiTypes";
import { menuRowProps, type MenuBinding } from "../menus/menuBinding";
import { badgeText, initials } from "../../session/utilities";
import { unreadLabel } from "./headerLabels";
import { safeImageDataUrl } from "../../ui/safeImage";
import { shownName } from "../../ui/names";

export interface DenRailProps {
  dens: readonly Den[];
  selectedDenId: string | null;
  directView: boolean;
  denUnread: ReadonlyMap<string, number>;
  menu: MenuBinding;
  onBrand: () => void;
  onSelectDen: (den: Den) => void;
  onDiscover: () => void;
  onCreate: () => void;
  onJoin: () => void;
}

export function DenRail({ dens, selectedDenId, directView, denUnread, menu, onBrand, onSelectDen, onDiscover, onCreate, onJoin }: Readonly<DenRailProps>) {
  return (
    <nav className="den-rail" aria-label="Dens">
      <button
        type="button"
        className={directView ? "brand-rail-button is-selected" : "brand-rail-button"}
        title="Private messages"
        aria-label="Private messages"
        aria-current={directView ? "page" : undefined}
        onClick={onBrand}
      >
        <img src="/moxary-mark.svg" alt="" />
      </button>
      <hr className="rail-rule" />
      <ul className="den-rail-list">
        {dens.map((den) => {
          const unread = denUnread.get(den.id) ?? 0;
          const logo = safeImageDataUrl(den.iconDataUrl);
          const selected = den.id === selectedDenId;
          return (
            <li key={den.id}>
              <button
                type="button"
                className={selected ? "den-rail-button is-selected" : "den-rail-button"}
                title={shownName(den.name)}
                aria-label={unread > 0 ? `${shownName(den.name)}, ${unreadLabel(unread)}` : shownName(den.name)}
                aria-current={selected ? "true" : undefined}
                {...menuRowProps(menu, { kind: "den", den }, () => onSelectDen(den))}
              >
                {logo ? (
                  <img className="den-logo" src={logo} alt="" />
                ) : (
                  <span className="den-logo" aria-hidden="true">
                    {initials(shownName(den.name))}
                  </span>
                )}
                {unread > 0 && (
                  <span className="unread-badge" aria-hidden="true">
                    {badgeText(unread)}
                  </span>
                )}
              </button>
            </li>
          );
        })}
      </ul>
      <div className="rail-actions">
        <button type="button" className="den-rail-button" title="Discover Dens" aria-label="Discover Dens" onClick={onDiscover}>
          <Compass size={20} aria-hidden="true" />
        </button>
        <button type="button" className="den-rail-button" title="Create a Den" aria-label="Create a Den" onClick={onCreate}>
          <Plus size={20} aria-hidden="true" />
        </button>
        <button type="button" className="den-rail-button" title="Join a Den" aria-label="Join a Den" onClick={onJoin}>
          <Ticket size={20} aria-hidden="true" />
        </button>
      </div>
    </nav>
  );
}
