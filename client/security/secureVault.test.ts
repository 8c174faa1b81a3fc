import { afterEach, describe, expect, it, vi } from "vitest";
import {
  closeSecureVault,
  currentVaultBackend,
  openSecureVault,
  resetAccountSecureStorage,
  resetIncompatibleSecureStorage,
  secureChangeMark,
  secureGet,
  secureListPrefix,
  secureRemove,
  secureSet,
  VAULT_INDEX_KEY,
} from "./secureVault";
import { memoryVaultBackend } from "./memoryVault";
import { vaultNamespace } from "./vaultNamespace";
import { isVaultUnlockFailure, SecureStorageUnlockError, VAULT_NOT_OPEN } from "./vaultBackend";

// Without a host bridge or IndexedDB the client falls back to the memory vault.

afterEach(async () => {
  await resetIncompatibleSecureStorage();
});

async function index(): Promise<unknown> {
  const text = await currentVaultBackend().get(VAULT_INDEX_KEY);
  return text === undefined ? undefined : JSON.parse(text);
}

describe("operations without an open vault", () => {
  it.each([
    ["currentVaultBackend", async () => currentVaultBackend()],
    ["secureGet", () => secureGet("k")],
    ["secureSet", () => secureSet("k", "v")],
    ["secureRemove", () => secureRemove("k")],
    ["secureListPrefix", () => secureListPrefix("k")],
  ])("%s fails with the not-open text", async (_name, op) => {
    await expect(op()).rejects.toThrow(VAULT_NOT_OPEN);
  });

  it("closing with nothing open succeeds", async () => {
    await expect(closeSecureVault()).resolves.toBeUndefined();
  });
});

describe("vault index", () => {
  it("lists keys in order of first write, without repeats, and never itself", async () => {
    await openSecureVault("a@x.io", "pw");
    await secureSet("one", "1");
    await secureSet("two", "2");
    await secureSet("one", "1b");
    expect(await index()).toEqual(["one", "two"]);
    expect(await secureGet("one")).toBe("1b");
  });

  it("keeps both keys when two writes are issued at once", async () => {
    await openSecureVault("a@x.io", "pw");
    await Promise.all([secureSet("pref.theme", "dark"), secureSet("pref.sound", "off")]);
    expect(new Set(await index() as string[])).toEqual(new Set(["pref.theme", "pref.sound"]));
  });

  it("keeps every key of a burst of concurrent writes and removes", async () => {
    await openSecureVault("a@x.io", "pw");
    await Promise.all(["a", "b", "c", "d"].map((k) => secureSet(k, k)));
    await Promise.all([secureRemove("b"), secureSet("e", "e"), secureRemove("d")]);
    expect(new Set(await index() as string[])).toEqual(new Set(["a", "c", "e"]));
  });

  it("removes a key from vault and index; removing an unknown key changes nothing", async () => {
    await openSecureVault("a@x.io", "pw");
    await secureSet("one", "1");
    await secureSet("two", "2");
    await secureRemove("never-set");
    expect(await index()).toEqual(["one", "two"]);
    await secureRemove("one");
    expect(await index()).toEqual(["two"]);
    expect(await secureGet("one")).toBeUndefined();
  });

  it.each([
    ["not JSON", "{oops"],
    ["not an array", '{"a":1}'],
  ])("treats an index that is %s as empty and rewrites it", async (_name, damaged) => {
    await openSecureVault("a@x.io", "pw");
    await currentVaultBackend().set(VAULT_INDEX_KEY, damaged);
    await secureSet("k", "v");
    expect(await index()).toEqual(["k"]);
  });

  it("reads the index from the back end once per open vault and writes every change through", async () => {
    await openSecureVault("a@x.io", "pw");
    const backend = currentVaultBackend();
    const gets = vi.spyOn(backend, "get");
    const indexReads = () => gets.mock.calls.filter(([key]) => key === VAULT_INDEX_KEY).length;
    await secureSet("one", "1");
    await secureSet("two", "2");
    await secureRemove("one");
    await secureListPrefix("t");
    expect(indexReads()).toBe(1);
    expect(await index()).toEqual(["two"]);

    // Another open reads the stored index again.
    await closeSecureVault();
    await backend.set(VAULT_INDEX_KEY, JSON.stringify(["two", "written-elsewhere"]));
    await openSecureVault("a@x.io", "pw");
    await secureSet("three", "3");
    expect(await index()).toEqual(["two", "written-elsewhere", "three"]);
  });

  it("a slow first read of the index never puts back the list a write replaced", async () => {
    await openSecureVault("a@x.io", "pw");
    const backend = currentVaultBackend();
    await backend.set(VAULT_INDEX_KEY, JSON.stringify(["a"]));
    const read = backend.get.bind(backend);
    let release!: () => void;
    const released = new Promise<void>((resolve) => (release = resolve));
    vi.spyOn(backend, "get").mockImplementationOnce(async (key) => {
      const value = await read(key);
      await released;
      return value;
    });
    const listing = secureListPrefix("a");
    await secureSet("b", "2");
    release();
    await listing;
    await secureSet("c", "3");
    expect(await index()).toEqual(["a", "b", "c"]);
  });

  it("drops non-text members when reading the index", async () => {
    await openSecureVault("a@x.io", "pw");
    await currentVaultBackend().set(VAULT_INDEX_KEY, JSON.stringify(["a", 7, null, "b"]));
    await secureSet("c", "v");
    expect(await index()).toEqual(["a", "b", "c"]);
  });
});

describe("secureListPrefix", () => {
  it("answers indexed pairs with the prefix in index order and skips entries whose value is gone", async () => {
    await openSecureVault("a@x.io", "pw");
    await secureSet("moxary.room-key.v1.r2", "k2");
    await secureSet("moxary.other", "x");
    await secureSet("moxary.room-key.v1.r1", "k1");
    await secureSet("moxary.room-key.v1.r3", "k3");
    // Gone from the back end but still in the index.
    await currentVaultBackend().remove("moxary.room-key.v1.r3");
    expect(await secureListPrefix("moxary.room-key.v1.")).toEqual([
      ["moxary.room-key.v1.r2", "k2"],
      ["moxary.room-key.v1.r1", "k1"],
    ]);
  });
});

describe("opening and closing", () => {
  it("re-opening the open account keeps the vault without checking the password", async () => {
    await openSecureVault("a@x.io", "pw");
    const backend = currentVaultBackend();
    await openSecureVault(" A@X.IO ", "another password");
    expect(currentVaultBackend()).toBe(backend);
  });

  it("keeps memory values across close and re-open, whatever the password", async () => {
    await openSecureVault("a@x.io", "pw");
    await secureSet("k", "v");
    await closeSecureVault();
    await openSecureVault("a@x.io", "other");
    expect(await secureGet("k")).toBe("v");
  });

  it("a vault only this page writes keeps one change mark through its writes; one opened again has another", async () => {
    await openSecureVault("a@example.com", "pw");
    const mark = secureChangeMark("k");
    expect(mark).toBeDefined();
    await secureSet("k", "v");
    await secureRemove("k");
    expect(secureChangeMark("k")).toBe(mark);
    await closeSecureVault();
    expect(() => secureChangeMark("k")).toThrow(VAULT_NOT_OPEN);
    await openSecureVault("a@example.com", "pw");
    expect(secureChangeMark("k")).not.toBe(mark);
  });

  it("opening another account switches vaults", async () => {
    await openSecureVault("a@x.io", "pw");
    await secureSet("k", "a");
    await openSecureVault("b@x.io", "pw");
    expect(await secureGet("k")).toBeUndefined();
  });

  it("resetting the open account closes it and drops its values; other accounts stay", async () => {
    await openSecureVault("b@x.io", "pw");
    await secureSet("k", "b");
    await openSecureVault("a@x.io", "pw");
    await secureSet("k", "a");
    await resetAccountSecureStorage(" A@x.io");
    await expect(secureGet("k")).rejects.toThrow(VAULT_NOT_OPEN);
    expect(await memoryVaultBackend(await vaultNamespace("a@x.io")).get("k")).toBeUndefined();
    expect(await memoryVaultBackend(await vaultNamespace("b@x.io")).get("k")).toBe("b");
  });
});

describe("isVaultUnlockFailure", () => {
  it.each<[string, unknown, boolean]>([
    ["the host's unlock error", new SecureStorageUnlockError(), true],
    ["host wrong-key text in upper case", "INNER ERROR OCCURRED(BADFILEKEY)", true],
    ["host age failure text", "inner error occurred(invalid file failed to decode/decrypt age content Foo)", true],
    // The key derivation did not run (no memory, or its process died): the password was never tried.
    ["host derivation without memory", "inner error occurred(invalid file failed to decode/decrypt age content ScryptFailed)", false],
    [
      "host derivation process that died",
      "inner error occurred(invalid file failed to decode/decrypt age content ScryptFailed { process: ended by signal 9 })",
      false,
    ],
    ["browser vault message", new Error("This password cannot unlock the encrypted vault stored on this device"), true],
    ["object with a message", { message: "x cannot unlock the encrypted device keys y" }, true],
    ["device record message (no 'encrypted')", "This password cannot unlock the device keys stored on this PC", false],
    ["unrelated error", new Error("network down"), false],
    ["not an error at all", 42, false],
    ["undefined", undefined, false],
  ])("%s → %s", (_name, error, want) => {
    expect(isVaultUnlockFailure(error)).toBe(want);
  });

  it("the host unlock error carries its name and message", () => {
    const error = new SecureStorageUnlockError();
    expect(error.name).toBe("SecureStorageUnlockError");
    expect(error.message).toBe("This password cannot unlock the encrypted device keys stored on this device");
  });
});
