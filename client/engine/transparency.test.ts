import { createTestAccount, serviceDouble, type TestAccount } from "./testing/engineHarness";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { browserVaultBackend } from "../security/browserVault";
import * as core from "../security/securityCore";
import type { VaultBackend } from "../security/vaultBackend";
import { createEngineSession, type EngineSession, type EngineVault } from "./engineSession";
import {
  checkMessageCheckpoint,
  LEGACY_MANIFEST_KEY,
  loadTransparencyPin,
  refreshTransparency,
  requireFreshCheckpoint,
  requireNoSplitView,
  TRANSPARENCY_ALERT_EVENT,
  TRANSPARENCY_PIN_KEY,
  TRANSPARENCY_TEXTS,
  verifyApprovalCheckpoints,
  type CheckpointBundle,
  type TransparencyPin,
} from "./transparency";

// The core itself, counted: a refresh that finds nothing new must not ask it again.
vi.mock("../security/securityCore", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../security/securityCore")>();
  return { ...actual, verifyCheckpointBundle: vi.fn(actual.verifyCheckpointBundle) };
});
const verifications = () => vi.mocked(core.verifyCheckpointBundle).mock.calls.length;
const { verifyConsistency } = core;

const { world } = serviceDouble;
const log = world.log;

let account: TestAccount;
let session: EngineSession;
let alerts: string[];

beforeEach(async () => {
  account = await createTestAccount("pinner");
  session = account.session;
  alerts = [];
  const target = new EventTarget();
  target.addEventListener(TRANSPARENCY_ALERT_EVENT, (event) => alerts.push((event as CustomEvent<string>).detail));
  vi.stubGlobal("window", target);
}, 30_000);

afterEach(() => {
  log.faults.logKey = undefined;
  log.faults.checkpoint = undefined;
  log.faults.hang = undefined;
  // An own `latest` a test put over the double's (the class's own stays).
  delete (log as unknown as { latest?: unknown }).latest;
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

async function storedPin(): Promise<TransparencyPin> {
  return JSON.parse((await account.vault.secureGet(TRANSPARENCY_PIN_KEY))!) as TransparencyPin;
}

function latestPayload() {
  return log.bundle().checkpoint.payload;
}

describe("refreshTransparency against the service double", () => {
  it("pins from nothing without a consistency proof, then extends the pin after the log grows", async () => {
    const before = log.consistencyRequests.length;
    const first = await refreshTransparency(session);
    expect(log.consistencyRequests.length).toBe(before);
    const pin = await storedPin();
    expect(pin).toEqual({
      version: 2,
      checkpoint: latestPayload(),
      manifest: { generation: 1, hash: log.manifestHash, logPublicKey: pin.manifest.logPublicKey, maxCheckpointAgeSeconds: log.maxAgeSeconds },
    });
    expect(first.checkpoint.payload).toEqual(pin.checkpoint);

    // Same size: the core's pinned-checkpoint check decides, nothing is fetched.
    await refreshTransparency(session);
    expect(log.consistencyRequests.length).toBe(before);

    const pinnedSize = pin.checkpoint.treeSize;
    serviceDouble.grow();
    serviceDouble.grow();
    const grown = await refreshTransparency(session);
    expect(log.consistencyRequests.slice(before)).toEqual([pinnedSize]);
    expect(grown.checkpoint.payload.treeSize).toBe(pinnedSize + 2);
    expect((await storedPin()).checkpoint).toEqual(latestPayload());
  });

  it("writes the pin only when it changed", async () => {
    const writes: string[] = [];
    const { vault } = account;
    session = { ...session, vault: { ...vault, secureSet: (key, value) => (writes.push(key), vault.secureSet(key, value)) } };
    await refreshTransparency(session);
    expect(writes).toEqual([TRANSPARENCY_PIN_KEY]);
    // The room poll refreshes every few seconds; an unchanged log must cost no vault write.
    await refreshTransparency(session);
    await refreshTransparency(session);
    expect(writes).toHaveLength(1);
    serviceDouble.grow();
    await refreshTransparency(session);
    expect(writes).toHaveLength(2);
    expect((await storedPin()).checkpoint).toEqual(latestPayload());
  });

  it("verifies an unchanged checkpoint once, and a grown log at the next refresh", async () => {
    const reads: string[] = [];
    const { vault } = account;
    session = { ...session, vault: { ...vault, secureGet: (key) => (reads.push(key), vault.secureGet(key)) } };
    const first = await refreshTransparency(session);
    const once = verifications();
    // The room poll refreshes every few seconds while nothing happens.
    for (let i = 0; i < 5; i++) {
      const again = await refreshTransparency(session);
      expect(again).toEqual(first);
    }
    expect(verifications()).toBe(once);
    // A vault that cannot tell of other pages' writes is read every time: another tab of the
    // account may have moved the pin.
    expect(reads.filter((key) => key === TRANSPARENCY_PIN_KEY)).toHaveLength(6);

    const before = log.consistencyRequests.length;
    serviceDouble.grow();
    const grown = await refreshTransparency(session);
    expect(verifications()).toBe(once + 1);
    expect(log.consistencyRequests.slice(before)).toEqual([first.checkpoint.payload.treeSize]);
    expect(grown.checkpoint.payload).toEqual(latestPayload());
    expect((await storedPin()).checkpoint).toEqual(latestPayload());
  });

  it("verifies the unchanged checkpoint again once the pin in the vault moved", async () => {
    await refreshTransparency(session);
    const older = await account.vault.secureGet(TRANSPARENCY_PIN_KEY);
    const pinnedSize = (await storedPin()).checkpoint.treeSize;
    serviceDouble.grow();
    await refreshTransparency(session);
    // Another window of the account left an older (valid) pin: this one extends it again.
    await account.vault.secureSet(TRANSPARENCY_PIN_KEY, older!);
    const before = log.consistencyRequests.length;
    const counted = verifications();
    await refreshTransparency(session);
    expect(verifications()).toBe(counted + 1);
    expect(log.consistencyRequests.slice(before)).toEqual([pinnedSize]);
    expect((await storedPin()).checkpoint).toEqual(latestPayload());
  });

  it("refuses the unchanged checkpoint once it is older than the manifest allows", async () => {
    await refreshTransparency(session);
    const pinned = await storedPin();
    const pinnedText = await account.vault.secureGet(TRANSPARENCY_PIN_KEY);
    // The double would publish a fresh checkpoint as time passes: it keeps serving this one.
    const served = log as unknown as { latest(): unknown; bundle(): unknown };
    served.latest = () => served.bundle();
    vi.useFakeTimers({ toFake: ["Date"] });
    // Within the limit it passes without the core; past it, the core is asked and refuses.
    vi.setSystemTime(Date.parse(pinned.checkpoint.timestamp) + pinned.manifest.maxCheckpointAgeSeconds * 1000 - 2000);
    const counted = verifications();
    await refreshTransparency(session);
    expect(verifications()).toBe(counted);
    vi.setSystemTime(Date.parse(pinned.checkpoint.timestamp) + (pinned.manifest.maxCheckpointAgeSeconds + 2) * 1000);
    await expect(refreshTransparency(session)).rejects.toBe("invalid_object");
    // And a clock set back before the checkpoint's time (beyond the allowed skew).
    vi.setSystemTime(Date.parse(pinned.checkpoint.timestamp) - 400_000);
    await expect(refreshTransparency(session)).rejects.toBe("invalid_object");
    expect(await account.vault.secureGet(TRANSPARENCY_PIN_KEY)).toBe(pinnedText);
  });

  it.each([
    { fault: { logKey: "substituted" as const }, grow: false, failure: TRANSPARENCY_TEXTS.substitutedConfig },
    { fault: { checkpoint: "rolled-back" as const }, grow: false, failure: "invalid_object" },
    { fault: { checkpoint: "stale" as const }, grow: false, failure: "invalid_object" },
    // A second root at the pinned size, and a forked tree after growth.
    { fault: { checkpoint: "split" as const }, grow: false, failure: "invalid_object" },
    { fault: { checkpoint: "split" as const }, grow: true, failure: "invalid_object" },
    { fault: { checkpoint: "mislabelled" as const }, grow: true, failure: TRANSPARENCY_TEXTS.consistencySizes },
  ])("refuses $fault (log grown: $grow) and keeps the pin", async ({ fault, grow, failure }) => {
    await refreshTransparency(session);
    const pinned = await account.vault.secureGet(TRANSPARENCY_PIN_KEY);
    if (grow) serviceDouble.grow();
    Object.assign(log.faults, fault);

    const refused = await refreshTransparency(session).then(
      () => "refreshed",
      (error: unknown) => (error instanceof Error ? error.message : error),
    );
    expect(refused).toBe(failure);
    expect(await account.vault.secureGet(TRANSPARENCY_PIN_KEY)).toBe(pinned);
  });

  it("refuses a mislabelled checkpoint whose proof the core itself accepts", async () => {
    // The proof links the pinned root to the served root, but for the real tree sizes; only
    // the size binding stops the pin from moving to a checkpoint that misstates its size.
    await refreshTransparency(session);
    const pin = await storedPin();
    serviceDouble.grow();
    const real = latestPayload();
    await verifyConsistency({
      firstRoot: pin.checkpoint.rootHash,
      secondRoot: real.rootHash as string,
      proof: log.consistency(pin.checkpoint.treeSize, real.treeSize as number),
    });
    log.faults.checkpoint = "mislabelled";
    await expect(refreshTransparency(session)).rejects.toThrow(TRANSPARENCY_TEXTS.consistencySizes);
  });

  it("fails a hung request at the engine's deadline and starts afresh afterwards", async () => {
    const hurried = { ...session, requestTimeoutMs: 150 };
    log.faults.hang = new Set(["latest"]);
    await expect(refreshTransparency(hurried)).rejects.toMatchObject({ name: "ApiError", code: "timeout" });
    expect(hurried.pinRefresh.current).toBeNull();
    log.faults.hang = undefined;
    // The same session (its refs are shared) under the transport's own deadline.
    await refreshTransparency(session);
    expect((await storedPin()).checkpoint).toEqual(latestPayload());
  });

  it("reads the pin while the checkpoint is fetched, not after", async () => {
    await refreshTransparency(session);
    const reads: string[] = [];
    const { vault } = account;
    const hurried = { ...session, requestTimeoutMs: 150, vault: { ...vault, secureGet: (key: string) => (reads.push(key), vault.secureGet(key)) } };
    log.faults.hang = new Set(["latest"]);
    await expect(refreshTransparency(hurried)).rejects.toMatchObject({ code: "timeout" });
    expect(reads).toContain(TRANSPARENCY_PIN_KEY);
  });

  it("lets a refresh that starts while one runs join it", async () => {
    const first = refreshTransparency(session);
    const second = refreshTransparency(session);
    expect(second).toBe(first);
    await first;
    expect(session.pinRefresh.current).toBeNull();
  });

  it.each([
    { name: "a pin that is not JSON", entries: [[TRANSPARENCY_PIN_KEY, "{not json"]], failure: TRANSPARENCY_TEXTS.corruptPin },
    {
      name: "a pin whose manifest generation disagrees",
      entries: [[TRANSPARENCY_PIN_KEY, "cross"]],
      failure: TRANSPARENCY_TEXTS.corruptPin,
    },
    { name: "only the legacy manifest", entries: [[LEGACY_MANIFEST_KEY, "{}"]], failure: TRANSPARENCY_TEXTS.legacyPin },
  ])("refuses $name on every read and refresh", async ({ entries, failure }) => {
    for (const [key, value] of entries) {
      let text = value!;
      if (text === "cross") {
        await refreshTransparency(session);
        const pin = await storedPin();
        text = JSON.stringify({ ...pin, manifest: { ...pin.manifest, generation: 2 } });
      }
      await account.vault.secureSet(key!, text);
    }
    const stored = await account.vault.secureGet(TRANSPARENCY_PIN_KEY);
    await expect(loadTransparencyPin(session)).rejects.toThrow(failure);
    await expect(refreshTransparency(session)).rejects.toThrow(failure);
    expect(await account.vault.secureGet(TRANSPARENCY_PIN_KEY)).toBe(stored);
  });
});

describe("the pin kept in memory, with another tab of the account", () => {
  // Two tabs: each its own session over its own handle on the one browser vault of the account.
  let backends: VaultBackend[];
  let reads: string[][];

  async function tab(): Promise<EngineSession> {
    const backend = await browserVaultBackend("c".repeat(64), "tab password");
    const seen: string[] = [];
    backends.push(backend);
    reads.push(seen);
    const vault: EngineVault = {
      secureGet: (key) => (seen.push(key), backend.get(key)),
      secureSet: (key, value) => backend.set(key, value),
      secureRemove: (key) => backend.remove(key),
      changeMark: (key) => backend.shared?.heard?.(key)?.toString(),
    };
    return createEngineSession({ ...session, vault });
  }

  const pinReads = (index: number) => reads[index]!.filter((key) => key === TRANSPARENCY_PIN_KEY).length;

  beforeEach(() => {
    vi.stubGlobal("indexedDB", new IDBFactory());
    backends = [];
    reads = [];
  });

  afterEach(async () => {
    await Promise.all(backends.map((backend) => backend.close()));
  });

  it("makes no vault read for an idle refresh", async () => {
    const first = await tab();
    await refreshTransparency(first);
    const counted = verifications();
    for (let i = 0; i < 5; i++) await refreshTransparency(first);
    expect(pinReads(0)).toBe(1);
    expect(verifications()).toBe(counted);
    // Its own write of a grown log's pin is kept too.
    serviceDouble.grow();
    await refreshTransparency(first);
    await refreshTransparency(first);
    expect(pinReads(0)).toBe(1);
    expect(JSON.parse((await backends[0]!.get(TRANSPARENCY_PIN_KEY))!).checkpoint).toEqual(latestPayload());
  });

  it("checks the next refresh against a pin another tab moved forward", async () => {
    const [first, second] = [await tab(), await tab()];
    const older = await refreshTransparency(first);
    await refreshTransparency(second);
    serviceDouble.grow();
    await refreshTransparency(second);
    const moved = latestPayload();
    await vi.waitFor(() => expect(backends[0]!.shared!.heard!(TRANSPARENCY_PIN_KEY)).toBe(1));

    // The service shows the first tab the log as it was before: against its own older copy it
    // would pass, against the pin the other tab left it is a rollback.
    const served = log as unknown as { latest(): unknown };
    served.latest = () => older;
    const readsBefore = pinReads(0);
    await expect(refreshTransparency(first)).rejects.toBe("invalid_object");
    expect(pinReads(0)).toBe(readsBefore + 1);
    expect(JSON.parse((await first.vault.secureGet(TRANSPARENCY_PIN_KEY))!).checkpoint).toEqual(moved);

    // The log as it is: the pin already holds it, so no consistency proof is asked for, and
    // the refresh after it reads nothing again.
    delete (log as unknown as { latest?: unknown }).latest;
    const proofs = log.consistencyRequests.length;
    const bundle = await refreshTransparency(first);
    expect(bundle.checkpoint.payload).toEqual(moved);
    expect(log.consistencyRequests.length).toBe(proofs);
    const settled = pinReads(0);
    await refreshTransparency(first);
    expect(pinReads(0)).toBe(settled);
  });
});

describe("requireFreshCheckpoint", () => {
  it("is delayed without a pin, passes at exactly the allowed age and is stale 1 ms later", async () => {
    await expect(requireFreshCheckpoint(session)).rejects.toThrow(TRANSPARENCY_TEXTS.delayed);
    await refreshTransparency(session);
    const pinned = await storedPin();
    const limit = Date.parse(pinned.checkpoint.timestamp) + pinned.manifest.maxCheckpointAgeSeconds * 1000;
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(limit);
    expect(await requireFreshCheckpoint(session)).toEqual(pinned.checkpoint);
    vi.setSystemTime(limit + 1);
    await expect(requireFreshCheckpoint(session)).rejects.toThrow(TRANSPARENCY_TEXTS.stale);
    // A checkpoint time ahead of this device's clock passes.
    vi.setSystemTime(Date.parse(pinned.checkpoint.timestamp) - 60_000);
    await expect(requireFreshCheckpoint(session)).resolves.toEqual(pinned.checkpoint);
  });
});

describe("checkMessageCheckpoint", () => {
  async function pinnedReference() {
    await refreshTransparency(session);
    const { protocolEpoch, manifestGeneration, manifestHash, treeSize, rootHash, securityStateRoot } = (await storedPin()).checkpoint;
    return { protocolEpoch, manifestGeneration, manifestHash, treeSize, rootHash, securityStateRoot };
  }

  it("does nothing without a pin, and settles nothing", async () => {
    const settled = await checkMessageCheckpoint(session, { protocolEpoch: 1, manifestGeneration: 1, manifestHash: "x", treeSize: 99, rootHash: "r", securityStateRoot: "s" });
    expect(settled).toBe(false);
    expect(alerts).toEqual([]);
    expect(await account.vault.secureGet(TRANSPARENCY_PIN_KEY)).toBeUndefined();
  });

  it.each([
    { name: "another protocol epoch", change: { protocolEpoch: 3 }, alert: TRANSPARENCY_TEXTS.rollbackAlert, blocked: false },
    { name: "another manifest of the pinned generation", change: { manifestHash: "A".repeat(43) }, alert: TRANSPARENCY_TEXTS.rollbackAlert, blocked: false },
    { name: "another root at the pinned size", change: { rootHash: "B".repeat(43) }, alert: TRANSPARENCY_TEXTS.splitView, blocked: true },
    { name: "another state root at the pinned size", change: { securityStateRoot: "C".repeat(43) }, alert: TRANSPARENCY_TEXTS.splitView, blocked: true },
    { name: "an older tree size", change: { treeSize: 1 }, alert: undefined, blocked: false, settled: true },
    { name: "an earlier manifest generation", change: { manifestGeneration: 0, manifestHash: "D".repeat(43) }, alert: undefined, blocked: false, settled: true },
    { name: "the pinned checkpoint itself", change: {}, alert: undefined, blocked: false, settled: true },
  ])("$name", async ({ change, alert, blocked, settled }) => {
    const reference = { ...(await pinnedReference()), ...change };
    // Only what no later pin can fault is settled: a load need not check it again.
    expect(await checkMessageCheckpoint(session, reference)).toBe(settled ?? false);
    expect(alerts).toEqual(alert ? [alert] : []);
    expect(session.splitViewBlocked.current).toBe(blocked);
    if (blocked) expect(() => requireNoSplitView(session)).toThrow(TRANSPARENCY_TEXTS.splitView);
    else expect(() => requireNoSplitView(session)).not.toThrow();
  });

  it("refreshes the pin for a newer tree size, and ignores a refresh that fails", async () => {
    const reference = await pinnedReference();
    serviceDouble.grow();
    expect(await checkMessageCheckpoint(session, { ...reference, treeSize: reference.treeSize + 1 })).toBe(false);
    expect((await storedPin()).checkpoint.treeSize).toBe(reference.treeSize + 1);

    serviceDouble.grow();
    log.faults.logKey = "substituted";
    await checkMessageCheckpoint(session, { ...reference, treeSize: reference.treeSize + 2 });
    expect((await storedPin()).checkpoint.treeSize).toBe(reference.treeSize + 1);
    expect(alerts).toEqual([]);
  });
});

describe("verifyApprovalCheckpoints", () => {
  function item(size: number, current: number) {
    return { bundle: log.bundle(size), consistencyProof: log.consistency(size, current) };
  }

  it("verifies historical checkpoints in item order, equal sizes included", async () => {
    const current = await refreshTransparency(session);
    const size = current.checkpoint.payload.treeSize;
    const verified = await verifyApprovalCheckpoints(session, [item(size, size), item(1, size)], current);
    expect(verified.map((v) => [v.treeSize, v.manifestHash])).toEqual([
      [size, log.manifestHash],
      [1, log.manifestHash],
    ]);
    expect(verified[1]!.timestamp).toBe(log.bundle(1).checkpoint.payload.timestamp);
  });

  it.each([
    {
      name: "items of more than 4 MiB of JSON",
      items: () => [{ bundle: { padding: "x".repeat(4 * 1024 * 1024) }, consistencyProof: null }],
      failure: TRANSPARENCY_TEXTS.approvalBytes,
    },
    { name: "a duplicate", items: (size: number) => [item(1, size), item(1, size)], failure: TRANSPARENCY_TEXTS.approvalDuplicate },
    {
      name: "an item newer than the current checkpoint",
      items: (size: number) => {
        serviceDouble.grow();
        return [item(size + 1, size + 1)];
      },
      failure: TRANSPARENCY_TEXTS.approvalNewer,
    },
    {
      name: "an item whose proof does not reach the current root",
      items: (size: number) => {
        const proof = log.consistency(1, size);
        return [{ bundle: log.bundle(1), consistencyProof: { ...proof, auditPath: [...proof.auditPath].reverse() } }];
      },
      failure: "invalid_object",
    },
    {
      // A true proof from size 1, offered for the size-1 root re-signed as a larger tree.
      name: "an item whose proof starts at another size than the item's",
      items: (size: number) => [
        { bundle: log.signBundle({ ...log.bundle(1).checkpoint.payload, treeSize: 2 }), consistencyProof: log.consistency(1, size) },
      ],
      failure: TRANSPARENCY_TEXTS.approvalProofSizes,
    },
    {
      name: "an item whose proof ends at another size than the current one",
      items: (size: number) => [{ bundle: log.bundle(1), consistencyProof: { ...log.consistency(1, size), secondSize: size + 1 } }],
      failure: TRANSPARENCY_TEXTS.approvalProofSizes,
    },
  ])("refuses $name", async ({ items, failure }) => {
    const current = await refreshTransparency(session);
    const refused = await verifyApprovalCheckpoints(session, items(current.checkpoint.payload.treeSize), current).then(
      () => "verified",
      (error: unknown) => (error instanceof Error ? error.message : error),
    );
    expect(refused).toBe(failure);
  });

  it("refuses more than 256 items before any request", async () => {
    const current = await refreshTransparency(session);
    const size = current.checkpoint.payload.treeSize;
    log.faults.hang = new Set(["config"]);
    const items = Array.from({ length: 257 }, () => item(size, size));
    await expect(verifyApprovalCheckpoints(session, items, current)).rejects.toThrow(TRANSPARENCY_TEXTS.approvalCount);
  });

  it("refuses a current checkpoint other than the pinned one", async () => {
    const current = await refreshTransparency(session);
    serviceDouble.grow();
    await refreshTransparency(session);
    const stale = current as CheckpointBundle;
    await expect(verifyApprovalCheckpoints(session, [], stale)).rejects.toThrow(TRANSPARENCY_TEXTS.unboundHistory);
  });
});
