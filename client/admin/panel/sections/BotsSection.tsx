import { Bot, Download } from "lucide-react";
import { useState, type FormEvent } from "react";
import { apiClient } from "../../../engine/apiClient";
import type { DenBot } from "../../../engine/apiTypes";
import { apiBaseUrl } from "../../../engine/config";
import { generateDeviceKeys } from "../../../security/deviceKeys";
import { botCapabilities, botConfigurationFileName, botCreationProblem, type BotConfiguration } from "../../rules/botConfiguration";
import { LIMITS, textProblem } from "../../rules/fieldRules";
import { downloadJson } from "../../rules/files";
import { useSectionLoad, type SectionProps } from "../panelFrame";
import { SectionHeading } from "./SectionHeading";
import { shownName } from "../../../ui/names";
import { Handle, Name } from "../../../ui/Name";
import { NameInput } from "../../../ui/NameInput";

const BOT_CONFIGURATION_NOT_SAVED =
  "Bot created, but its configuration was not saved. Save it now: this device keeps no other copy once you leave this section.";

export function BotsSection(props: Readonly<SectionProps>) {
  const { panel, busy, isAdmin, act, setError } = props;
  const { token, den } = panel;
  const [bots, setBots] = useState<DenBot[]>([]);
  const [botName, setBotName] = useState("");
  const [passphrase, setPassphrase] = useState("");
  const [readMessages, setReadMessages] = useState(true);
  const [sendMessages, setSendMessages] = useState(true);
  // A configuration whose save was cancelled or failed: it exists nowhere else, so it is kept
  // here until it is saved.
  const [unsaved, setUnsaved] = useState<{ fileName: string; configuration: BotConfiguration } | null>(null);
  const saveConfiguration = async (fileName: string, configuration: BotConfiguration): Promise<boolean> => {
    let saved = false;
    try {
      saved = (await downloadJson(fileName, configuration, "Save bot configuration")).saved;
    } finally {
      setUnsaved(saved ? null : { fileName, configuration });
    }
    return saved;
  };
  const reload = async () => setBots(await apiClient.bots(token, den.id));
  useSectionLoad(props, isAdmin, reload);

  const create = (event: FormEvent) => {
    event.preventDefault();
    const capabilities = botCapabilities(readMessages, sendMessages);
    const problem = textProblem(botName, LIMITS.botName) ?? botCreationProblem(passphrase, capabilities);
    if (problem) {
      setError(problem);
      return;
    }
    void act(async () => {
      // Nothing of the bot stays on this device: the downloaded file is its only copy.
      const { keys, record } = await generateDeviceKeys(passphrase);
      const created = await apiClient.createBot(token, den.id, {
        name: botName,
        encryptionPublicKey: keys.encryptionPublicKey,
        signingPublicKey: keys.signingPublicKey,
        capabilities,
      });
      const configuration: BotConfiguration = {
        version: 1,
        apiUrl: apiBaseUrl,
        createdAt: new Date().toISOString(),
        bot: created.bot,
        token: created.token,
        protectedDevice: record,
      };
      await reload();
      setBotName("");
      setPassphrase("");
      const saved = await saveConfiguration(botConfigurationFileName(created.bot.name), configuration);
      return saved ? "Bot created and its one-time encrypted configuration downloaded." : BOT_CONFIGURATION_NOT_SAVED;
    });
  };

  const saveAgain = () => {
    if (!unsaved) return;
    void act(async () =>
      (await saveConfiguration(unsaved.fileName, unsaved.configuration))
        ? "Bot configuration downloaded."
        : BOT_CONFIGURATION_NOT_SAVED,
    );
  };

  const revoke = (bot: DenBot) => {
    if (!window.confirm(`Revoke ${shownName(bot.name)}? Every room key will rotate.`)) return;
    void act(async () => {
      await apiClient.revokeBot(token, den.id, bot.id);
      await reload();
      return `${shownName(bot.name)} revoked and room rekeys started.`;
    });
  };

  return (
    <div className="admin-stack">
      <SectionHeading title="Custom bots" lead="Bots are visible encrypted-room members with revocable, capability-scoped credentials." />
      <p className="bot-privacy-note">
        <Bot size={17} aria-hidden="true" /> A bot receives plaintext only after its own runtime decrypts a room key. Adding or
        revoking one rotates every room key. Keep the downloaded configuration and its passphrase separate.
      </p>
      {isAdmin && (
        <form className="bot-create-form" noValidate onSubmit={create}>
          <label>
            Bot display name
            <NameInput value={botName} onChange={(event) => setBotName(event.target.value)} minLength={1} maxLength={48} required placeholder="Welcome Fox" />
          </label>
          <label>
            Configuration passphrase
            <input
              type="password"
              value={passphrase}
              onChange={(event) => setPassphrase(event.target.value)}
              minLength={12}
              required
              autoComplete="new-password"
            />
          </label>
          <div className="bot-capabilities">
            <label className="admin-check-row">
              <input type="checkbox" checked={readMessages} onChange={(event) => setReadMessages(event.target.checked)} /> Read encrypted
              room events
            </label>
            <label className="admin-check-row">
              <input type="checkbox" checked={sendMessages} onChange={(event) => setSendMessages(event.target.checked)} /> Send encrypted
              room events
            </label>
          </div>
          <button type="submit" className="primary-button" disabled={busy}>
            <Download size={16} aria-hidden="true" /> Create and download config
          </button>
        </form>
      )}
      {unsaved && (
        <button type="button" className="secondary-button" disabled={busy} onClick={saveAgain}>
          <Download size={16} aria-hidden="true" /> Save {unsaved.configuration.bot.name}’s configuration
        </button>
      )}
      <div className="admin-list">
        {bots.length === 0 ? (
          <p className="admin-empty">No custom bots have been added.</p>
        ) : (
          bots.map((bot) => (
            <div className="bot-admin-row" key={bot.id}>
              <div className="member-admin-avatar">
                <Bot size={15} aria-hidden="true" />
              </div>
              <div>
                <strong>
                  <Name text={bot.name} />
                </strong>
                <p>
                  {bot.capabilities.join(" · ")} · {bot.revokedAt ? "revoked" : "active"}
                </p>
              </div>
              <button
                type="button"
                className="secondary-button danger-button"
                disabled={busy || Boolean(bot.revokedAt)}
                onClick={() => revoke(bot)}
              >
                Revoke
              </button>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
