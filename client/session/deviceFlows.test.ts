import { beforeEach, describe, expect, it, vi } from "vitest";
import { applyClientUpdate, initialClientState, type ClientState, type DeviceUnlockStatus, type ModalName } from "./clientState";
import { checkScreenLock } from "./deviceFlows";
import { DEVICE_LOCK_PREFERENCE_KEY, DEVICE_UNLOCK_PROMPT_KEY } from "./sessionRecords";

const host = vi.hoisted(() => ({ status: null as DeviceUnlockStatus | null, stored: new Map<string, string>() }));
vi.mock(import("./biometricProfiles"), async (original) => ({
  ...(await original()),
  queryDeviceUnlock: async () => host.status!,
}));
vi.mock(import("../security/secureVault"), async (original) => ({
  ...(await original()),
  secureGet: async (key: string) => host.stored.get(key),
}));

const HELLO: DeviceUnlockStatus = { available: true, method: "Windows Hello", reason: "" };

async function check(modal: ModalName | null): Promise<ClientState> {
  let state: ClientState = { ...initialClientState, modal };
  await checkScreenLock((update) => {
    state = applyClientUpdate(state, update);
  });
  return state;
}

describe("the screen-lock check at session start", () => {
  beforeEach(() => {
    host.stored.clear();
    host.status = HELLO;
  });

  it.each<[string, DeviceUnlockStatus, Record<string, string>, ModalName | null, ModalName | null, boolean]>([
    ["offers the lock when the host can check the person", HELLO, {}, null, "device-unlock", false],
    ["keeps a reminder already open (the offer comes at the next sign-in)", HELLO, {}, "recovery-reminder", "recovery-reminder", false],
    ["does not offer after Don't ask again", HELLO, { [DEVICE_UNLOCK_PROMPT_KEY]: "dismissed" }, null, null, false],
    ["does not offer an enabled lock, and reads it as on", HELLO, { [DEVICE_LOCK_PREFERENCE_KEY]: "enabled" }, null, null, true],
    ["neither offers nor enables without a device check", { ...HELLO, available: false }, { [DEVICE_LOCK_PREFERENCE_KEY]: "enabled" }, null, null, false],
  ])("%s", async (_, status, stored, before, after, enabled) => {
    host.status = status;
    for (const [key, value] of Object.entries(stored)) host.stored.set(key, value);
    const state = await check(before);
    expect(state.modal).toBe(after);
    expect(state.screenLockEnabled).toBe(enabled);
    expect(state.deviceUnlockStatus).toEqual(status);
  });
});
