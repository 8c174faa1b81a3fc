// The transparency log: entries in a Merkle tree, the security state map, and after every growth
// a checkpoint signed by the log key and countersigned by the witnesses named in a manifest that
// the manifest key signed. Bundles and state maps are kept by tree size and never re-signed, so
// evidence can be built at whatever size a client pinned.
import { readFileSync, writeFileSync, existsSync } from "node:fs";
import { createPrivateKey, createPublicKey } from "node:crypto";
import { base64url, canonicalJson, objectHash, sha256, type Json } from "./canonical.ts";
import { MerkleTree, b64 } from "./merkle.ts";
import { generateSigningKey, publicKeyText, signPayload, verifyPayload, type SigningKey } from "./p256.ts";
import { StateMap, type StateProof } from "./stateMap.ts";
import { PROTOCOL_EPOCH } from "./records.ts";
import { HttpError, type Router } from "./http.ts";

export interface LogEntry {
  logIndex: number; // counted from 1
  entryType: string;
  canonicalEntry: string;
  objectHash: string;
  leafHash: string;
}

export interface SignedJson {
  payload: { [k: string]: Json };
  signerId: string;
  signature: string;
}

export interface CheckpointBundle {
  checkpoint: SignedJson;
  witnessSignatures: SignedJson[];
}

export interface TransparencyOptions {
  now: () => number;
  manifestKey?: SigningKey;
  witnessCount?: number;
  quorum?: number;
  maxCheckpointAgeSeconds?: number;
}

/**
 * Failure switches for client tests: what the public transparency routes serve instead of the
 * truth. The log itself, and the evidence built from it, stay honest.
 * - `logKey` "substituted": the configuration names a log key other than the manifest's.
 * - `checkpoint` "stale": the latest checkpoint re-signed with a timestamp past the allowed age;
 *   "rolled-back": the checkpoint published before the latest; "split": a checkpoint at the latest
 *   size with another root, fully signed (a forked view); "mislabelled": the latest root signed
 *   as one leaf larger, so a proof for the real sizes checks out against its roots;
 *   "reordered-witnesses": the latest bundle with its witness signatures in reverse order
 *   (as valid as the original, but not the bundle evidence is built with).
 * - `hang`: the named routes never answer (until the server closes).
 */
export interface TransparencyFaults {
  logKey?: "substituted";
  checkpoint?: "stale" | "rolled-back" | "split" | "mislabelled" | "reordered-witnesses";
  hang?: Set<"config" | "latest" | "consistency">;
}

export const LOG_SIGNER_ID = "moxary-log";
export const MANIFEST_SIGNER_ID = "moxary-manifest";

// Loads the manifest signing key from a PKCS#8 PEM file, or makes one and writes it there, so a
// client built against one key keeps working when the double restarts.
export function loadOrCreateKeyFile(path: string): SigningKey {
  if (existsSync(path)) {
    const privateKey = createPrivateKey(readFileSync(path, "utf8"));
    return { privateKey, publicKey: publicKeyText(createPublicKey(privateKey)) };
  }
  const key = generateSigningKey();
  writeFileSync(path, key.privateKey.export({ format: "pem", type: "pkcs8" }) as string, { mode: 0o600 });
  return key;
}

// What a state file keeps of the log (keptState.ts): its keys, its manifest, every commit as it
// was made (entries and state changes, in order) and the checkpoints published. The Merkle tree
// and the state maps are rebuilt from the commits and must come out at the checkpoints' roots.
export interface KeptLog {
  manifestKey: string; // PKCS#8 PEM, used when the double is given none (else it must be this one)
  logKey: string;
  witnesses: { id: string; key: string }[];
  manifest: SignedJson;
  commits: { entries: { entryType: string; canonicalEntry: string }[]; updates: [string, string | null][] }[];
  checkpoints: CheckpointBundle[]; // one per tree size, by size
  checkpointSizes: [string, number][]; // every checkpoint hash ever published, with its size
}

const keyPem = (key: SigningKey) => key.privateKey.export({ format: "pem", type: "pkcs8" }) as string;
/** Served state proofs kept for the next request at the same size (each some 12 KB). */
const STATE_PROOFS_KEPT = 2048;

function keyFromPem(pem: string): SigningKey {
  const privateKey = createPrivateKey(pem);
  return { privateKey, publicKey: publicKeyText(createPublicKey(privateKey)) };
}

export class TransparencyLog {
  readonly tree = new MerkleTree();
  readonly entries: LogEntry[] = [];
  private readonly states = new Map<number, StateMap>([[0, StateMap.empty()]]);
  // State proofs already served, by tree size and key. A map of a published size never changes,
  // so neither does its proof; each evidence request otherwise hashed and encoded the same
  // 256-step paths again. The oldest go first past the bound.
  private readonly stateProofs = new Map<string, StateProof>();
  private readonly bundles = new Map<number, CheckpointBundle>();
  private readonly sizeByCheckpointHash = new Map<string, number>();
  private readonly commits: { count: number; updates: [string, string | undefined][] }[] = [];
  private latestSize = 0;
  readonly manifestKey: SigningKey;
  readonly logKey: SigningKey;
  readonly witnesses: { id: string; key: SigningKey }[];
  readonly manifest: SignedJson;
  readonly manifestHash: string;
  readonly maxAgeSeconds: number;
  // Test switches (see TransparencyFaults) and the firstSize of every consistency request served.
  readonly faults: TransparencyFaults = {};
  readonly consistencyRequests: number[] = [];
  private readonly substituteLogKey = generateSigningKey();

  // A new log, or with `kept` the log a state file holds (throws when it does not add up).
  constructor(private readonly opts: TransparencyOptions, kept?: KeptLog) {
    this.manifestKey = opts.manifestKey ?? (kept ? keyFromPem(kept.manifestKey) : generateSigningKey());
    if (kept) {
      this.logKey = keyFromPem(kept.logKey);
      this.witnesses = kept.witnesses.map((w) => ({ id: w.id, key: keyFromPem(w.key) }));
      this.manifest = kept.manifest;
      this.manifestHash = objectHash(kept.manifest.payload);
      this.maxAgeSeconds = kept.manifest.payload.maxCheckpointAgeSeconds as number;
      this.replay(kept);
      return;
    }
    this.logKey = generateSigningKey();
    this.maxAgeSeconds = opts.maxCheckpointAgeSeconds ?? 3600;
    const count = opts.witnessCount ?? 3;
    this.witnesses = Array.from({ length: count }, (_, i) => ({ id: `witness-${i + 1}`, key: generateSigningKey() }));
    const payload = {
      version: 1,
      protocolEpoch: PROTOCOL_EPOCH,
      generation: 1,
      logSignerId: LOG_SIGNER_ID,
      logPublicKey: this.logKey.publicKey,
      quorum: opts.quorum ?? 2,
      requiredWitnessIds: [this.witnesses[0].id],
      witnesses: this.witnesses.map((w) => ({ witnessId: w.id, publicKey: w.key.publicKey })),
      maxCheckpointAgeSeconds: this.maxAgeSeconds,
    };
    this.manifest = { payload, signerId: MANIFEST_SIGNER_ID, signature: signPayload(this.manifestKey.privateKey, payload) };
    this.manifestHash = objectHash(payload);
    // The log never publishes an empty tree: a consistency proof cannot start from size 0.
    this.commit([{ entryType: "log_genesis", entry: { version: 1, protocolEpoch: PROTOCOL_EPOCH, at: new Date(opts.now()).toISOString() } }], []);
  }

  kept(): KeptLog {
    let next = 0;
    const commits = this.commits.map(({ count, updates }) => {
      const entries = this.entries.slice(next, (next += count)).map(({ entryType, canonicalEntry }) => ({ entryType, canonicalEntry }));
      return { entries, updates: updates.map(([k, v]): [string, string | null] => [k, v ?? null]) };
    });
    return {
      manifestKey: keyPem(this.manifestKey),
      logKey: keyPem(this.logKey),
      witnesses: this.witnesses.map((w) => ({ id: w.id, key: keyPem(w.key) })),
      manifest: this.manifest,
      commits,
      checkpoints: [...this.bundles.keys()].sort((a, b) => a - b).map((size) => this.bundles.get(size)!),
      checkpointSizes: [...this.sizeByCheckpointHash],
    };
  }

  // Rebuilds the tree and the state maps from the kept commits; every kept checkpoint must sign
  // exactly what they come to, under this log's key and the manifest key it was given.
  private replay(kept: KeptLog): void {
    const m = kept.manifest.payload;
    if (!verifyPayload(this.manifestKey.publicKey, kept.manifest.signature, m)) {
      throw new Error("its log's manifest is signed by another manifest key than the one this double was given");
    }
    const named = (m.witnesses as { witnessId: string; publicKey: string }[]).map((w) => `${w.witnessId}=${w.publicKey}`).join(",");
    if (m.logPublicKey !== this.logKey.publicKey || named !== this.witnesses.map((w) => `${w.id}=${w.key.publicKey}`).join(",")) {
      throw new Error("its log and witness keys are not the ones its manifest names");
    }
    for (const { entries, updates } of kept.commits) {
      for (const e of entries) {
        if (canonicalJson(JSON.parse(e.canonicalEntry) as Json) !== e.canonicalEntry) throw new Error(`its log entry ${this.tree.size + 1} is not in canonical form`);
      }
      this.append(entries);
      const changes = updates.map(([k, v]): [string, string | undefined] => [k, v ?? undefined]);
      this.states.set(this.tree.size, this.state().withAll(changes));
      this.commits.push({ count: entries.length, updates: changes });
      this.latestSize = this.tree.size;
    }
    let previous = 0;
    for (const bundle of kept.checkpoints) {
      const p = bundle.checkpoint.payload;
      const size = p.treeSize as number;
      const state = this.states.get(size);
      if (!Number.isSafeInteger(size) || size <= previous || !state || p.rootHash !== base64url(this.tree.root(size)) || p.securityStateRoot !== state.root()) {
        throw new Error(`its log does not replay to the checkpoint at tree size ${size}`);
      }
      if (!verifyPayload(this.logKey.publicKey, bundle.checkpoint.signature, p)) throw new Error(`its checkpoint at tree size ${size} is not signed by the log key`);
      this.bundles.set(size, bundle);
      previous = size;
    }
    if (previous !== this.tree.size || this.tree.size === 0) throw new Error(`its log of ${this.tree.size} entries has no checkpoint at its end`);
    for (const [hash, size] of kept.checkpointSizes) this.sizeByCheckpointHash.set(hash, size);
    for (const [size, bundle] of this.bundles) {
      if (this.sizeByCheckpointHash.get(objectHash(bundle.checkpoint as unknown as Json)) !== size) throw new Error(`its checkpoint at tree size ${size} is missing from its checkpoint index`);
    }
  }

  config(): { logPublicKey: string; manifest: SignedJson } {
    return { logPublicKey: this.logKey.publicKey, manifest: this.manifest };
  }

  get size(): number {
    return this.latestSize;
  }

  // How many commits the log has made (each one publishes a checkpoint).
  get commitCount(): number {
    return this.commits.length;
  }

  state(size = this.latestSize): StateMap {
    const s = this.states.get(size);
    if (!s) throw new RangeError(`no checkpoint at tree size ${size}`);
    return s;
  }

  hasCheckpoint(size: number): boolean {
    return this.bundles.has(size);
  }

  bundle(size = this.latestSize): CheckpointBundle {
    const b = this.bundles.get(size);
    if (!b) throw new RangeError(`no checkpoint at tree size ${size}`);
    return b;
  }

  // The latest bundle; when it has grown older than half the allowed age, the log first records
  // a time entry so a fresh checkpoint exists (an idle log must not go stale for its readers).
  latest(): CheckpointBundle {
    const ts = Date.parse(this.bundle().checkpoint.payload.timestamp as string);
    if (this.opts.now() - ts > (this.maxAgeSeconds * 1000) / 2) {
      this.commit([{ entryType: "log_timestamp", entry: { version: 1, protocolEpoch: PROTOCOL_EPOCH, at: new Date(this.opts.now()).toISOString() } }], []);
    }
    return this.bundle();
  }

  sizeOfCheckpoint(checkpointHash: string): number | undefined {
    return this.sizeByCheckpointHash.get(checkpointHash);
  }

  // Appends the entries, applies the state changes and publishes one checkpoint for the result.
  commit(items: { entryType: string; entry: Json }[], updates: [string, string | undefined][]): LogEntry[] {
    const added = this.append(items.map(({ entryType, entry }) => ({ entryType, canonicalEntry: canonicalJson(entry) })));
    this.states.set(this.tree.size, this.state().withAll(updates));
    this.commits.push({ count: added.length, updates: [...updates] });
    this.publish();
    return added;
  }

  private append(items: { entryType: string; canonicalEntry: string }[]): LogEntry[] {
    const added: LogEntry[] = [];
    for (const { entryType, canonicalEntry } of items) {
      const leaf = canonicalJson({ entry: JSON.parse(canonicalEntry) as Json, entryType, version: 1 });
      const leafHash = this.tree.append(leaf);
      const e: LogEntry = {
        logIndex: this.tree.size,
        entryType,
        canonicalEntry,
        objectHash: base64url(sha256(canonicalEntry)),
        leafHash: base64url(leafHash),
      };
      this.entries.push(e);
      added.push(e);
    }
    return added;
  }

  private publish(): void {
    const size = this.tree.size;
    const previous = this.bundles.get(this.latestSize);
    const payload = {
      version: 1,
      protocolEpoch: PROTOCOL_EPOCH,
      manifestGeneration: 1,
      manifestHash: this.manifestHash,
      treeSize: size,
      rootHash: base64url(this.tree.root(size)),
      securityStateRoot: this.state(size).root(),
      timestamp: new Date(this.opts.now()).toISOString(),
      previousCheckpointHash: previous ? objectHash(previous.checkpoint as unknown as Json) : null,
    };
    const bundle = this.signBundle(payload);
    const checkpoint = bundle.checkpoint;
    this.bundles.set(size, bundle);
    this.sizeByCheckpointHash.set(objectHash(checkpoint as unknown as Json), size);
    this.latestSize = size;
  }

  // A checkpoint payload signed by the log and every witness.
  signBundle(payload: { [k: string]: Json }): CheckpointBundle {
    const checkpoint = { payload, signerId: LOG_SIGNER_ID, signature: signPayload(this.logKey.privateKey, payload) };
    const witnessSignatures = this.witnesses.map((w) => ({ payload, signerId: w.id, signature: signPayload(w.key.privateKey, payload) }));
    return { checkpoint, witnessSignatures };
  }

  // What the public routes serve: the truth unless a failure switch says otherwise.
  servedConfig(): { logPublicKey: string; manifest: SignedJson } {
    const config = this.config();
    return this.faults.logKey === "substituted" ? { ...config, logPublicKey: this.substituteLogKey.publicKey } : config;
  }

  servedLatest(): CheckpointBundle {
    const latest = this.latest();
    const payload = latest.checkpoint.payload;
    switch (this.faults.checkpoint) {
      case "stale":
        return this.signBundle({ ...payload, timestamp: new Date(this.opts.now() - (this.maxAgeSeconds + 60) * 1000).toISOString() });
      case "rolled-back":
        return this.bundle(Math.max(...[...this.bundles.keys()].filter((size) => size < this.latestSize)));
      case "split":
        return this.signBundle({ ...payload, rootHash: base64url(sha256("split view", payload.rootHash as string)) });
      case "mislabelled":
        return this.signBundle({ ...payload, treeSize: (payload.treeSize as number) + 1 });
      case "reordered-witnesses":
        return { ...latest, witnessSignatures: [...latest.witnessSignatures].reverse() };
      default:
        return latest;
    }
  }

  // The proof from a published size to the real latest size (a mislabelled checkpoint keeps it).
  servedConsistency(firstSize: number): { firstSize: number; secondSize: number; auditPath: string[] } {
    this.consistencyRequests.push(firstSize);
    return this.consistency(firstSize, this.latest().checkpoint.payload.treeSize as number);
  }

  consistency(firstSize: number, secondSize: number): { firstSize: number; secondSize: number; auditPath: string[] } {
    return { firstSize, secondSize, auditPath: b64(this.tree.consistencyPath(firstSize, secondSize)) };
  }

  // The entry with its inclusion proof in the tree of the given size.
  proven(entry: LogEntry, treeSize: number) {
    return { ...entry, proof: { leafIndex: entry.logIndex - 1, treeSize, auditPath: b64(this.tree.inclusionPath(entry.logIndex - 1, treeSize)) } };
  }

  stateProof(key: string, size: number): StateProof {
    const at = `${size}\n${key}`;
    const kept = this.stateProofs.get(at);
    if (kept) return { ...kept, siblings: [...kept.siblings] };
    const proof = this.state(size).prove(key);
    if (this.stateProofs.size >= STATE_PROOFS_KEPT) this.stateProofs.delete(this.stateProofs.keys().next().value!);
    this.stateProofs.set(at, { ...proof, siblings: [...proof.siblings] });
    return proof;
  }
}

// The public transparency documents. A route switched to hang answers only when the server closes.
export function transparencyRoutes<S>(router: Router<S>, log: TransparencyLog): void {
  const hung = (route: "config" | "latest" | "consistency") => (log.faults.hang?.has(route) ? new Promise<never>(() => {}) : undefined);
  router.add("GET", "/api/v1/transparency/config", () => hung("config") ?? log.servedConfig(), false);
  router.add("GET", "/api/v1/transparency/checkpoint/latest", () => hung("latest") ?? log.servedLatest(), false);
  router.add("GET", "/api/v1/transparency/consistency", (req) => {
    const first = Number(req.query.get("firstSize"));
    if (!Number.isSafeInteger(first) || first < 1 || first > (log.latest().checkpoint.payload.treeSize as number) || !log.hasCheckpoint(first)) {
      throw new HttpError(400, "invalid_tree_size", "firstSize must be the size of a published checkpoint no larger than the latest");
    }
    return hung("consistency") ?? log.servedConsistency(first);
  }, false);
}
