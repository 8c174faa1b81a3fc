// Conversation keys in the session's own vault, sealed under the device's vault key with
// the key's scope (id and key version) as additional data, in the same records that
// security/roomKeys.ts writes to the page's open vault.

import type { EngineSession } from "./engineSession";
import { importVaultKey, keyScopeName, openBox, ROOM_KEY_PREFIX, sealBox, type SealedBox } from "../security/roomKeys";

export const DEN_RECOVERY_PREFIX = "moxary.den-recovery.v1.";

export function denRecoveryStorageKey(denId: string): string {
  return DEN_RECOVERY_PREFIX + denId;
}

export async function keepRoomKey(
  engine: EngineSession,
  id: string,
  key: Uint8Array<ArrayBuffer>,
  keyVersion: number,
): Promise<void> {
  const scope = keyScopeName(id, keyVersion);
  const sealed = await sealBox(await importVaultKey(engine.deviceKeys.vaultKey), key, scope);
  await engine.vault.secureSet(ROOM_KEY_PREFIX + scope, JSON.stringify(sealed));
}

/**
 * The stored key of one key version, or undefined. A record that no longer opens is
 * removed, so the key is fetched again as if it had never been stored.
 */
export async function storedRoomKey(
  engine: EngineSession,
  id: string,
  keyVersion: number,
): Promise<Uint8Array<ArrayBuffer> | undefined> {
  const scope = keyScopeName(id, keyVersion);
  const entry = ROOM_KEY_PREFIX + scope;
  const stored = await engine.vault.secureGet(entry);
  if (stored === undefined) return undefined;
  try {
    return await openBox(await importVaultKey(engine.deviceKeys.vaultKey), JSON.parse(stored) as SealedBox, scope);
  } catch {
    await engine.vault.secureRemove(entry);
    return undefined;
  }
}
