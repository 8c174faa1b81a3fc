import { describe, expect, it } from "vitest";
import { createEngineSession, type EngineVault } from "./engineSession";
import { inOneSave } from "./oneSave";
import type { DeviceKeys } from "../security/deviceKeys";

// A vault that records what happens to it: staged writes, and what each flush carried.
function recordingVault(flushFails = false) {
  const log: string[] = [];
  let staged: string[] = [];
  const vault: EngineVault = {
    secureGet: async () => undefined,
    async secureSet(key, _value, options) {
      if (options?.durable === false) staged.push(key);
      else log.push(`saved ${key}`);
    },
    async secureRemove(key, options) {
      if (options?.durable === false) staged.push(`-${key}`);
      else log.push(`saved -${key}`);
    },
    async secureFlush() {
      log.push(`flush ${staged.join(",")}`);
      staged = [];
      if (flushFails) throw new Error("disk full");
    },
  };
  return { vault, log };
}

const engineWith = (vault: EngineVault) =>
  createEngineSession({
    token: "t",
    account: { id: "a", username: "u", email: "u@example.org", identityGeneration: 1 } as never,
    deviceId: "d",
    deviceKeys: {} as DeviceKeys,
    vault,
  });

describe("inOneSave", () => {
  it.each([
    { case: "a step that completes", fails: false, flushFails: false, log: ["flush k1,-k2"], error: undefined },
    { case: "a step that fails after staging", fails: true, flushFails: false, log: ["flush k1,-k2"], error: "share refused" },
    { case: "a save that fails", fails: false, flushFails: true, log: ["flush k1,-k2"], error: "disk full" },
  ])("$case: its writes are staged and saved once, at its end", async ({ fails, flushFails, log: expected, error }) => {
    const { vault, log } = recordingVault(flushFails);
    const run = inOneSave(engineWith(vault), async (step) => {
      await step.vault.secureSet("k1", "v");
      await step.vault.secureRemove("k2");
      expect(log).toEqual([]);
      if (fails) throw new Error("share refused");
      return "created";
    });
    if (error) await expect(run).rejects.toThrow(error);
    else await expect(run).resolves.toBe("created");
    expect(log).toEqual(expected);
  });

  it("writes one by one where the vault cannot flush", async () => {
    const { vault, log } = recordingVault();
    const { secureFlush: _none, ...plain } = vault;
    await inOneSave(engineWith(plain), (step) => step.vault.secureSet("k1", "v"));
    expect(log).toEqual(["saved k1"]);
  });
});
