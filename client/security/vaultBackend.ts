// The interface of one opened account vault and the errors every back end shares.

/** One change to a vault: the text to store under the key, or undefined to remove the key. */
export type VaultChange = readonly [key: string, value: string | undefined];

export interface VaultBackend {
  /** The text stored under the key, or undefined when there is none. */
  get(key: string): Promise<string | undefined>;
  /** Stores the text; completes once a save holding it has completed. */
  set(key: string, value: string): Promise<void>;
  /** Removing a missing key is no error; completes once a save holding the removal has completed. */
  remove(key: string): Promise<void>;
  /**
   * Applies the changes in order and answers whether any of them changed the
   * vault (a value equal to the stored one, or the removal of a missing key,
   * changes nothing). Reads see them at once; the device's storage holds them
   * once a later `save` completes.
   */
  stage(changes: readonly VaultChange[]): Promise<boolean>;
  /**
   * Completes once every change staged before the call is on the device's
   * storage; with nothing staged since the last save began, it saves nothing.
   * A failed save fails every caller whose changes it carried.
   */
  save(): Promise<void>;
  /**
   * Saves what is staged a little later, behind the page's next steps, unless a
   * save carries it first. For changes whose loss in a crash loses no key and no
   * account; a failure leaves them staged for the next save.
   */
  saveSoon(): void;
  /** Releases the vault; the back end is not used again. */
  close(): Promise<void>;
  /** Present where other pages can write the same vault while this one holds it open (browser tabs). */
  shared?: SharedVault;
}

export interface SharedVault {
  /** Runs the task while no other page runs one on this vault. */
  exclusive<T>(task: () => Promise<T>): Promise<T>;
  /**
   * A text that differs after every write of the key, by any page, read
   * without decrypting the value; undefined while the key is missing.
   */
  stamp(key: string): Promise<string | undefined>;
  /**
   * How many writes of the key by other pages this page has been told of, counted without
   * touching the vault; each is counted once that page's write has completed. Absent where
   * other pages' writes go unheard.
   */
  heard?(key: string): number;
}

/** A back end from its own parts: set and remove are one staged change, then a save. */
export function vaultBackendOf(parts: Omit<VaultBackend, "set" | "remove" | "saveSoon"> & { saveSoon?(): void }): VaultBackend {
  return {
    saveSoon() {},
    ...parts,
    async set(key, value) {
      await parts.stage([[key, value]]);
      await parts.save();
    },
    async remove(key) {
      await parts.stage([[key, undefined]]);
      await parts.save();
    },
  };
}

export const VAULT_NOT_OPEN = "The secure device vault is not open";
export const HOST_VAULT_UNLOCK_FAILED =
  "This password cannot unlock the encrypted device keys stored on this device";
export const BROWSER_VAULT_UNLOCK_FAILED =
  "This password cannot unlock the encrypted vault stored on this device";

/** Raised when the host's vault refuses the password. */
export class SecureStorageUnlockError extends Error {
  constructor() {
    super(HOST_VAULT_UNLOCK_FAILED);
    this.name = "SecureStorageUnlockError";
  }
}

// The first two are the host vault's own texts for a wrong password; the last
// two match this client's unlock messages.
const UNLOCK_FAILURE_MARKERS = [
  "badfilekey",
  "invalid file failed to decode/decrypt age content",
  "cannot unlock the encrypted device keys",
  "cannot unlock the encrypted vault",
];

export function isVaultUnlockFailure(error: unknown): boolean {
  if (error instanceof SecureStorageUnlockError) return true;
  let message = "";
  if (typeof error === "string") message = error;
  else if (error instanceof Error) message = error.message;
  else if (typeof error === "object" && error !== null) {
    const candidate = (error as { message?: unknown }).message;
    if (typeof candidate === "string") message = candidate;
  }
  const lowered = message.toLowerCase();
  // The host's key derivation did not run (no memory, or its process died), so the password was
  // never tried: not a wrong password, and no reason to offer forgetting this device's keys.
  if (lowered.includes("scryptfailed")) return false;
  return UNLOCK_FAILURE_MARKERS.some((marker) => lowered.includes(marker));
}
