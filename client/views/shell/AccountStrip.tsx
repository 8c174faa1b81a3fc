import { Lock, LogOut, Moon, Settings, Sun } from "lucide-react";
import { initials } from "../../session/utilities";
import { HandleText, Name } from "../../ui/Name";
import { shownName } from "../../ui/names";

export interface AccountStripProps {
  name: string;
  handle: string;
  theme: "dark" | "light";
  screenLockEnabled: boolean;
  onToggleTheme: () => void;
  onAccountSettings: () => void;
  onLock: () => void;
  onSignOut: () => void;
}

export function AccountStrip({ name, handle, theme, screenLockEnabled, onToggleTheme, onAccountSettings, onLock, onSignOut }: Readonly<AccountStripProps>) {
  const themeLabel = `Use ${theme === "dark" ? "light" : "dark"} mode`;
  return (
    <div className="account-strip">
      <span className="account-avatar" aria-hidden="true">
        {initials(shownName(name))}
      </span>
      <span className="account-copy">
        <strong>
          <Name text={name} />
        </strong>
        <span className="mono">
          <HandleText handle={handle} />
        </span>
      </span>
      <span className="account-actions">
        <button type="button" className="icon-button" title={themeLabel} aria-label={themeLabel} onClick={onToggleTheme}>
          {theme === "dark" ? <Sun size={16} aria-hidden="true" /> : <Moon size={16} aria-hidden="true" />}
        </button>
        <button type="button" className="icon-button" title="Account settings" aria-label="Account settings" onClick={onAccountSettings}>
          <Settings size={16} aria-hidden="true" />
        </button>
        {screenLockEnabled && (
          <button type="button" className="icon-button" title="Lock Moxary" aria-label="Lock Moxary" onClick={onLock}>
            <Lock size={16} aria-hidden="true" />
          </button>
        )}
        <button type="button" className="icon-button" title="Sign out" aria-label="Sign out" onClick={onSignOut}>
          <LogOut size={16} aria-hidden="true" />
        </button>
      </span>
    </div>
  );
}
