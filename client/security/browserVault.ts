import { base64Decode, base64Encode, randomBytes, utf8Decode, utf8Encode } from "./encoding";
import { dropMemoryVaultNamespace } from "./memoryVault";
import { derivePasswordKey, PASSWORD_SALT_BYTES } from "./passwordKey";
import { BROWSER_VAULT_UNLOCK_FAILED, vaultBackendOf, type VaultBackend } from "./vaultBackend";

export const BROWSER_VAULT_DATABASE = "moxary-secure-v1";
const DATABASE_VERSION = 1;
const RECORDS_STORE = "records";
export const PASSWORD_CHECK_KEY = "moxary.secure.password-check.v1";
const PASSWORD_CHECK_VALUE = "v1";

export const BROWSER_VAULT_TEXTS = {
  openFailed: "Could not open the encrypted browser vault",
  requestFailed: "Browser vault operation failed",
  transactionFailed: "Browser vault transaction failed",
  transactionAborted: "Browser vault transaction was aborted",
  deleteFailed: "Could not delete the incompatible browser vault",
  deleteBlocked: "Close other Moxary tabs before resetting secure storage",
} as const;

export function saltRecordKey(namespace: string): string {
  return `meta:${namespace}:salt`;
}

export function dataRecordKey(namespace: string, entryKey: string): string {
  return `data:${namespace}:${entryKey}`;
}

/** The stored form of one encrypted value (standard padded base64). */
export interface BrowserDataRecord {
  nonce: string;
  ciphertext: string;
}

function indexedDbFactory(): IDBFactory | undefined {
  const factory = (globalThis as { indexedDB?: IDBFactory }).indexedDB;
  return factory ?? undefined;
}

export function hasIndexedDb(): boolean {
  return indexedDbFactory() !== undefined;
}

function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error(BROWSER_VAULT_TEXTS.requestFailed));
  });
}

function transactionDone(transaction: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () =>
      reject(transaction.error ?? new Error(BROWSER_VAULT_TEXTS.transactionFailed));
    transaction.onabort = () =>
      reject(transaction.error ?? new Error(BROWSER_VAULT_TEXTS.transactionAborted));
  });
}

function openDatabase(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = factory.open(BROWSER_VAULT_DATABASE, DATABASE_VERSION);
    } catch (error) {
      reject(error);
      return;
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains(RECORDS_STORE)) db.createObjectStore(RECORDS_STORE);
    };
    request.onsuccess = () => {
      const db = request.result;
      // Another page wants to upgrade or delete the database: step aside.
      db.onversionchange = () => db.close();
      resolve(db);
    };
    request.onerror = () => reject(request.error ?? new Error(BROWSER_VAULT_TEXTS.openFailed));
  });
}

async function readRecord(db: IDBDatabase, key: string): Promise<unknown> {
  const transaction = db.transaction(RECORDS_STORE, "readonly");
  const [value] = await Promise.all([
    requestResult(transaction.objectStore(RECORDS_STORE).get(key)),
    transactionDone(transaction),
  ]);
  return value;
}

/** Puts each record, or deletes its key where the record is undefined, in order and in one transaction. */
async function writeRecords(db: IDBDatabase, records: ReadonlyArray<readonly [string, unknown]>): Promise<void> {
  const transaction = db.transaction(RECORDS_STORE, "readwrite");
  const done = transactionDone(transaction);
  const store = transaction.objectStore(RECORDS_STORE);
  for (const [key, value] of records) {
    if (value === undefined) store.delete(key);
    else store.put(value, key);
  }
  await done;
}

/** Runs the task under the browser's lock of this name, shared by every tab; alone where there is none. */
async function underPageLock<T>(name: string, task: () => Promise<T>): Promise<T> {
  const locks = (globalThis as { navigator?: { locks?: LockManager } }).navigator?.locks;
  // The lock is held until the task's promise settles.
  return locks ? await locks.request(name, task) : await task();
}

/**
 * Reads the namespace's salt, creating it when missing. The create re-checks
 * inside its own write transaction so that two tabs opening a new account at
 * once cannot overwrite each other's salt (which would strand the first one's
 * records under a key nobody can derive again).
 */
async function loadOrCreateSalt(
  db: IDBDatabase,
  namespace: string,
): Promise<{ salt: Uint8Array<ArrayBuffer>; isNew: boolean }> {
  const key = saltRecordKey(namespace);
  const existing = await readRecord(db, key);
  if (typeof existing === "string") return { salt: base64Decode(existing), isNew: false };

  const fresh = base64Encode(randomBytes(PASSWORD_SALT_BYTES));
  const transaction = db.transaction(RECORDS_STORE, "readwrite");
  const done = transactionDone(transaction);
  const store = transaction.objectStore(RECORDS_STORE);
  let raced: unknown;
  const check = store.get(key);
  // Decide inside the request callback, while the transaction is still active.
  check.onsuccess = () => {
    raced = check.result;
    if (typeof raced !== "string") store.put(fresh, key);
  };
  await done;
  if (typeof raced === "string") return { salt: base64Decode(raced), isNew: false };
  return { salt: base64Decode(fresh), isNew: true };
}

/** The channel on which the pages holding one namespace's vault tell each other of their writes. */
function writesChannel(namespace: string): BroadcastChannel | undefined {
  if (typeof BroadcastChannel !== "function") return undefined;
  const channel = new BroadcastChannel(`${BROWSER_VAULT_DATABASE}:${namespace}:writes`);
  // Node (the tests) would otherwise keep running for as long as a channel is open.
  (channel as { unref?(): void }).unref?.();
  return channel;
}

interface HeardWrites {
  heard(key: string): number;
  /** Tells the other pages of this page's completed write of the keys. */
  tell(keys: string[]): void;
  close(): void;
}

/** Counts the writes other pages tell of, by key; undefined where pages cannot tell each other. */
function hearWrites(namespace: string): HeardWrites | undefined {
  const channel = writesChannel(namespace);
  if (!channel) return undefined;
  const counts = new Map<string, number>();
  // Counted for every key: a wiped namespace, a message this page cannot read, and a page
  // restored from the back-forward cache, which heard nothing while it was kept there.
  let everything = 0;
  channel.onmessage = (event: MessageEvent) => {
    const keys = (event.data as { keys?: unknown } | null)?.keys;
    if (!Array.isArray(keys) || !keys.every((key) => typeof key === "string")) {
      everything++;
      return;
    }
    for (const key of keys as string[]) counts.set(key, (counts.get(key) ?? 0) + 1);
  };
  channel.onmessageerror = () => {
    everything++;
  };
  const restored = (event: Event) => {
    if ((event as PageTransitionEvent).persisted) everything++;
  };
  globalThis.addEventListener?.("pageshow", restored);
  return {
    heard: (key) => everything + (counts.get(key) ?? 0),
    tell: (keys) => channel.postMessage({ keys }),
    close() {
      globalThis.removeEventListener?.("pageshow", restored);
      channel.close();
    },
  };
}

async function sealRecord(key: CryptoKey, entryKey: string, value: string): Promise<BrowserDataRecord> {
  const nonce = randomBytes(12);
  const ciphertext = await crypto.subtle.encrypt(
    { name: "AES-GCM", iv: nonce, additionalData: utf8Encode(entryKey) },
    key,
    utf8Encode(value),
  );
  return { nonce: base64Encode(nonce), ciphertext: base64Encode(new Uint8Array(ciphertext)) };
}

/** A vault in the browser database, encrypted under a key derived from the password. */
export async function browserVaultBackend(namespace: string, password: string): Promise<VaultBackend> {
  const factory = indexedDbFactory();
  if (!factory) throw new Error(BROWSER_VAULT_TEXTS.openFailed);
  const db = await openDatabase(factory);

  let backend: VaultBackend;
  // Listening before anything is read: a write told of later is counted after the read.
  const writes = hearWrites(namespace);
  try {
    const { salt, isNew } = await loadOrCreateSalt(db, namespace);
    const key = await derivePasswordKey(password, salt);

    const get = async (entryKey: string): Promise<string | undefined> => {
      const record = await readRecord(db, dataRecordKey(namespace, entryKey));
      if (record === undefined) return undefined;
      let plaintext: ArrayBuffer;
      try {
        const { nonce, ciphertext } = record as BrowserDataRecord;
        plaintext = await crypto.subtle.decrypt(
          { name: "AES-GCM", iv: base64Decode(nonce), additionalData: utf8Encode(entryKey) },
          key,
          base64Decode(ciphertext),
        );
      } catch {
        throw new Error(BROWSER_VAULT_UNLOCK_FAILED);
      }
      return utf8Decode(plaintext);
    };

    backend = vaultBackendOf({
      get,
      async stage(changes) {
        // An entry that already holds its value is left as it is.
        const current = await Promise.all(changes.map(([entryKey]) => get(entryKey)));
        const changed = changes.filter(([, value], i) => current[i] !== value);
        if (changed.length === 0) return false;
        // Sealed first: a transaction that waits on anything else commits early.
        const records = await Promise.all(
          changed.map(async ([entryKey, value]) => {
            const record = value === undefined ? undefined : await sealRecord(key, entryKey, value);
            return [dataRecordKey(namespace, entryKey), record] as const;
          }),
        );
        // One transaction, so other tabs read an entry and the index listing it
        // together, or neither.
        await writeRecords(db, records);
        // Told once committed, so a page that reads the keys again on hearing it reads these values.
        writes?.tell(changed.map(([entryKey]) => entryKey));
        return true;
      },
      // Every transaction is complete before its change counts as staged.
      async save() {},
      async close() {
        writes?.close();
        db.close();
      },
      shared: {
        exclusive: (task) => underPageLock(`${BROWSER_VAULT_DATABASE}:${namespace}`, task),
        // Every write draws a fresh random nonce.
        async stamp(entryKey) {
          const record = await readRecord(db, dataRecordKey(namespace, entryKey));
          return record === undefined ? undefined : (record as BrowserDataRecord).nonce;
        },
        ...(writes && { heard: writes.heard }),
      },
    });

    if (isNew) {
      await backend.set(PASSWORD_CHECK_KEY, PASSWORD_CHECK_VALUE);
    } else {
      // A check entry that does not decrypt already fails with the unlock text.
      const check = await backend.get(PASSWORD_CHECK_KEY);
      if (check !== PASSWORD_CHECK_VALUE) throw new Error(BROWSER_VAULT_UNLOCK_FAILED);
    }
  } catch (error) {
    writes?.close();
    db.close();
    throw error;
  }
  return backend;
}

/** Removes one namespace's records (or, without IndexedDB, its memory map). */
export async function wipeBrowserVaultNamespace(namespace: string): Promise<void> {
  const factory = indexedDbFactory();
  if (!factory) {
    dropMemoryVaultNamespace(namespace);
    return;
  }
  const db = await openDatabase(factory);
  try {
    const saltKey = saltRecordKey(namespace);
    const dataPrefix = `data:${namespace}:`;
    const transaction = db.transaction(RECORDS_STORE, "readwrite");
    const done = transactionDone(transaction);
    const store = transaction.objectStore(RECORDS_STORE);
    const cursorRequest = store.openKeyCursor();
    cursorRequest.onsuccess = () => {
      const cursor = cursorRequest.result;
      if (!cursor) return;
      const key = cursor.key;
      if (typeof key === "string" && (key === saltKey || key.startsWith(dataPrefix))) {
        store.delete(key);
      }
      cursor.continue();
    };
    await done;
  } finally {
    db.close();
  }
  // Every key of the namespace changed for the pages that hold it open.
  const channel = writesChannel(namespace);
  channel?.postMessage({ wiped: true });
  channel?.close();
}

/** Deletes the whole browser database; refuses while another page holds it open. */
export function deleteBrowserVaultDatabase(): Promise<void> {
  const factory = indexedDbFactory();
  if (!factory) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const request = factory.deleteDatabase(BROWSER_VAULT_DATABASE);
    request.onsuccess = () => resolve();
    request.onerror = () => reject(request.error ?? new Error(BROWSER_VAULT_TEXTS.deleteFailed));
    request.onblocked = () => reject(new Error(BROWSER_VAULT_TEXTS.deleteBlocked));
  });
}
