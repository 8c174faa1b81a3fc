import { createHash } from "node:crypto";
import { afterEach, describe, expect, it, vi } from "vitest";
import { closeSecureVault, openSecureVault, secureGet, secureSet } from "../security/secureVault";
import {
  deviceFingerprint,
  deviceTrustStatus,
  INCOMPLETE_DEVICE_RECORD,
  keyDeliveryDecision,
  loadTrustedDevices,
  replacePendingApprovals,
  trustDevice,
  trustedDirectoryKey,
  type DirectoryVault,
  type PendingKeyApproval,
  type TrustedDevice,
} from "./trustedDevices";

const laptop = {
  accountId: "acc-1",
  deviceId: "dev-1",
  displayName: "ana#0001",
  encryptionPublicKey: "enc-key-1",
  signingPublicKey: "sig-key-1",
};
const row: TrustedDevice = { ...laptop, approvedAt: "2024-01-01T00:00:00.000Z" };

/** A map-backed vault whose reads and writes each take a few turns, so overlaps show. */
function slowVault(failSets = 0): DirectoryVault & { values: Map<string, string> } {
  const values = new Map<string, string>();
  const pause = () => new Promise((resolve) => setTimeout(resolve, 1));
  return {
    values,
    async secureGet(key) {
      await pause();
      return values.get(key);
    },
    async secureSet(key, value) {
      await pause();
      if (failSets-- > 0) throw new Error("vault write failed");
      values.set(key, value);
    },
  };
}

afterEach(async () => {
  vi.useRealTimers();
  await closeSecureVault();
});

describe("loadTrustedDevices", () => {
  it.each([
    ["nothing stored", undefined, []],
    ["text that is not JSON", "[{oops", []],
    ["a record instead of a list", JSON.stringify({ rows: [row] }), []],
    ["a valid row, further members ignored", JSON.stringify([{ ...row, hasEnvelope: true }]), [row]],
    ["a row without approvedAt", JSON.stringify([{ ...laptop }]), []],
    ["a row with an empty name", JSON.stringify([{ ...row, displayName: "" }]), []],
    ["a row with a numeric key", JSON.stringify([{ ...row, signingPublicKey: 7 }]), []],
    ["a row that is not a record", JSON.stringify(["dev-1", null, row]), [row]],
    [
      "a repeated device id, the later row holding",
      JSON.stringify([row, { ...row, approvedAt: "2024-02-02T00:00:00.000Z" }]),
      [{ ...row, approvedAt: "2024-02-02T00:00:00.000Z" }],
    ],
  ])("%s", async (_name, stored, want) => {
    await openSecureVault(`directory-load-${_name}@example.test`, "pw");
    if (stored !== undefined) await secureSet(trustedDirectoryKey("me"), stored);
    expect(await loadTrustedDevices("me")).toEqual(want);
  });
});

describe("trustDevice", () => {
  it("keeps one row per device, with the later approval time", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    await openSecureVault("directory-twice@example.test", "pw");
    vi.setSystemTime(new Date("2024-03-01T10:00:00.000Z"));
    await trustDevice("me", laptop);
    vi.setSystemTime(new Date("2024-03-02T10:00:00.000Z"));
    await trustDevice("me", { ...laptop, signingPublicKey: "sig-key-2" });
    expect(await loadTrustedDevices("me")).toEqual([
      { ...laptop, signingPublicKey: "sig-key-2", approvedAt: "2024-03-02T10:00:00.000Z" },
    ]);
  });

  it("stores the whole approved record under the account's key", async () => {
    await openSecureVault("directory-record@example.test", "pw");
    await trustDevice("me", { ...laptop, hasEnvelope: false, approvalPolicy: "automatic" } as typeof laptop);
    const stored = JSON.parse((await secureGet("moxary.trusted-device-directory.v1.me"))!);
    expect(stored[0]).toMatchObject({ hasEnvelope: false, approvalPolicy: "automatic", deviceId: "dev-1" });
  });

  it("writes every other row back exactly as stored", async () => {
    const vault = slowVault();
    const earlier = [
      { ...row, deviceId: "dev-0", approvalPolicy: "manual", hasEnvelope: true, scope: "room" },
      { ...row, deviceId: "dev-1" },
      { ...row, deviceId: "dev-9", displayName: "" },
    ];
    vault.values.set(trustedDirectoryKey("me"), JSON.stringify(earlier));
    await trustDevice("me", laptop, vault);
    const stored = JSON.parse(vault.values.get(trustedDirectoryKey("me"))!) as Array<Record<string, unknown>>;
    expect(stored.slice(0, 2)).toEqual([earlier[0], earlier[2]]);
    expect(stored[2]).toMatchObject({ ...laptop });
    expect(stored).toHaveLength(3);
  });

  it("never lets two approvals of one account overwrite each other", async () => {
    const vault = slowVault();
    await Promise.all([
      trustDevice("me", laptop, vault),
      trustDevice("me", { ...laptop, deviceId: "dev-2" }, vault),
      trustDevice("me", { ...laptop, deviceId: "dev-3" }, vault),
    ]);
    const rows = await loadTrustedDevices("me", vault);
    expect(rows.map((r) => r.deviceId)).toEqual(["dev-1", "dev-2", "dev-3"]);
  });

  it("fails the caller on a failed write, and the next approval still goes through", async () => {
    const vault = slowVault(1);
    const first = trustDevice("me", laptop, vault);
    const second = trustDevice("me", { ...laptop, deviceId: "dev-2" }, vault);
    await expect(first).rejects.toThrow("vault write failed");
    await second;
    expect((await loadTrustedDevices("me", vault)).map((r) => r.deviceId)).toEqual(["dev-2"]);
  });

  it("refuses a record that would be dropped on the next read", async () => {
    const vault = slowVault();
    await expect(trustDevice("me", { ...laptop, encryptionPublicKey: "" }, vault)).rejects.toThrow(
      INCOMPLETE_DEVICE_RECORD,
    );
    expect(vault.values.size).toBe(0);
  });
});

describe("trust status and key delivery", () => {
  const directory = [row];
  it.each([
    ["the approved device", laptop, "trusted", "manual", "deliver"],
    ["its id under another account", { ...laptop, accountId: "acc-2" }, "changed", "automatic", "review"],
    ["a new encryption key", { ...laptop, encryptionPublicKey: "enc-x" }, "changed", "automatic", "review"],
    ["a new signing key", { ...laptop, signingPublicKey: "sig-x" }, "changed", "automatic", "review"],
    ["an unseen device, automatic policy", { ...laptop, deviceId: "dev-9" }, "unseen", "automatic", "trust-and-deliver"],
    ["an unseen device, any other policy", { ...laptop, deviceId: "dev-9" }, "unseen", "manual", "review"],
  ] as const)("%s", (_name, device, status, policy, decision) => {
    expect(deviceTrustStatus(device, directory)).toBe(status);
    expect(keyDeliveryDecision(device, directory, policy)).toBe(decision);
  });

  it("a name change alone keeps a device trusted", () => {
    expect(deviceTrustStatus({ ...laptop, displayName: "renamed" } as typeof laptop, directory)).toBe("trusted");
  });
});

describe("deviceFingerprint", () => {
  it("is the first twelve groups of the SHA-256 hex of the five lines", async () => {
    const lines = ["moxary-device-fingerprint-v1", "acc-1", "dev-1", "enc-key-1", "sig-key-1"].join("\n");
    const hex = createHash("sha256").update(lines, "utf8").digest("hex");
    const want = hex.slice(0, 48).match(/.{4}/g)!.join(" ");
    const got = await deviceFingerprint(laptop);
    expect(got).toBe(want);
    expect(got).toMatch(/^([0-9a-f]{4} ){11}[0-9a-f]{4}$/);
    expect(got).toHaveLength(59);
  });

  it("changes with either key", async () => {
    const base = await deviceFingerprint(laptop);
    expect(await deviceFingerprint({ ...laptop, signingPublicKey: "sig-key-2" })).not.toBe(base);
    expect(await deviceFingerprint({ ...laptop, encryptionPublicKey: "enc-key-2" })).not.toBe(base);
  });
});

describe("replacePendingApprovals", () => {
  const pending = (scope: "room" | "direct", resourceId: string, deviceId: string): PendingKeyApproval => ({
    ...laptop,
    deviceId,
    hasEnvelope: false,
    approvalPolicy: "manual",
    scope,
    resourceId,
    status: "unseen",
    fingerprint: "f",
  });

  it("replaces only the approvals of the resource the pass ran over", () => {
    const before = [pending("room", "r1", "a"), pending("direct", "r1", "b"), pending("room", "r2", "c")];
    const after = replacePendingApprovals(before, "room", "r1", [pending("room", "r1", "d")]);
    expect(after.map((p) => `${p.scope}:${p.resourceId}:${p.deviceId}`)).toEqual([
      "direct:r1:b",
      "room:r2:c",
      "room:r1:d",
    ]);
  });
});
