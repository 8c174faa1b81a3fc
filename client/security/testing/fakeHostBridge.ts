// A stand-in for the desktop host's command bridge. It keeps vault files in
// memory, refuses argument shapes the real host would not accept, and records
// every call so tests can check the order.

export interface HostCall {
  cmd: string;
  args: Record<string, unknown>;
}

const LOCAL_DATA = "/home/user/.local/share/app.moxary.client";
export const WRONG_PASSWORD_TEXT =
  "inner error occurred(invalid file failed to decode/decrypt age content BadFileKey)";

// Exact argument keys of each command as the host reads them.
const ARGUMENT_KEYS: Record<string, string[]> = {
  "plugin:path|resolve_directory": ["directory"],
  "plugin:path|join": ["paths"],
  "plugin:vault|initialize": ["password", "snapshotPath"],
  "plugin:vault|load_client": ["client", "snapshotPath"],
  "plugin:vault|create_client": ["client", "snapshotPath"],
  "plugin:vault|get_store_record": ["client", "key", "snapshotPath"],
  "plugin:vault|save_store_record": ["client", "key", "snapshotPath", "value"],
  "plugin:vault|remove_store_record": ["client", "key", "snapshotPath"],
  "plugin:vault|save": ["snapshotPath"],
  "plugin:vault|destroy": ["snapshotPath"],
  reset_secure_storage: ["email"],
  reset_all_incompatible_secure_storage: [],
};

interface VaultFile {
  password: string;
  clients: Map<string, Map<string, number[]>>;
}

interface OpenEntry {
  file: VaultFile;
  pending: Map<string, Map<string, number[]>>;
  loaded: Set<string>;
}

export class FakeHost {
  readonly calls: HostCall[] = [];
  /** Saved vault files by path. */
  readonly files = new Map<string, VaultFile>();
  readonly open = new Map<string, OpenEntry>();
  /** Set to make the next call of a command fail (once) with this text. */
  readonly failNext = new Map<string, string>();
  /** Set to hold a command until the returned release is called. */
  readonly holds = new Map<string, Promise<void>>();

  install(): void {
    (globalThis as Record<string, unknown>).__SHELL_INTERNALS__ = {
      invoke: (cmd: string, args: Record<string, unknown>) => this.invoke(cmd, args),
    };
  }

  static uninstall(): void {
    delete (globalThis as Record<string, unknown>).__SHELL_INTERNALS__;
  }

  commands(): string[] {
    return this.calls.map((call) => call.cmd);
  }

  /** Holds calls of the command from now on; a later hold replaces this one for later calls. */
  hold(cmd: string): () => void {
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    this.holds.set(cmd, held);
    return () => {
      if (this.holds.get(cmd) === held) this.holds.delete(cmd);
      release();
    };
  }

  /** How many times the command was called so far. */
  count(cmd: string): number {
    return this.calls.filter((call) => call.cmd === cmd).length;
  }

  /** The text a saved file holds under the key, if any. */
  savedText(path: string, key: string, client = "moxary-client"): string | undefined {
    const bytes = this.files.get(path)?.clients.get(client)?.get(key);
    return bytes && new TextDecoder().decode(Uint8Array.from(bytes));
  }

  private async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args: structuredClone(args) });
    const expected = ARGUMENT_KEYS[cmd];
    if (!expected) throw `Command ${cmd} not found`;
    const keys = Object.keys(args).sort();
    if (keys.join(",") !== expected.join(",")) {
      throw `fake host: ${cmd} got arguments [${keys}] instead of [${expected}]`;
    }
    // A write takes the vault's state when it starts, as the host does; records
    // changed while it runs wait for the next write.
    const writing = cmd === "plugin:vault|save" || cmd === "plugin:vault|destroy";
    const state = writing ? this.open.get(String(args.snapshotPath)) && this.copyState(String(args.snapshotPath)) : undefined;
    const held = this.holds.get(cmd);
    if (held) await held;
    const failure = this.failNext.get(cmd);
    if (failure !== undefined) {
      this.failNext.delete(cmd);
      throw failure;
    }
    if (writing) return this.write(cmd, String(args.snapshotPath), state);
    return this.answer(cmd, args);
  }

  private copyState(path: string): VaultFile {
    const entry = this.open.get(path)!;
    return {
      password: entry.file.password,
      clients: new Map<string, Map<string, number[]>>([...entry.pending].map(([c, s]) => [c, new Map(s)])),
    };
  }

  private write(cmd: string, path: string, state: VaultFile | undefined): null {
    if (!state) return null;
    this.files.set(path, state);
    if (cmd === "plugin:vault|destroy") this.open.delete(path);
    return null;
  }

  private entry(path: unknown): OpenEntry {
    const entry = this.open.get(String(path));
    if (!entry) throw "vault not initialised";
    return entry;
  }

  private store(args: Record<string, unknown>): Map<string, number[]> {
    const entry = this.entry(args.snapshotPath);
    const client = String(args.client);
    if (!entry.loaded.has(client)) throw `client ${client} not loaded`;
    return entry.pending.get(client)!;
  }

  private answer(cmd: string, args: Record<string, unknown>): unknown {
    switch (cmd) {
      case "plugin:path|resolve_directory":
        if (args.directory !== 15) throw "unexpected directory";
        return LOCAL_DATA;
      case "plugin:path|join": {
        const paths = args.paths;
        if (!Array.isArray(paths) || paths.length !== 2) throw "join wants two paths";
        return `${paths[0]}/${paths[1]}`;
      }
      case "plugin:vault|initialize": {
        const path = String(args.snapshotPath);
        const password = args.password;
        if (typeof password !== "string") throw "password must be text";
        const file = this.files.get(path) ?? { password, clients: new Map() };
        if (file.password !== password) throw WRONG_PASSWORD_TEXT;
        const pending = new Map<string, Map<string, number[]>>(
          [...file.clients].map(([c, s]) => [c, new Map(s)]),
        );
        this.open.set(path, { file, pending, loaded: new Set() });
        return null;
      }
      case "plugin:vault|load_client": {
        const entry = this.entry(args.snapshotPath);
        const client = String(args.client);
        if (!entry.pending.has(client)) throw "error loading client data; no data present";
        entry.loaded.add(client);
        return null;
      }
      case "plugin:vault|create_client": {
        const entry = this.entry(args.snapshotPath);
        const client = String(args.client);
        entry.pending.set(client, new Map());
        entry.loaded.add(client);
        return null;
      }
      case "plugin:vault|get_store_record":
        return this.store(args).get(String(args.key)) ?? null;
      case "plugin:vault|save_store_record": {
        const value = args.value;
        if (!Array.isArray(value) || !value.every((b) => Number.isInteger(b) && b >= 0 && b < 256)) {
          throw "value must be a byte array";
        }
        const store = this.store(args);
        const previous = store.get(String(args.key)) ?? null;
        store.set(String(args.key), value as number[]);
        return previous;
      }
      case "plugin:vault|remove_store_record": {
        const store = this.store(args);
        const previous = store.get(String(args.key)) ?? null;
        store.delete(String(args.key));
        return previous;
      }
      case "reset_secure_storage":
      case "reset_all_incompatible_secure_storage":
        return cmd === "reset_secure_storage" ? null : 0;
    }
    throw `unhandled ${cmd}`;
  }
}
