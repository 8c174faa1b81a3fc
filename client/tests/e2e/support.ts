import type { Page } from "@playwright/test";
import { isAbsolute, join, resolve } from "node:path";

const artifacts = process.env.ARTIFACTS ?? "../artifacts";
/** Screenshots a person would look at, kept beside the other test artefacts. */
export const screenshotDir = join(
  isAbsolute(artifacts) ? artifacts : resolve(import.meta.dirname, "../..", artifacts),
  "screenshots",
);

export interface HostCall {
  cmd: string;
  args: unknown;
}

/**
 * Installs a stand-in for the desktop host's bridge before the page's own
 * scripts run. With `refuse` every command is rejected the way the host
 * refuses one it does not allow.
 */
export async function stubHostBridge(page: Page, options: { refuse?: boolean } = {}): Promise<void> {
  await page.addInitScript((refuse: boolean) => {
    const calls: Array<{ cmd: string; args: unknown }> = [];
    (window as unknown as { __hostCalls: typeof calls }).__hostCalls = calls;
    (window as unknown as { __SHELL_INTERNALS__: unknown }).__SHELL_INTERNALS__ = {
      invoke(cmd: string, args: unknown) {
        calls.push({ cmd, args });
        return refuse ? Promise.reject(`Command ${cmd} not allowed by ACL`) : Promise.resolve(null);
      },
    };
  }, options.refuse ?? false);
}

export async function hostCalls(page: Page): Promise<HostCall[]> {
  return page.evaluate(() => (window as unknown as { __hostCalls: HostCall[] }).__hostCalls);
}

/** Collects page errors and content-policy refusals; a clean page leaves it empty. */
export function watchForFaults(page: Page): string[] {
  const faults: string[] = [];
  page.on("pageerror", (error) => faults.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") faults.push(`console: ${message.text()}`);
  });
  return faults;
}

export interface DeviceUnlockAnswer {
  available: boolean;
  method: string;
  reason: string;
}

/**
 * A stand-in for the desktop host that a whole session can run on: the data folder's paths,
 * a host vault (one record map per vault file and client, a wrong password refused with the
 * host's text; what was saved outlives a reload of the tab, as the file would), the window
 * commands, and the device check, whose
 * status is `deviceUnlock` and whose answers the test gives one by one with
 * `answerDeviceCheck`. Any other command is refused as the host refuses one it does not allow.
 */
export async function stubDesktopHost(page: Page, deviceUnlock: DeviceUnlockAnswer): Promise<void> {
  await page.addInitScript((status: DeviceUnlockAnswer) => {
    type Records = Map<string, number[]>;
    const calls: Array<{ cmd: string; args: unknown }> = [];
    const checks: boolean[] = [];
    const files = new Map<string, { password: string; clients: Map<string, Records> }>();
    const w = window as unknown as { __hostCalls: typeof calls; __deviceChecks: boolean[]; __SHELL_INTERNALS__: unknown };
    w.__hostCalls = calls;
    w.__deviceChecks = checks;
    const DISK = "test.host-vault:";
    const load = (path: string) => {
      const saved = sessionStorage.getItem(DISK + path);
      if (saved === null) return undefined;
      const { password, clients } = JSON.parse(saved) as { password: string; clients: Record<string, Record<string, number[]>> };
      const opened = { password, clients: new Map(Object.entries(clients).map(([name, kept]) => [name, new Map(Object.entries(kept))])) };
      files.set(path, opened);
      return opened;
    };
    const file = (path: unknown) => {
      const found = files.get(String(path));
      if (!found) throw `vault ${String(path)} is not loaded`;
      return found;
    };
    const records = (a: Record<string, unknown>): Records => {
      const found = file(a.snapshotPath).clients.get(String(a.client));
      if (!found) throw `client ${String(a.client)} not found`;
      return found;
    };
    const commands: Record<string, (a: Record<string, unknown>) => unknown> = {
      "plugin:path|resolve_directory": () => "/home/tester/.local/share/app.moxary.client",
      "plugin:path|join": (a) => (a.paths as string[]).join("/"),
      "plugin:vault|initialize": (a) => {
        const known = files.get(String(a.snapshotPath)) ?? load(String(a.snapshotPath));
        if (known && known.password !== a.password) throw "invalid file failed to decode/decrypt age content";
        if (!known) files.set(String(a.snapshotPath), { password: String(a.password), clients: new Map() });
        return null;
      },
      "plugin:vault|load_client": (a) => (records(a), null),
      "plugin:vault|create_client": (a) => (file(a.snapshotPath).clients.set(String(a.client), new Map()), null),
      "plugin:vault|get_store_record": (a) => records(a).get(String(a.key)) ?? null,
      "plugin:vault|save_store_record": (a) => (records(a).set(String(a.key), a.value as number[]), null),
      "plugin:vault|remove_store_record": (a) => (records(a).delete(String(a.key)), null),
      "plugin:vault|save": (a) => {
        const { password, clients } = file(a.snapshotPath);
        const kept = Object.fromEntries([...clients].map(([name, map]) => [name, Object.fromEntries(map)]));
        sessionStorage.setItem(DISK + String(a.snapshotPath), JSON.stringify({ password, clients: kept }));
        return null;
      },
      "plugin:vault|destroy": () => null,
      "plugin:window|minimize": () => null,
      "plugin:window|toggle_maximize": () => null,
      "plugin:window|close": () => null,
      device_unlock_status: () => status,
      verify_device_unlock: () => {
        const answer = checks.shift();
        if (answer === undefined) throw "the test gave no answer for this device check";
        return answer;
      },
    };
    w.__SHELL_INTERNALS__ = {
      invoke(cmd: string, args: Record<string, unknown> = {}) {
        calls.push({ cmd, args });
        const run = commands[cmd];
        if (!run) return Promise.reject(`Command ${cmd} not allowed by ACL`);
        try {
          return Promise.resolve(run(args));
        } catch (error) {
          return Promise.reject(error);
        }
      },
    };
  }, deviceUnlock);
}

/** The answer the stubbed host gives to the next device check (true: the person was verified). */
export async function answerDeviceCheck(page: Page, verified: boolean): Promise<void> {
  await page.evaluate((value) => (window as unknown as { __deviceChecks: boolean[] }).__deviceChecks.push(value), verified);
}
