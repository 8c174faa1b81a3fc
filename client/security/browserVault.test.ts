import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  BROWSER_VAULT_DATABASE,
  BROWSER_VAULT_TEXTS,
  browserVaultBackend,
  deleteBrowserVaultDatabase,
  wipeBrowserVaultNamespace,
} from "./browserVault";
import {
  closeSecureVault,
  openSecureVault,
  secureGet,
  secureSet,
  VAULT_INDEX_KEY,
} from "./secureVault";
import { vaultNamespace } from "./vaultNamespace";

const NS = "a".repeat(64);
const OTHER_NS = "b".repeat(64);
const WRONG = "This password cannot unlock the encrypted vault stored on this device";

let factory: IDBFactory;

beforeEach(() => {
  factory = new IDBFactory();
  (globalThis as { indexedDB?: IDBFactory }).indexedDB = factory;
});

afterEach(async () => {
  await closeSecureVault().catch(() => undefined);
  delete (globalThis as { indexedDB?: IDBFactory }).indexedDB;
});

// Raw access to the database, as another page (or an attacker with disk access) would have.
function rawOpen(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = factory.open(BROWSER_VAULT_DATABASE, 1);
    request.onupgradeneeded = () => request.result.createObjectStore("records");
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

async function rawAll(): Promise<Map<string, unknown>> {
  const db = await rawOpen();
  const store = db.transaction("records", "readonly").objectStore("records");
  const [keys, values] = await Promise.all([
    new Promise<IDBValidKey[]>((r) => (store.getAllKeys().onsuccess = (e) => r((e.target as IDBRequest).result))),
    new Promise<unknown[]>((r) => (store.getAll().onsuccess = (e) => r((e.target as IDBRequest).result))),
  ]);
  db.close();
  return new Map(keys.map((k, i) => [String(k), values[i]]));
}

async function rawPut(key: string, value: unknown): Promise<void> {
  const db = await rawOpen();
  const tx = db.transaction("records", "readwrite");
  tx.objectStore("records").put(value, key);
  await new Promise((r) => (tx.oncomplete = r));
  db.close();
}

describe("browser vault back end", () => {
  it("the first open writes exactly the salt and the password-check entry, in the stored layout", async () => {
    const backend = await browserVaultBackend(NS, "pw");
    await backend.close();
    const records = await rawAll();
    expect([...records.keys()].sort()).toEqual([
      `data:${NS}:moxary.secure.password-check.v1`,
      `meta:${NS}:salt`,
    ]);
    const salt = records.get(`meta:${NS}:salt`) as string;
    expect(salt).toMatch(/^[A-Za-z0-9+/]{22}==$/); // 16 bytes, standard padded base64
    const check = records.get(`data:${NS}:moxary.secure.password-check.v1`) as Record<string, string>;
    expect(Object.keys(check).sort()).toEqual(["ciphertext", "nonce"]);
    expect(check.nonce).toMatch(/^[A-Za-z0-9+/]{16}$/); // 12 bytes
    expect(atob(check.ciphertext!)).toHaveLength(2 + 16); // "v1" and the tag
  });

  it("stores values that survive a re-open with the same password", async () => {
    const first = await browserVaultBackend(NS, "pw");
    await first.set("greeting", "hej då ✓");
    await first.close();
    const second = await browserVaultBackend(NS, "pw");
    expect(await second.get("greeting")).toBe("hej då ✓");
    expect(await second.get("missing")).toBeUndefined();
    await second.remove("greeting");
    expect(await second.get("greeting")).toBeUndefined();
    await second.close();
  });

  it("refuses another password and leaves no connection open", async () => {
    (await browserVaultBackend(NS, "pw")).close();
    await expect(browserVaultBackend(NS, "not it")).rejects.toThrow(WRONG);
    // A connection left open would block the deletion.
    await expect(deleteBrowserVaultDatabase()).resolves.toBeUndefined();
  });

  it.each([
    ["missing", undefined],
    ["not v1", "v2"],
  ])("refuses an existing namespace whose password check is %s", async (_name, checkValue) => {
    const backend = await browserVaultBackend(NS, "pw");
    if (checkValue === undefined) await backend.remove("moxary.secure.password-check.v1");
    else await backend.set("moxary.secure.password-check.v1", checkValue);
    await backend.close();
    await expect(browserVaultBackend(NS, "pw")).rejects.toThrow(WRONG);
  });

  it("a record copied under another entry key does not decrypt there", async () => {
    const backend = await browserVaultBackend(NS, "pw");
    await backend.set("moxary.room-key.v1.r1", "secret");
    const records = await rawAll();
    await rawPut(`data:${NS}:moxary.room-key.v1.r2`, records.get(`data:${NS}:moxary.room-key.v1.r1`));
    await expect(backend.get("moxary.room-key.v1.r2")).rejects.toThrow(WRONG);
    expect(await backend.get("moxary.room-key.v1.r1")).toBe("secret");
    await backend.close();
  });

  it("draws a fresh nonce for every write, and writes nothing for the value already stored", async () => {
    const backend = await browserVaultBackend(NS, "pw");
    const nonce = async () => ((await rawAll()).get(`data:${NS}:k`) as { nonce: string }).nonce;
    const nonces: string[] = [];
    for (const value of ["same", "other", "same"]) {
      await backend.set("k", value);
      nonces.push(await nonce());
    }
    expect(new Set(nonces).size).toBe(3);
    expect(await backend.stage([["k", "same"]])).toBe(false);
    await backend.set("k", "same");
    expect(await nonce()).toBe(nonces[2]);
    await backend.close();
  });

  it("two namespaces opened at once each keep their own salt", async () => {
    const [a, b] = await Promise.all([browserVaultBackend(NS, "pa"), browserVaultBackend(OTHER_NS, "pb")]);
    await Promise.all([a.close(), b.close()]);
    await expect(browserVaultBackend(NS, "pa").then((x) => x.close())).resolves.toBeUndefined();
    await expect(browserVaultBackend(OTHER_NS, "pb").then((x) => x.close())).resolves.toBeUndefined();
  });

  it("the same new namespace opened twice at once keeps one salt both can use", async () => {
    const opens = await Promise.allSettled([browserVaultBackend(NS, "pw"), browserVaultBackend(NS, "pw")]);
    const opened = opens.flatMap((r) => (r.status === "fulfilled" ? [r.value] : []));
    expect(opened.length).toBeGreaterThan(0);
    for (const [i, backend] of opened.entries()) {
      await backend.set(`k${i}`, "v");
      await backend.close();
    }
    // Whatever the race, everything written must open later under the one stored salt.
    const again = await browserVaultBackend(NS, "pw");
    for (const i of opened.keys()) expect(await again.get(`k${i}`)).toBe("v");
    await again.close();
  });
});

describe("wiping and deleting", () => {
  it("wipes one namespace's salt and data and leaves other namespaces", async () => {
    const a = await browserVaultBackend(NS, "pw");
    await a.set("k", "a");
    await a.close();
    const b = await browserVaultBackend(OTHER_NS, "pw");
    await b.set("k", "b");
    await b.close();
    // A record whose key merely contains the namespace later on must stay.
    await rawPut(`meta:${OTHER_NS}:data:${NS}:x`, "keep");

    await wipeBrowserVaultNamespace(NS);
    const keys = [...(await rawAll()).keys()];
    expect(keys.filter((k) => k.includes(`:${NS}:`) && !k.startsWith(`meta:${OTHER_NS}`))).toEqual([]);
    expect(keys).toContain(`data:${OTHER_NS}:k`);
    expect(keys).toContain(`meta:${OTHER_NS}:data:${NS}:x`);
    // A new salt means a new, empty vault that any password opens.
    const fresh = await browserVaultBackend(NS, "another");
    expect(await fresh.get("k")).toBeUndefined();
    await fresh.close();
  });

  it("deleting the database is refused while another page keeps it open", async () => {
    const other = await rawOpen(); // has no versionchange handler, so it never steps aside
    await expect(deleteBrowserVaultDatabase()).rejects.toThrow(BROWSER_VAULT_TEXTS.deleteBlocked);
    other.close();
  });

  it("an open vault connection steps aside for a deletion", async () => {
    await browserVaultBackend(NS, "pw");
    await expect(deleteBrowserVaultDatabase()).resolves.toBeUndefined();
    expect((await rawAll()).size).toBe(0);
  });
});

describe("secure vault on the browser database", () => {
  it("uses the database when there is no host and the index is stored encrypted", async () => {
    await openSecureVault("Alice@example.com", "pw");
    await secureSet("pref", "dark");
    await closeSecureVault();
    await expect(openSecureVault("alice@example.com", "wrong")).rejects.toThrow(WRONG);
    await openSecureVault("alice@example.com", "pw");
    expect(await secureGet("pref")).toBe("dark");
    expect(await secureGet(VAULT_INDEX_KEY)).toBe('["pref"]');
    const ns = await vaultNamespace("alice@example.com");
    expect((await rawAll()).get(`data:${ns}:${VAULT_INDEX_KEY}`)).toHaveProperty("ciphertext");
  });
});

describe("two tabs of one account", () => {
  type Tab = typeof import("./secureVault");
  const PREFIX = "moxary.room-key.v1.";
  let tabs: Tab[] = [];

  // Each tab is its own copy of the client's modules over the one database.
  async function openTab(): Promise<Tab> {
    vi.resetModules();
    const tab = await import("./secureVault");
    await tab.openSecureVault("alice@example.com", "pw");
    tabs.push(tab);
    return tab;
  }

  async function listed(tab: Tab): Promise<string[]> {
    return (await tab.secureListPrefix(PREFIX)).map(([key]) => key.slice(PREFIX.length));
  }

  // The browser's lock manager as all tabs share it: one holder per name, the others wait in order.
  function installLocks(): { requests: () => number } {
    const tails = new Map<string, Promise<unknown>>();
    let requests = 0;
    vi.stubGlobal("navigator", {
      locks: {
        request(name: string, callback: (lock: unknown) => Promise<unknown>) {
          requests += 1;
          const granted = (tails.get(name) ?? Promise.resolve()).then(() => callback({ name, mode: "exclusive" }));
          tails.set(name, granted.catch(() => undefined));
          return granted;
        },
      },
    });
    return { requests: () => requests };
  }

  afterEach(async () => {
    for (const tab of tabs) await tab.closeSecureVault().catch(() => undefined);
    tabs = [];
    vi.unstubAllGlobals();
  });

  const addR1 = (b: Tab) => b.secureSet(`${PREFIX}r1`, "k1");
  // A tab still running an earlier client writes the entry and the index it read itself.
  const addR1Directly = async (b: Tab) => {
    const backend = b.currentVaultBackend();
    const index = JSON.parse((await backend.get(VAULT_INDEX_KEY)) ?? "[]") as string[];
    await backend.set(`${PREFIX}r1`, "k1");
    await backend.set(VAULT_INDEX_KEY, JSON.stringify([...index, `${PREFIX}r1`]));
  };

  it.each<[string, (b: Tab) => Promise<unknown>, (a: Tab) => Promise<unknown>, string[]]>([
    ["lists afterwards", addR1, async () => undefined, ["r0", "r1"]],
    ["writes afterwards", addR1, (a) => a.secureSet(`${PREFIX}r2`, "k2"), ["r0", "r1", "r2"]],
    ["removes another key afterwards", addR1, (a) => a.secureRemove(`${PREFIX}r0`), ["r1"]],
    ["writes after an earlier client in the other tab added it", addR1Directly, (a) => a.secureSet(`${PREFIX}r2`, "k2"), ["r0", "r1", "r2"]],
  ])("a tab that %s keeps the key the other tab added listed", async (_name, add, act, want) => {
    const a = await openTab();
    const b = await openTab();
    await a.secureSet(`${PREFIX}r0`, "k0"); // a now holds its copy of the index
    await add(b);
    await act(a);
    expect(await listed(a)).toEqual(want);
    expect(await listed(b)).toEqual(want);
  });

  it("a tab's index update waits for the other tab's update under way", async () => {
    const locks = installLocks();
    const a = await openTab();
    const b = await openTab();
    await a.secureSet(`${PREFIX}r0`, "k0");

    // Hold a's write after it has read the index, just before it stores it.
    const backendA = a.currentVaultBackend();
    const stage = backendA.stage.bind(backendA);
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    let staging!: () => void;
    const reachedStage = new Promise<void>((resolve) => (staging = resolve));
    vi.spyOn(backendA, "stage").mockImplementationOnce(async (changes) => {
      staging();
      await gate;
      return stage(changes);
    });
    const writeA = a.secureSet(`${PREFIX}r1`, "k1");
    await reachedStage;

    let bDone = false;
    const requestsBefore = locks.requests();
    const writeB = b.secureSet(`${PREFIX}r2`, "k2").then(() => (bDone = true));
    // b either waits for the lock a holds, or (without one) goes ahead on its own.
    await vi.waitFor(
      () => {
        if (!bDone && locks.requests() === requestsBefore) throw new Error("b has not reached the lock yet");
      },
      { timeout: 10_000, interval: 5 },
    );
    release();
    await Promise.all([writeA, writeB]);
    expect(await listed(a)).toEqual(["r0", "r1", "r2"]);
    expect(await listed(b)).toEqual(["r0", "r1", "r2"]);
  });

  it("a tab's change mark of a key moves once another tab wrote that key, and only then", async () => {
    const a = await openTab();
    const b = await openTab();
    const pin = () => a.secureChangeMark("pin");
    const other = () => a.secureChangeMark("other");
    const first = { pin: pin(), other: other() };
    expect(first.pin).toBeDefined();
    // Its own write: once the other tab has heard of it, this tab's marks are as they were.
    const heardByB = b.secureChangeMark("pin");
    await a.secureSet("pin", "own");
    await vi.waitFor(() => expect(b.secureChangeMark("pin")).not.toBe(heardByB));
    expect(pin()).toBe(first.pin);

    await b.secureSet("pin", "moved");
    await vi.waitFor(() => expect(pin()).not.toBe(first.pin));
    expect(other()).toBe(first.other);
    expect(await a.secureGet("pin")).toBe("moved");

    // Wiped by another page: every key may have changed.
    await wipeBrowserVaultNamespace(await vaultNamespace("alice@example.com"));
    await vi.waitFor(() => expect(other()).not.toBe(first.other));
  });

  it("a tab that cannot hear the others has no change mark", async () => {
    vi.stubGlobal("BroadcastChannel", undefined);
    const a = await openTab();
    expect(a.secureChangeMark("pin")).toBeUndefined();
  });

  it("a tab alone reads the index once and then only checks it is current", async () => {
    const a = await openTab();
    const gets = vi.spyOn(a.currentVaultBackend(), "get");
    const indexReads = () => gets.mock.calls.filter(([key]) => key === VAULT_INDEX_KEY).length;
    await a.secureSet(`${PREFIX}r0`, "k0");
    await a.secureSet(`${PREFIX}r1`, "k1");
    await a.secureRemove(`${PREFIX}r0`);
    expect(await listed(a)).toEqual(["r1"]);
    expect(indexReads()).toBe(1);
  });
});
