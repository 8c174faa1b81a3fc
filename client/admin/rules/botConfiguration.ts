// The bot configuration file: the one copy of a new bot's keys and credential.

import type { BotCapability, DenBot } from "../../engine/apiTypes";
import type { DeviceVaultRecord } from "../../security/deviceKeys";
import { slugify } from "./files";

export const BOT_PASSPHRASE_MIN = 12;
export const BOT_PASSPHRASE_SHORT = "Use a bot-config passphrase of at least 12 characters.";
export const BOT_NO_CAPABILITY = "Choose at least one bot capability.";

export interface BotConfiguration {
  version: 1;
  apiUrl: string;
  createdAt: string;
  bot: DenBot;
  token: string;
  protectedDevice: DeviceVaultRecord;
}

/** Always read before send, whatever order the boxes were ticked in. */
export function botCapabilities(read: boolean, send: boolean): BotCapability[] {
  const capabilities: BotCapability[] = [];
  if (read) capabilities.push("read_messages");
  if (send) capabilities.push("send_messages");
  return capabilities;
}

/** The local checks that stop before any key is made; null when the creation may go on. */
export function botCreationProblem(passphrase: string, capabilities: readonly BotCapability[]): string | null {
  if (passphrase.length < BOT_PASSPHRASE_MIN) return BOT_PASSPHRASE_SHORT;
  if (capabilities.length === 0) return BOT_NO_CAPABILITY;
  return null;
}

export function botConfigurationFileName(botName: string): string {
  return `${slugify(botName)}-moxary-bot.json`;
}
