import { vaultBackendOf, type VaultBackend } from "./vaultBackend";

// Lives as long as the page: re-opening a namespace finds its earlier map.
const memoryTable = new Map<string, Map<string, string>>();

/** A vault kept only in memory; used when neither the host nor IndexedDB exists. */
export function memoryVaultBackend(namespace: string): VaultBackend {
  let entries = memoryTable.get(namespace);
  if (!entries) {
    entries = new Map();
    memoryTable.set(namespace, entries);
  }
  const map = entries;
  return vaultBackendOf({
    async get(key) {
      return map.get(key);
    },
    async stage(changes) {
      let changed = false;
      for (const [key, value] of changes) {
        if (map.get(key) === value) continue;
        changed = true;
        if (value === undefined) map.delete(key);
        else map.set(key, value);
      }
      return changed;
    },
    async save() {},
    async close() {},
  });
}

export function dropMemoryVaultNamespace(namespace: string): void {
  memoryTable.delete(namespace);
}

export function clearMemoryVaults(): void {
  memoryTable.clear();
}
