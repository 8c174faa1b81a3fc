// The one open account vault and the client-wide operations on it.

import {
  browserVaultBackend,
  deleteBrowserVaultDatabase,
  hasIndexedDb,
  PASSWORD_CHECK_KEY,
  wipeBrowserVaultNamespace,
} from "./browserVault";
import { invokeHost, isDesktopHost } from "./hostBridge";
import { clearMemoryVaults, memoryVaultBackend } from "./memoryVault";
import { nativeVaultBackend, prepareNativeVault } from "./nativeVault";
import { createSerialQueue, type SerialQueue } from "./serial";
import { VAULT_NOT_OPEN, type VaultBackend, type VaultChange } from "./vaultBackend";
import { vaultNamespace } from "./vaultNamespace";

export const VAULT_INDEX_KEY = "moxary.secure.index.v1";

interface OpenVault {
  namespace: string;
  backend: VaultBackend;
  // Index read-modify-writes of this vault run one at a time.
  indexWrites: SerialQueue;
  // The decrypted index, read from the back end once and replaced after each
  // new index this page wrote. Where the back end is this page's alone, no
  // later operation reads it again; where other pages write it too, the copy
  // holds only while the stored index's stamp is `stamp`.
  index?: readonly string[];
  stamp?: string;
  /** Differs for every vault opened in this page (see `secureChangeMark`). */
  serial: number;
}

let openVault: OpenVault | undefined;
let openings = 0;
// Closes run one after another, in call order, across all vaults.
const closeChain = createSerialQueue();

function requireOpenVault(): OpenVault {
  if (!openVault) throw new Error(VAULT_NOT_OPEN);
  return openVault;
}

export function currentVaultBackend(): VaultBackend {
  return requireOpenVault().backend;
}

/** The namespace of the open vault, if any. */
export function openVaultNamespace(): string | undefined {
  return openVault?.namespace;
}

/**
 * Opens the account's vault. Opening the vault that is already open returns at
 * once without checking the password again; opening another account's vault
 * closes the current one first. Callers never overlap two opens.
 */
export async function openSecureVault(email: string, password: string): Promise<void> {
  prepareSecureVault();
  const namespace = await vaultNamespace(email);
  if (openVault?.namespace === namespace) return;
  await closeSecureVault();

  let backend: VaultBackend;
  if (isDesktopHost()) backend = await nativeVaultBackend(namespace, password);
  else if (hasIndexedDb()) backend = await browserVaultBackend(namespace, password);
  else backend = memoryVaultBackend(namespace);

  openVault = { namespace, backend, indexWrites: createSerialQueue(), serial: ++openings };
}

/**
 * Starts what an open will need that does not depend on the account: in the desktop window,
 * the host's answer where the vault files live. Called while the person types.
 */
export function prepareSecureVault(): void {
  if (isDesktopHost()) prepareNativeVault();
}

/**
 * Closes the open vault. The vault counts as closed at once; the back end's
 * close joins the close chain and its failure is this call's failure.
 */
export function closeSecureVault(): Promise<void> {
  const closing = openVault;
  openVault = undefined;
  if (!closing) return closeChain.drain();
  return closeChain.run(() => closing.backend.close());
}

/** A stored JSON value; a missing or unreadable one reads as `undefined`. */
export function readStoredJson(text: string | null | undefined): unknown {
  if (text === undefined || text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

function parseIndex(text: string | undefined): string[] {
  const parsed = readStoredJson(text);
  if (!Array.isArray(parsed)) return [];
  return parsed.filter((member): member is string => typeof member === "string");
}

// Entries that live in the vault but never in its index.
function isUnindexedKey(key: string): boolean {
  return key === VAULT_INDEX_KEY || key === PASSWORD_CHECK_KEY;
}

async function vaultIndex(vault: OpenVault): Promise<readonly string[]> {
  const { backend } = vault;
  const cached = vault.index;
  if (!backend.shared) {
    if (cached) return cached;
    const read = parseIndex(await backend.get(VAULT_INDEX_KEY));
    // A reader that started before a write finished must not put back the older list.
    return (vault.index ??= read);
  }
  const stamp = await backend.shared.stamp(VAULT_INDEX_KEY);
  if (cached && stamp !== undefined && stamp === vault.stamp) return cached;
  // The index read after the stamp is that stamp's or a newer one; a newer one
  // only means the next call reads it again.
  const read = parseIndex(await backend.get(VAULT_INDEX_KEY));
  // A write of this page meanwhile left a newer copy: keep that one.
  if (vault.index === cached) {
    vault.index = read;
    vault.stamp = stamp;
  }
  return read;
}

/**
 * A text that stays the same while no other page has written the key, read without touching
 * the vault: a copy of the value read, or written by this page, under one mark is still the
 * stored value while the mark is unchanged. Undefined where another page's writes go unheard.
 * The desktop window is its vault's only page (the host's vault lives in the program, which
 * shows one window), as is a vault in this page's memory; browser tabs of the account tell
 * each other of their writes.
 */
export function secureChangeMark(key: string): string | undefined {
  const { backend, serial } = requireOpenVault();
  if (!backend.shared) return String(serial);
  const heard = backend.shared.heard?.(key);
  return heard === undefined ? undefined : `${serial}:${heard}`;
}

export async function secureGet(key: string): Promise<string | undefined> {
  return requireOpenVault().backend.get(key);
}

export interface SecureWriteOptions {
  /**
   * Whether the write completes only once it is on the device's storage (the
   * default). Pass false for values whose loss in a crash loses no key and no
   * account (the search archive, preferences, reminders): the write completes
   * once staged, reads see it at once, and it is saved behind the page's next
   * steps, with the next save of any write or at close.
   */
  durable?: boolean;
}

/**
 * Stages one change together with the index it leads to, then waits for a save
 * that holds both: one save per write, and writes staged while a save runs share
 * the next. A write that changes nothing (the stored value again, a key never
 * set removed) saves nothing. Staging runs one write at a time, and where other
 * pages write the vault too, one at a time across them, so each index builds on
 * the last.
 */
async function writeIndexed(
  change: VaultChange,
  nextIndex: (index: readonly string[]) => readonly string[] | undefined,
  options: SecureWriteOptions | undefined,
): Promise<void> {
  const vault = requireOpenVault();
  const { backend } = vault;
  const { shared } = backend;
  if (isUnindexedKey(change[0])) {
    await backend.stage([change]);
  } else {
    const update = async (): Promise<void> => {
      const next = nextIndex(await vaultIndex(vault));
      if (!next) {
        await backend.stage([change]);
        return;
      }
      await backend.stage([change, [VAULT_INDEX_KEY, JSON.stringify(next)]]);
      vault.index = next;
      vault.stamp = undefined;
      // Still under the lock, so the stamp is this write's. Without one the
      // next call reads the index again.
      if (shared) vault.stamp = await shared.stamp(VAULT_INDEX_KEY).catch(() => undefined);
    };
    await vault.indexWrites.run(() => (shared ? shared.exclusive(update) : update()));
  }
  // With nothing new staged, this answers the save already carrying it, or at once.
  if (options?.durable === false) backend.saveSoon();
  else await backend.save();
}

export function secureSet(key: string, value: string, options?: SecureWriteOptions): Promise<void> {
  return writeIndexed([key, value], (index) => (index.includes(key) ? undefined : [...index, key]), options);
}

export function secureRemove(key: string, options?: SecureWriteOptions): Promise<void> {
  return writeIndexed(
    [key, undefined],
    (index) => (index.includes(key) ? index.filter((k) => k !== key) : undefined),
    options,
  );
}

/**
 * Completes once every write staged before the call, durable or not, is on the device's
 * storage; saves nothing when nothing is staged. Lets one step stage several writes and
 * wait for a single save of them all.
 */
export function secureFlush(): Promise<void> {
  return requireOpenVault().backend.save();
}

/** The indexed entries whose key begins with the prefix, in index order. */
export async function secureListPrefix(prefix: string): Promise<Array<[string, string]>> {
  const vault = requireOpenVault();
  const { backend } = vault;
  const keys = (await vaultIndex(vault)).filter((key) => key.startsWith(prefix));
  const values = await Promise.all(keys.map((key) => backend.get(key)));
  const pairs: Array<[string, string]> = [];
  keys.forEach((key, i) => {
    const value = values[i];
    if (value !== undefined) pairs.push([key, value]);
  });
  return pairs;
}

/** Deletes one account's stored vault on this device. */
export async function resetAccountSecureStorage(email: string): Promise<void> {
  const namespace = await vaultNamespace(email);
  if (openVault?.namespace === namespace) await closeSecureVault();
  if (isDesktopHost()) {
    // The host applies the same e-mail rule itself.
    await invokeHost("reset_secure_storage", { email });
  } else {
    await wipeBrowserVaultNamespace(namespace);
  }
}

/** Deletes every vault of this client on the device. */
export async function resetIncompatibleSecureStorage(): Promise<void> {
  await closeSecureVault();
  clearMemoryVaults();
  if (isDesktopHost()) await invokeHost("reset_all_incompatible_secure_storage", {});
  else await deleteBrowserVaultDatabase();
}
