// The double's state in one plain file, so that `make run` keeps accounts, Dens and history
// across restarts (tests start empty: they give no file). After every request that changed
// anything the whole state is written to a temporary file beside it, flushed and renamed over
// it, so the file always holds one whole state. It is two lines of JSON text:
//   {"format":"moxary-service-double-state","version":1,"sha256":"<hex of the second line>"}
//   {"world":{…every collection of the world…},"log":{…keys, manifest, commits, checkpoints…}}
// A file that is damaged in any way (cut short, changed, another format or version, a log that
// does not replay to its own checkpoints, another manifest key) is refused whole with a message
// that names it, and left as it is; nothing is read from it.
import { createHash } from "node:crypto";
import { closeSync, existsSync, fsyncSync, openSync, readFileSync, renameSync, rmSync, writeSync } from "node:fs";
import { dirname } from "node:path";
import { World, type WorldOptions } from "./model.ts";
import type { KeptLog } from "./transparency.ts";

export const STATE_FORMAT = "moxary-service-double-state";
export const STATE_VERSION = 1;

export class StateFileError extends Error {}

// --- Values: JSON with Map, Set, Buffer, undefined and objects reached twice tagged. A plain
// object with a key starting with "$" (a client's record may have one) is wrapped, so no stored
// value can pass for a tag.

type Container = Map<unknown, unknown> | Set<unknown> | unknown[] | Record<string, unknown>;

const isPlainObject = (v: object) => {
  const proto = Object.getPrototypeOf(v);
  return proto === Object.prototype || proto === null;
};

function children(v: object): unknown[] {
  if (v instanceof Map) return [...v].flat();
  if (v instanceof Set) return [...v];
  if (Array.isArray(v)) return v;
  if (Buffer.isBuffer(v)) return [];
  return Object.values(v);
}

export function encodeKept(root: unknown): unknown {
  // Objects reached more than once (a room is in its Den and in the world's room index) are
  // written once and referred to after that, so they come back as one object.
  const seen = new Set<object>();
  const shared = new Set<object>();
  const pending: unknown[] = [root];
  while (pending.length) {
    const v = pending.pop();
    if (typeof v !== "object" || v === null) continue;
    if (seen.has(v)) {
      shared.add(v);
      continue;
    }
    seen.add(v);
    pending.push(...children(v));
  }
  const ids = new Map<object, number>();
  // Where a value sits, spelled out only for the message of a value that cannot be kept.
  type At = { up: At; key: unknown } | null;
  const spell = (at: At): string => (at ? `${spell(at.up)}[${String(at.key)}]` : "state");
  const encode = (v: unknown, at: At): unknown => {
    if (v === null || typeof v === "string" || typeof v === "boolean") return v;
    if (v === undefined) return { $undefined: true };
    if (typeof v === "number") {
      if (!Number.isFinite(v)) throw new TypeError(`cannot keep the number ${v} at ${spell(at)}`);
      return v;
    }
    if (typeof v !== "object") throw new TypeError(`cannot keep a ${typeof v} at ${spell(at)}`);
    const ref = ids.get(v);
    if (ref !== undefined) return { $ref: ref };
    let id: number | undefined;
    if (shared.has(v)) ids.set(v, (id = ids.size));
    let body: unknown;
    if (Buffer.isBuffer(v)) body = { $buffer: v.toString("base64") };
    else if (v instanceof Map) body = { $map: Array.from(v, ([k, x]) => [encode(k, { up: at, key: "a key" }), encode(x, { up: at, key: k })]) };
    else if (v instanceof Set) body = { $set: Array.from(v, (x, i) => encode(x, { up: at, key: i })) };
    else if (Array.isArray(v)) body = v.map((x, i) => encode(x, { up: at, key: i }));
    else if (isPlainObject(v)) {
      const o: Record<string, unknown> = {};
      let tagLike = false;
      for (const k in v) {
        o[k] = encode((v as Record<string, unknown>)[k], { up: at, key: k });
        if (k.charCodeAt(0) === 36) tagLike = true; // "$"
      }
      body = tagLike ? { $object: o } : o;
    } else throw new TypeError(`cannot keep a ${v.constructor?.name ?? "object"} at ${spell(at)}`);
    return id === undefined ? body : { $shared: id, value: body };
  };
  return encode(root, null);
}

const TAGS = ["$undefined", "$ref", "$buffer", "$map", "$set", "$object", "$shared"];

export function decodeKept(root: unknown): unknown {
  const objects = new Map<number, Container>();
  const bad = (at: string, why: string) => new Error(`${at}: ${why}`);
  // Makes the empty container for an encoded value (so that a reference inside it can find it).
  const container = (j: unknown, at: string): Container | undefined => {
    if (Array.isArray(j)) return [];
    if (typeof j !== "object" || j === null) return undefined;
    const keys = Object.keys(j);
    const tag = keys.find((k) => k.startsWith("$"));
    if (tag === undefined) return {};
    if (tag === "$shared") return undefined;
    if (keys.length !== 1 || !TAGS.includes(tag)) throw bad(at, `unknown tagged value ${JSON.stringify(keys)}`);
    if (tag === "$map") return new Map();
    if (tag === "$set") return new Set();
    if (tag === "$object") return {};
    return undefined;
  };
  const fill = (c: Container, j: any, at: string): Container => {
    if (c instanceof Map) {
      if (!Array.isArray(j.$map)) throw bad(at, "a map that is not a list of pairs");
      for (const [i, pair] of j.$map.entries()) {
        if (!Array.isArray(pair) || pair.length !== 2) throw bad(at, `a map entry ${i} that is not a pair`);
        c.set(decode(pair[0], `${at}[key ${i}]`), decode(pair[1], `${at}[${i}]`));
      }
    } else if (c instanceof Set) {
      if (!Array.isArray(j.$set)) throw bad(at, "a set that is not a list");
      for (const [i, x] of j.$set.entries()) c.add(decode(x, `${at}[${i}]`));
    } else if (Array.isArray(c)) {
      for (const [i, x] of (j as unknown[]).entries()) c.push(decode(x, `${at}[${i}]`));
    } else {
      const o = "$object" in j ? j.$object : j;
      if (typeof o !== "object" || o === null || Array.isArray(o)) throw bad(at, "a wrapped object that is not an object");
      for (const [k, x] of Object.entries(o)) c[k] = decode(x, `${at}.${k}`);
    }
    return c;
  };
  const decode = (j: unknown, at: string): unknown => {
    if (j === null || typeof j === "string" || typeof j === "boolean" || typeof j === "number") return j;
    const made = container(j, at);
    if (made) return fill(made, j, at);
    const o = j as Record<string, any>;
    if ("$undefined" in o) {
      if (o.$undefined !== true) throw bad(at, "a malformed undefined");
      return undefined;
    }
    if ("$buffer" in o) {
      if (typeof o.$buffer !== "string" || !/^[A-Za-z0-9+/]*={0,2}$/.test(o.$buffer)) throw bad(at, "a buffer that is not base64");
      return Buffer.from(o.$buffer, "base64");
    }
    if ("$ref" in o) {
      const found = objects.get(o.$ref);
      if (found === undefined) throw bad(at, `a reference to an object not seen before (${String(o.$ref)})`);
      return found;
    }
    // { $shared: id, value }: the first place of an object that is referred to again later.
    const keys = Object.keys(o);
    if (keys.length !== 2 || !keys.includes("value") || !Number.isSafeInteger(o.$shared) || objects.has(o.$shared)) throw bad(at, "a malformed shared object");
    const c = container(o.value, at);
    if (!c) throw bad(at, "a shared value that is not an object");
    objects.set(o.$shared, c);
    return fill(c, o.value, at);
  };
  return decode(root, "state");
}

// --- The file.

interface Header {
  format: string;
  version: number;
  sha256: string;
}

const sha256Hex = (text: string) => createHash("sha256").update(text).digest("hex");

function stateText(world: World): string {
  const body = JSON.stringify({ world: encodeKept(world.keptCollections()), log: world.log.kept() });
  const header: Header = { format: STATE_FORMAT, version: STATE_VERSION, sha256: sha256Hex(body) };
  return `${JSON.stringify(header)}\n${body}\n`;
}

// Reads a state file whole and checks it before anything of it is used; undefined when there is
// no file. Throws StateFileError, naming the file, for anything else than one whole state.
function readState(file: string): { world: Record<string, unknown>; log: KeptLog } | undefined {
  if (!existsSync(file)) return undefined;
  const refuse = (why: string) => new StateFileError(`${file} ${why}`);
  let bytes: Buffer;
  try {
    bytes = readFileSync(file);
  } catch (e) {
    throw refuse(`cannot be read: ${(e as Error).message}`);
  }
  if (bytes.length === 0) throw refuse("is empty: it is not a state file of the service double");
  let text: string;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    throw refuse("is damaged: it is not UTF-8 text");
  }
  const newline = text.indexOf("\n");
  let header: Partial<Header>;
  try {
    header = JSON.parse(newline < 0 ? text : text.slice(0, newline));
  } catch {
    throw refuse("is not a state file of the service double (its first line is not a JSON header)");
  }
  if (typeof header !== "object" || header === null || header.format !== STATE_FORMAT) {
    throw refuse(`is not a state file of the service double (its format is not "${STATE_FORMAT}")`);
  }
  if (header.version !== STATE_VERSION) {
    throw refuse(`was written in version ${String(header.version)} of the state format; this double reads version ${STATE_VERSION}`);
  }
  const body = newline < 0 ? "" : text.slice(newline + 1);
  if (!body.endsWith("\n") || body.indexOf("\n") !== body.length - 1 || sha256Hex(body.slice(0, -1)) !== header.sha256) {
    throw refuse("is damaged: its contents do not match the checksum in its first line (cut short or changed)");
  }
  try {
    const state = JSON.parse(body) as { world?: unknown; log?: unknown };
    if (typeof state.world !== "object" || state.world === null || typeof state.log !== "object" || state.log === null) throw new Error("no world or no log");
    const world = decodeKept(state.world) as Record<string, unknown>;
    if (typeof world !== "object" || world === null || Array.isArray(world)) throw new Error("its world is not a set of collections");
    return { world, log: checkKeptLog(state.log) };
  } catch (e) {
    throw refuse(`is damaged: ${(e as Error).message}`);
  }
}

function checkKeptLog(j: any): KeptLog {
  const text = (v: unknown) => typeof v === "string";
  const ok =
    text(j.manifestKey) && text(j.logKey) && Array.isArray(j.witnesses) && j.witnesses.every((w: any) => text(w?.id) && text(w?.key)) &&
    typeof j.manifest?.payload === "object" && text(j.manifest?.signature) &&
    Array.isArray(j.commits) && j.commits.every((c: any) =>
      Array.isArray(c?.entries) && c.entries.every((e: any) => text(e?.entryType) && text(e?.canonicalEntry)) &&
      Array.isArray(c?.updates) && c.updates.every((u: any) => Array.isArray(u) && u.length === 2 && text(u[0]) && (u[1] === null || text(u[1])))) &&
    Array.isArray(j.checkpoints) && j.checkpoints.every((b: any) => typeof b?.checkpoint?.payload === "object" && text(b.checkpoint.signature) && Array.isArray(b.witnessSignatures)) &&
    Array.isArray(j.checkpointSizes) && j.checkpointSizes.every((p: any) => Array.isArray(p) && text(p[0]) && Number.isSafeInteger(p[1]));
  if (!ok) throw new Error("its log is not in the form the double writes");
  return j as KeptLog;
}

// Puts the kept collections into a new world; every one must be a collection it has, of the same kind.
function restoreCollections(world: World, kept: Record<string, unknown>): void {
  const own = world.keptCollections();
  for (const [name, value] of Object.entries(kept)) {
    const target = own[name];
    if (!target) throw new Error(`it keeps a collection "${name}" that this double does not have`);
    if (target instanceof Map && value instanceof Map) for (const [k, v] of value) target.set(k, v);
    else if (target instanceof Set && value instanceof Set) for (const v of value) target.add(v);
    else throw new Error(`its collection "${name}" is not of the kind this double keeps there`);
  }
}

// Writes the world to the file whenever it changed since the last write (or since it was read).
export class StateKeeper {
  private last = "";
  private logCommits = 0;

  constructor(readonly file: string, readonly world: World) {}

  // Takes the world as it is now as the one on disk: called once the routes have made their
  // tables, so that a double nobody changed writes nothing.
  settle(): void {
    this.last = stateText(this.world);
    this.logCommits = this.world.log.commitCount;
  }

  // Called after each request that may have changed something, and when the double stops;
  // answers whether it wrote.
  save(): boolean {
    const text = stateText(this.world);
    this.logCommits = this.world.log.commitCount;
    if (text === this.last) return false;
    writeAtomically(this.file, text);
    this.last = text;
    return true;
  }

  // Called after each read. Reading the whole state after every poll would cost more than the
  // request, so a read saves only when it grew the log (an idle log's time entry): a checkpoint
  // a client may pin must never be lost. What else a read changes (a verification token handed
  // out again) is written with the next change, or when the double stops.
  saveAfterRead(): boolean {
    return this.world.log.commitCount !== this.logCommits ? this.save() : false;
  }
}

function writeAtomically(file: string, text: string): void {
  const temporary = `${file}.${process.pid}.tmp`;
  rmSync(temporary, { force: true });
  const fd = openSync(temporary, "wx", 0o600);
  try {
    writeSync(fd, text);
    fsyncSync(fd);
  } catch (e) {
    closeSync(fd);
    rmSync(temporary, { force: true });
    throw e;
  }
  closeSync(fd);
  renameSync(temporary, file);
  const folder = openSync(dirname(file), "r");
  try {
    fsyncSync(folder);
  } finally {
    closeSync(folder);
  }
}

// The world a state file holds (or a new one when there is none yet), and its keeper.
export function openKeptWorld(file: string, opts: WorldOptions): StateKeeper {
  const kept = readState(file);
  if (!kept) return new StateKeeper(file, new World(opts));
  try {
    const world = new World(opts, kept.log);
    restoreCollections(world, kept.world);
    return new StateKeeper(file, world);
  } catch (e) {
    const reason = (e as Error).message;
    throw new StateFileError(/manifest key/.test(reason) ? `${file} cannot be used: ${reason}` : `${file} is damaged: ${reason}`);
  }
}
