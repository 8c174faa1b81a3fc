import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost, WRONG_PASSWORD_TEXT } from "./testing/fakeHostBridge";
import {
  closeSecureVault,
  currentVaultBackend,
  openSecureVault,
  resetAccountSecureStorage,
  resetIncompatibleSecureStorage,
  secureGet,
  secureRemove,
  secureSet,
} from "./secureVault";
import { SecureStorageUnlockError, VAULT_NOT_OPEN } from "./vaultBackend";
import { prepareNativeVault, SAVE_SOON_DELAY_MS } from "./nativeVault";
import { persistPreparedDevice, prepareDeviceKeys } from "./deviceKeys";
import { ROOM_KEY_PREFIX } from "./roomKeys";

const NS_A = "ff8d9819fc0e12bf0d24892e45987e249a28dce836a85cad60e28eaaa8c6d976"; // alice@example.com
const PATH_A = `/home/user/.local/share/app.moxary.client/moxary-${NS_A}.stronghold`;

let host: FakeHost;

beforeEach(() => {
  host = new FakeHost();
  host.install();
});

afterEach(async () => {
  await closeSecureVault().catch(() => undefined);
  FakeHost.uninstall();
});

describe("host vault back end", () => {
  it("speaks the host's commands in order with exact argument shapes", async () => {
    await openSecureVault(" Alice@Example.com", "correct horse");
    await secureSet("k", "värde");
    expect(await secureGet("k")).toBe("värde");
    await secureRemove("k");
    await closeSecureVault();

    expect(host.calls).toEqual([
      { cmd: "plugin:path|resolve_directory", args: { directory: 15 } },
      {
        cmd: "plugin:path|join",
        args: { paths: ["/home/user/.local/share/app.moxary.client", `moxary-${NS_A}.stronghold`] },
      },
      { cmd: "plugin:vault|initialize", args: { snapshotPath: PATH_A, password: "correct horse" } },
      { cmd: "plugin:vault|load_client", args: { snapshotPath: PATH_A, client: "moxary-client" } },
      { cmd: "plugin:vault|create_client", args: { snapshotPath: PATH_A, client: "moxary-client" } },
      // secureSet: the index read (once per open), the value, the index, then one save for both.
      {
        cmd: "plugin:vault|get_store_record",
        args: { snapshotPath: PATH_A, client: "moxary-client", key: "moxary.secure.index.v1" },
      },
      {
        cmd: "plugin:vault|save_store_record",
        args: { snapshotPath: PATH_A, client: "moxary-client", key: "k", value: [118, 195, 164, 114, 100, 101] },
      },
      {
        cmd: "plugin:vault|save_store_record",
        args: {
          snapshotPath: PATH_A,
          client: "moxary-client",
          key: "moxary.secure.index.v1",
          value: [...new TextEncoder().encode('["k"]')],
        },
      },
      { cmd: "plugin:vault|save", args: { snapshotPath: PATH_A } },
      { cmd: "plugin:vault|get_store_record", args: { snapshotPath: PATH_A, client: "moxary-client", key: "k" } },
      { cmd: "plugin:vault|remove_store_record", args: { snapshotPath: PATH_A, client: "moxary-client", key: "k" } },
      // secureRemove: the index read at the first set is still the one in memory; one save.
      {
        cmd: "plugin:vault|save_store_record",
        args: { snapshotPath: PATH_A, client: "moxary-client", key: "moxary.secure.index.v1", value: [91, 93] },
      },
      { cmd: "plugin:vault|save", args: { snapshotPath: PATH_A } },
      { cmd: "plugin:vault|destroy", args: { snapshotPath: PATH_A } },
    ]);
  });

  it("loads the existing client of a saved file instead of creating one", async () => {
    await openSecureVault("alice@example.com", "pw");
    await secureSet("k", "v");
    await closeSecureVault();
    host.calls.length = 0;
    await openSecureVault("alice@example.com", "pw");
    expect(host.commands()).not.toContain("plugin:vault|create_client");
    expect(await secureGet("k")).toBe("v");
  });

  it("asks the host for the data folder once per window, ahead of the first open when prepared", async () => {
    // The sign-in page prepares while the person types: the folder is known before the click.
    prepareNativeVault();
    await vi.waitFor(() => expect(host.commands()).toEqual(["plugin:path|resolve_directory"]));
    await openSecureVault("alice@example.com", "pw");
    await closeSecureVault();
    await openSecureVault("bob@example.com", "pw");
    expect(host.count("plugin:path|resolve_directory")).toBe(1);
    expect(host.calls.filter((c) => c.cmd === "plugin:path|join").map((c) => (c.args.paths as string[])[0])).toEqual([
      "/home/user/.local/share/app.moxary.client",
      "/home/user/.local/share/app.moxary.client",
    ]);
  });

  it("a folder lookup that failed is asked again by the open that follows", async () => {
    host.failNext.set("plugin:path|resolve_directory", "no data folder");
    prepareNativeVault();
    await vi.waitFor(() => expect(host.failNext.size).toBe(0));
    await openSecureVault("alice@example.com", "pw");
    expect(host.count("plugin:path|resolve_directory")).toBe(2);
    expect(host.commands()).toContain("plugin:vault|initialize");
  });

  it("decodes undecodable bytes as U+FFFD and answers none for null", async () => {
    await openSecureVault("alice@example.com", "pw");
    host.open.get(PATH_A)!.pending.get("moxary-client")!.set("bad", [0x61, 0xff, 0x62]);
    expect(await secureGet("bad")).toBe("a\ufffdb");
    expect(await secureGet("missing")).toBeUndefined();
  });

  it("a wrong password fails with the unlock error and leaves no vault open", async () => {
    await openSecureVault("alice@example.com", "pw");
    await secureSet("k", "v");
    await openSecureVault("bob@example.com", "pw");

    const failure = openSecureVault("alice@example.com", "wrong");
    await expect(failure).rejects.toBeInstanceOf(SecureStorageUnlockError);
    await expect(secureGet("k")).rejects.toThrow(VAULT_NOT_OPEN);
    // Bob's vault was closed before Alice's open was tried.
    const commands = host.commands();
    expect(commands.lastIndexOf("plugin:vault|destroy")).toBeGreaterThan(-1);
    expect(commands.lastIndexOf("plugin:vault|destroy")).toBeLessThan(commands.lastIndexOf("plugin:vault|initialize"));
    expect(host.calls.at(-1)).toEqual({
      cmd: "plugin:vault|initialize",
      args: { snapshotPath: PATH_A, password: "wrong" },
    });
  });

  it("passes other host failures through unchanged", async () => {
    host.failNext.set("plugin:vault|initialize", "inner error occurred(I/O error: disk full)");
    await expect(openSecureVault("alice@example.com", "pw")).rejects.toBe(
      "inner error occurred(I/O error: disk full)",
    );
    await expect(secureGet("k")).rejects.toThrow(VAULT_NOT_OPEN);

    await openSecureVault("alice@example.com", "pw");
    host.failNext.set("plugin:vault|save", "I/O error: read-only");
    await expect(secureSet("k", "v")).rejects.toBe("I/O error: read-only");
  });

  it.each([
    ["the release succeeds", undefined],
    ["the release fails too", "destroy failed"],
  ])("an open whose client cannot be loaded or created releases the host's vault (%s)", async (_, destroyFailure) => {
    host.failNext.set("plugin:vault|load_client", "error loading client data");
    host.failNext.set("plugin:vault|create_client", "inner error occurred(I/O error: no space)");
    if (destroyFailure) host.failNext.set("plugin:vault|destroy", destroyFailure);
    await expect(openSecureVault("alice@example.com", "pw")).rejects.toBe("inner error occurred(I/O error: no space)");
    expect(host.commands().slice(-3)).toEqual([
      "plugin:vault|load_client",
      "plugin:vault|create_client",
      "plugin:vault|destroy",
    ]);
    if (!destroyFailure) expect(host.open.has(PATH_A)).toBe(false);
    await expect(secureGet("k")).rejects.toThrow(VAULT_NOT_OPEN);
  });

  it("the host's wrong-password text itself is recognised", async () => {
    host.failNext.set("plugin:vault|initialize", WRONG_PASSWORD_TEXT);
    await expect(openSecureVault("alice@example.com", "pw")).rejects.toThrow(
      "This password cannot unlock the encrypted device keys stored on this device",
    );
  });

  it("a failed set leaves the index unchanged", async () => {
    await openSecureVault("alice@example.com", "pw");
    await secureSet("a", "1");
    host.failNext.set("plugin:vault|save_store_record", "boom");
    await expect(secureSet("b", "2")).rejects.toBe("boom");
    expect(await currentVaultBackend().get("moxary.secure.index.v1")).toBe('["a"]');
  });
});

describe("close chain", () => {
  it("two closes at once close the back end once and both complete", async () => {
    await openSecureVault("alice@example.com", "pw");
    await Promise.all([closeSecureVault(), closeSecureVault()]);
    expect(host.commands().filter((c) => c === "plugin:vault|destroy")).toHaveLength(1);
  });

  it("a close waits for earlier closes; an earlier failure stays with its own caller", async () => {
    await openSecureVault("alice@example.com", "pw");
    const release = host.hold("plugin:vault|destroy");
    host.failNext.set("plugin:vault|destroy", "write failed");
    const first = closeSecureVault();
    // The vault counts as closed at once, before the host answers.
    await expect(secureGet("k")).rejects.toThrow(VAULT_NOT_OPEN);

    let secondDone = false;
    const second = closeSecureVault().then(() => (secondDone = true));
    await new Promise((r) => setTimeout(r, 5));
    expect(secondDone).toBe(false);
    release();
    await expect(first).rejects.toBe("write failed");
    await second;
    expect(secondDone).toBe(true);
  });
});

describe("resets on the desktop", () => {
  it("asks the host to delete one account's file with the e-mail as given", async () => {
    await openSecureVault("alice@example.com", "pw");
    await resetAccountSecureStorage("  Alice@Example.com ");
    expect(host.commands().slice(-2)).toEqual(["plugin:vault|destroy", "reset_secure_storage"]);
    expect(host.calls.at(-1)!.args).toEqual({ email: "  Alice@Example.com " });
    await expect(secureGet("k")).rejects.toThrow(VAULT_NOT_OPEN);
  });

  it("asks the host to delete every vault after closing the open one", async () => {
    await openSecureVault("alice@example.com", "pw");
    await resetIncompatibleSecureStorage();
    expect(host.commands().slice(-2)).toEqual([
      "plugin:vault|destroy",
      "reset_all_incompatible_secure_storage",
    ]);
  });
});

describe("saves of the host vault file", () => {
  const SAVE = "plugin:vault|save";
  const INDEX = "moxary.secure.index.v1";

  /** A write whose result records whether the saved file held its value when it completed. */
  function write(key: string, value: string | undefined) {
    const done = value === undefined ? secureRemove(key) : secureSet(key, value);
    return done.then(() => host.savedText(PATH_A, key) === value);
  }

  async function savesReach(n: number): Promise<void> {
    await vi.waitFor(() => expect(host.count(SAVE)).toBe(n));
  }

  /** Waits until the host hears nothing more (the fake host answers within the same task). */
  async function hostQuiet(): Promise<void> {
    let heard: number;
    do {
      heard = host.calls.length;
      await new Promise((resolve) => setTimeout(resolve, 0));
    } while (host.calls.length !== heard);
  }

  it.each([
    ["a new key (value and index)", ["fresh", "1"], 1],
    ["a key the index already lists", ["known", "2"], 1],
    ["a removal of a listed key (value and index)", ["known", undefined], 1],
    // Every save is a whole-file re-encryption under a slow key derivation.
    ["the value already stored", ["known", "1"], 0],
    ["a removal of a key never set", ["never", undefined], 0],
  ] as const)("a write costs one save, one that changes nothing none: %s", async (_, [key, value], saves) => {
    await openSecureVault("alice@example.com", "pw");
    await secureSet("known", "1");
    const before = host.count(SAVE);
    expect(await write(key, value)).toBe(true);
    expect(host.count(SAVE) - before).toBe(saves);
  });

  it("a write of the stored value while its save runs completes with that save, not before", async () => {
    await openSecureVault("alice@example.com", "pw");
    const release = host.hold(SAVE);
    const first = write("a", "1");
    await savesReach(1);
    let again = false;
    const repeat = secureSet("a", "1").then(() => (again = true));
    await hostQuiet();
    expect(again).toBe(false);
    release();
    expect(await first).toBe(true);
    await repeat;
    expect(host.count(SAVE)).toBe(1);
  });

  it("a write that need not be durable completes once staged; a save soon after, or the next write's, carries it", async () => {
    await openSecureVault("alice@example.com", "pw");
    await secureSet("known", "1");
    vi.useFakeTimers();
    try {
      const before = host.count(SAVE);
      await secureSet("pref", "dark", { durable: false });
      expect(await secureGet("pref")).toBe("dark");
      expect(host.count(SAVE)).toBe(before);
      expect(host.savedText(PATH_A, "pref")).toBeUndefined();
      // A lively room writes the search archive with every message: fifty seconds of it share one save.
      for (let message = 0; message < 5; message += 1) {
        await vi.advanceTimersByTimeAsync(10_000);
        await secureSet("archive", `${message}`, { durable: false });
      }
      expect(host.count(SAVE)).toBe(before);
      await vi.advanceTimersByTimeAsync(SAVE_SOON_DELAY_MS - 50_000);
      expect(host.count(SAVE)).toBe(before + 1);
      expect(host.savedText(PATH_A, "pref")).toBe("dark");
      expect(host.savedText(PATH_A, "archive")).toBe("4");

      // A durable write before the delay carries it; the delayed save then has nothing to do.
      await secureSet("pref", "light", { durable: false });
      await secureSet("other", "2");
      expect(host.savedText(PATH_A, "pref")).toBe("light");
      const saves = host.count(SAVE);
      await vi.advanceTimersByTimeAsync(2 * SAVE_SOON_DELAY_MS);
      expect(host.count(SAVE)).toBe(saves);

      // Closing writes what is still staged.
      await secureSet("pref", "system", { durable: false });
      await closeSecureVault();
      expect(host.savedText(PATH_A, "pref")).toBe("system");
      await vi.advanceTimersByTimeAsync(2 * SAVE_SOON_DELAY_MS);
      expect(host.count(SAVE)).toBe(saves);
    } finally {
      vi.useRealTimers();
    }
  });

  it("writes made while a save runs share one further save, and each completes only once saved", async () => {
    await openSecureVault("alice@example.com", "pw");
    const releaseFirst = host.hold(SAVE);
    const first = write("a", "1");
    await savesReach(1);
    const burst = [write("b", "2"), write("c", "3"), write("a", "4"), write("b", undefined)];
    const settled: boolean[] = [];
    burst.forEach((w) => void w.then(() => settled.push(true)));
    await hostQuiet();

    const releaseSecond = host.hold(SAVE);
    releaseFirst();
    // The first write's value was in the first save; the burst waits for the second.
    expect(await first).toBe(true);
    await savesReach(2);
    expect(settled).toEqual([]);
    expect(host.savedText(PATH_A, "c")).toBeUndefined();

    releaseSecond();
    expect(await Promise.all(burst)).toEqual([false, true, true, true]);
    expect(host.count(SAVE)).toBe(2);
    expect(host.savedText(PATH_A, "b")).toBeUndefined();
    expect(JSON.parse(host.savedText(PATH_A, INDEX)!)).toEqual(["a", "c"]);
  });

  it("a failed save fails every write it carried; the next save holds them", async () => {
    await openSecureVault("alice@example.com", "pw");
    const releaseFirst = host.hold(SAVE);
    const first = write("a", "1");
    await savesReach(1);
    const carried = [write("b", "2"), write("c", "3")];
    await hostQuiet();
    const releaseSecond = host.hold(SAVE);
    releaseFirst();
    expect(await first).toBe(true);
    await savesReach(2);
    host.failNext.set(SAVE, "inner error occurred(I/O error: disk full)");
    releaseSecond();
    for (const w of carried) await expect(w).rejects.toBe("inner error occurred(I/O error: disk full)");
    expect(host.savedText(PATH_A, "b")).toBeUndefined();

    // The host keeps the staged records; the next save writes them with its own.
    expect(await write("d", "4")).toBe(true);
    expect(host.savedText(PATH_A, "b")).toBe("2");
    expect(JSON.parse(host.savedText(PATH_A, INDEX)!)).toEqual(["a", "b", "c", "d"]);
  });

  it("a device record and the room keys recovered with it are saved once, before the step completes", async () => {
    const prepared = await prepareDeviceKeys("alice@example.com", "pw", true);
    const rooms = ["r1", "r2", "r3"].map((id) => `${ROOM_KEY_PREFIX}${id}:1`);
    const before = host.count(SAVE);
    const release = host.hold(SAVE);
    let done = false;
    const persisted = persistPreparedDevice({
      ...prepared,
      recoveredRoomRecords: { ...Object.fromEntries(rooms.map((key) => [key, `sealed ${key}`])), "not.a.room.key": "x" },
    }).then(() => (done = true));
    await savesReach(before + 1);
    await hostQuiet();
    expect(done).toBe(false);
    release();
    await persisted;
    expect(host.count(SAVE) - before).toBe(1);
    for (const key of [prepared.storageKey, ...rooms]) expect(host.savedText(PATH_A, key)).toBeDefined();
    expect(host.savedText(PATH_A, "not.a.room.key")).toBeUndefined();
  });
});
