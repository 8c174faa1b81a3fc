import type { Presence } from "../accountFrame";
import { SettingsHeading } from "./SettingsHeading";
import { OptionList } from "../../shared/OptionList";

const PRESENCE_LABELS: ReadonlyArray<[Presence, string]> = [
  ["online", "Online"],
  ["idle", "Idle"],
  ["dnd", "Do not disturb"],
  ["invisible", "Invisible"],
];

export function PresenceSection({ presence, onPresenceChanged }: Readonly<{ presence: Presence; onPresenceChanged(value: Presence): void }>) {
  return (
    <section className="security-settings presence-settings">
      <SettingsHeading
        eyebrow="Presence"
        title="How you appear"
        lead="Invisible is shown as offline to everyone else. Online becomes idle while this app is in the background."
      />
      <label>
        Status
        <select value={presence} onChange={(event) => onPresenceChanged(event.target.value as Presence)}>
          <OptionList options={PRESENCE_LABELS} />
        </select>
      </label>
    </section>
  );
}
