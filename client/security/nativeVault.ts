import { utf8Decode, utf8Encode } from "./encoding";
import { hostBridge, invokeHost, type ShellInternals } from "./hostBridge";
import { createChangeSaver } from "./serial";
import { isVaultUnlockFailure, SecureStorageUnlockError, vaultBackendOf, type VaultBackend } from "./vaultBackend";

export const NATIVE_VAULT_CLIENT = "moxary-client";
/**
 * How long a save asked for with `saveSoon` waits for a save that would carry it anyway. Each save
 * costs a whole key derivation (seconds of a core), and in a lively room every message touches the
 * search archive, so those writes, whose loss in a crash loses no key, are gathered for a minute;
 * closing the vault or quitting writes them at once.
 */
export const SAVE_SOON_DELAY_MS = 60_000;
// The host path service's number for the application's local data folder.
const LOCAL_DATA_DIRECTORY = 15;

export function vaultFileName(namespace: string): string {
  return `moxary-${namespace}.stronghold`;
}

// The data folder by host: it stays the same while the program runs, so one window asks once.
const folderLookups = new WeakMap<ShellInternals, Promise<string>>();

function dataFolder(): Promise<string> {
  const bridge = hostBridge();
  const known = bridge && folderLookups.get(bridge);
  if (known) return known;
  const lookup = invokeHost<string>("plugin:path|resolve_directory", { directory: LOCAL_DATA_DIRECTORY });
  if (!bridge) return lookup;
  folderLookups.set(bridge, lookup);
  // A failed lookup fails the open that waits for it; the next open asks again.
  lookup.catch(() => {
    if (folderLookups.get(bridge) === lookup) folderLookups.delete(bridge);
  });
  return lookup;
}

/**
 * Asks the host for the vault files' folder ahead of the first open (the sign-in page calls it
 * while the person types), so the open that follows a click starts with its key derivation.
 */
export function prepareNativeVault(): void {
  if (hostBridge()) void dataFolder().catch(() => undefined);
}

/** A vault on the host's encrypted vault file for this namespace. */
export async function nativeVaultBackend(namespace: string, password: string): Promise<VaultBackend> {
  const folder = await dataFolder();
  const snapshotPath = await invokeHost<string>("plugin:path|join", {
    paths: [folder, vaultFileName(namespace)],
  });

  try {
    await invokeHost("plugin:vault|initialize", { snapshotPath, password });
  } catch (error) {
    if (isVaultUnlockFailure(error)) throw new SecureStorageUnlockError();
    throw error;
  }

  const client = NATIVE_VAULT_CLIENT;
  try {
    await invokeHost("plugin:vault|load_client", { snapshotPath, client });
  } catch {
    // A fresh vault file holds no client yet.
    try {
      await invokeHost("plugin:vault|create_client", { snapshotPath, client });
    } catch (error) {
      // The host keeps the vault and its file key loaded since initialize;
      // nothing will ever close a vault whose open failed, so release it here.
      await invokeHost("plugin:vault|destroy", { snapshotPath }).catch(() => undefined);
      throw error;
    }
  }

  // Every save re-encrypts the whole file under a deliberately slow key
  // derivation, so the changes staged while one save runs share the next one,
  // and nothing is saved when nothing changed.
  const saver = createChangeSaver(async () => {
    await invokeHost("plugin:vault|save", { snapshotPath });
  }, SAVE_SOON_DELAY_MS);

  return vaultBackendOf({
    async get(key) {
      const bytes = await invokeHost<unknown>("plugin:vault|get_store_record", {
        snapshotPath,
        client,
        key,
      });
      if (bytes === null || bytes === undefined) return undefined;
      if (!Array.isArray(bytes)) throw new Error("The host vault answered a record that is not bytes");
      return utf8Decode(Uint8Array.from(bytes as number[]));
    },
    async stage(changes) {
      // One at a time: the host runs commands concurrently, and a later change
      // of the same key must land last. The host answers what the key held
      // before, which tells whether anything changed.
      let changed = false;
      for (const [key, value] of changes) {
        if (value === undefined) {
          const removed = await invokeHost<unknown>("plugin:vault|remove_store_record", { snapshotPath, client, key });
          if (removed !== null && removed !== undefined) changed = true;
        } else {
          const bytes = Array.from(utf8Encode(value));
          const previous = await invokeHost<unknown>("plugin:vault|save_store_record", {
            snapshotPath,
            client,
            key,
            value: bytes,
          });
          if (!sameBytes(previous, bytes)) changed = true;
        }
      }
      if (changed) saver.changed();
      return changed;
    },
    save: saver.save,
    saveSoon: saver.saveSoon,
    async close() {
      // The host writes whatever is still staged as it forgets the vault.
      saver.stop();
      await invokeHost("plugin:vault|destroy", { snapshotPath });
    },
  });
}

function sameBytes(previous: unknown, bytes: readonly number[]): boolean {
  return Array.isArray(previous) && previous.length === bytes.length && previous.every((b, i) => b === bytes[i]);
}
