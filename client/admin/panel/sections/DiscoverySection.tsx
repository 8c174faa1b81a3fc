import { useState, type FormEvent } from "react";
import { apiClient } from "../../../engine/apiClient";
import type { DenDiscoverySettings, JoinPolicy } from "../../../engine/apiTypes";
import { useSectionLoad, type SectionProps } from "../panelFrame";

export function DiscoverySection(props: Readonly<SectionProps>) {
  const { panel, busy, isAdmin, act } = props;
  const { token, den } = panel;
  const [discovery, setDiscovery] = useState<DenDiscoverySettings>({ discoverable: false, joinPolicy: "invite" });

  useSectionLoad(props, isAdmin, async () => {
    setDiscovery(await apiClient.denDiscoverySettings(token, den.id));
  });

  const save = (event: FormEvent) => {
    event.preventDefault();
    const { discoverable, joinPolicy } = discovery;
    void act(async () => {
      setDiscovery(await apiClient.updateDenDiscovery(token, den.id, discoverable, joinPolicy));
      // The notice follows what was sent, not what the service echoes back.
      return discoverable ? "Discovery settings saved." : "This Den is now unlisted.";
    });
  };

  return (
    <form className="admin-form" onSubmit={save}>
      <h3>Discovery</h3>
      <p className="admin-discovery-copy">
        Dens are unlisted by default. Publishing exposes the Den name, description, logo, member count, and join
        policy—never room names or messages.
      </p>
      <label className="admin-check-row">
        <input
          type="checkbox"
          checked={discovery.discoverable}
          disabled={!isAdmin}
          onChange={(event) => setDiscovery({ ...discovery, discoverable: event.target.checked })}
        />
        Publish this Den in discovery
      </label>
      <label>
        Who can join
        <select
          value={discovery.joinPolicy}
          disabled={!isAdmin}
          onChange={(event) => setDiscovery({ ...discovery, joinPolicy: event.target.value as JoinPolicy })}
        >
          <option value="invite">Invite required</option>
          <option value="open">Anyone signed in</option>
        </select>
      </label>
      <p className="admin-help">Banned accounts remain blocked. Display names must still be unique regardless of capitalization.</p>
      <button type="submit" className="primary-button" disabled={!isAdmin || busy}>
        Save discovery
      </button>
    </form>
  );
}
