import { BellRing, EyeOff } from "lucide-react";
import { useState } from "react";
import type { NotificationScope, NotificationSettingLevel, NotificationState } from "../../engine/apiTypes";
import { errorMessage } from "../../session/errorMessage";
import { LEVEL_TEXT, notificationControls } from "./notificationLevels";

export interface NotificationSettingsProps {
  state: NotificationState | null;
  den: { id: string; name: string } | null;
  room: { id: string; name: string } | null;
  systemEnabled: boolean;
  onToggleSystem: () => void;
  onUpdate: (scope: NotificationScope, level: NotificationSettingLevel, scopeId?: string) => Promise<void>;
  onMarkAllRead: () => void;
}

export function NotificationSettings({ state, den, room, systemEnabled, onToggleSystem, onUpdate, onMarkAllRead }: Readonly<NotificationSettingsProps>) {
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const locked = saving || state === null;

  async function change(scope: NotificationScope, level: NotificationSettingLevel, scopeId?: string) {
    setSaving(true);
    setError(null);
    try {
      await onUpdate(scope, level, scopeId);
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setSaving(false);
    }
  }

  return (
    <div className="notification-settings">
      <div className="notification-privacy-rule">
        <EyeOff size={16} aria-hidden="true" />
        <div>
          <strong>No message previews</strong>
          <p>
            Moxary, your push provider, and the operating system receive no decrypted message text, mention targets, sender names, or
            notification previews. Alerts say only “New encrypted activity.”
          </p>
        </div>
      </div>
      <section className="notification-setting-group" aria-label="Device alerts">
        <p className="section-label">Device alerts</p>
        <p>
          <BellRing size={14} aria-hidden="true" />{" "}
          {systemEnabled ? "Generic system alerts are enabled on this device." : "System alerts are off on this device."}
        </p>
        <button type="button" className={systemEnabled ? "secondary-button" : "primary-button"} onClick={onToggleSystem}>
          {systemEnabled ? "Turn off system alerts" : "Enable system alerts"}
        </button>
      </section>
      <section className="notification-setting-group">
        {notificationControls(state, den, room).map((control) => (
          <label key={`${control.scope}:${control.scopeId ?? ""}`}>
            {control.label}
            <select
              value={control.value}
              disabled={locked}
              onChange={(event) => void change(control.scope, event.target.value as NotificationSettingLevel, control.scopeId)}
            >
              {control.levels.map((level) => (
                <option key={level} value={level}>
                  {level === "inherit" ? control.inheritText : LEVEL_TEXT[level]}
                </option>
              ))}
            </select>
          </label>
        ))}
      </section>
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      <p className="field-help">
        “Mentions” is decided only after this device decrypts a message while it is open. It is never sent to Moxary or used for background push.
      </p>
      <button
        type="button"
        className="secondary-button notification-mark-read"
        disabled={saving || !state?.unread.some((row) => row.count > 0)}
        onClick={onMarkAllRead}
      >
        Mark all as read
      </button>
    </div>
  );
}
