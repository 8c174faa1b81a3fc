// This device's view of the service's transparency log. The last checkpoint verified is
// pinned in the account vault together with the manifest it was verified under; every later
// checkpoint must be witnessed under a manifest signed by the built-in key, must not move to
// an older manifest, and must extend the pinned tree. The arithmetic is the security core's;
// this module decides what is fetched, compared and stored.

import { objectHash, verifyCheckpointBundle, verifyConsistency } from "../security/securityCore";
import { fetchTransparency, transparencyConsistencyPath } from "./api";
import type { AdmissionCheckpoint, JsonObject, SignedObject } from "./apiTypes";
import { engineRequestOptions, type EngineSession } from "./engineSession";
import type { VerifiedLogState } from "./engineMemory";
import type { CheckpointReference } from "./eventPayload";
import type { Checkpoint, TransparencyPin } from "./transparencyPin";
import { TRANSPARENCY_ALERT_EVENT } from "./transparencyAlert";

/**
 * The public key of the service's manifest signer (an uncompressed P-256 point, base64url
 * without padding, 87 characters). Built in, never fetched; every witness manifest must
 * verify under it. A build without it verifies no checkpoint and so pins nothing.
 */
export const manifestSigningKey: string = (import.meta.env.VITE_MANIFEST_SIGNING_KEY ?? "").trim();

export const TRANSPARENCY_PIN_KEY = "moxary.transparency.security-state.v2";
/** Read only, to refuse a vault that still holds the old two-part pin. */
export const LEGACY_CHECKPOINT_KEY = "moxary.transparency.checkpoint.v1";
export const LEGACY_MANIFEST_KEY = "moxary.transparency.manifest.v1";

export { TRANSPARENCY_ALERT_EVENT };
export type { Checkpoint, TransparencyPin };

export const TRANSPARENCY_TEXTS = {
  malformedPin: "The atomic transparency pin is malformed or cross-field inconsistent",
  corruptPin: "The atomic transparency pin is corrupt; encrypted writes remain disabled",
  legacyPin: "A legacy non-atomic transparency pin requires an explicit trusted reset",
  substitutedConfig: "Transparency configuration substituted the signed log key",
  manifestRollback: "Witness manifest rollback or same-generation substitution detected",
  logKeySubstitution: "Transparency log key substitution detected",
  // The proof must run from the pinned size to the new checkpoint's size; a proof of other
  // sizes says nothing about the pinned tree, whatever roots it happens to link.
  consistencySizes: "The transparency consistency proof does not run from the pinned checkpoint to the latest one",
  delayed: "Identity verification is delayed: no witnessed checkpoint and signed manifest are pinned",
  stale: "Identity verification is stale. New encrypted sends are read-only until witness quorum returns.",
  rollbackAlert: "A checkpoint rollback or stale protocol was received from an encrypted conversation.",
  splitView: "A transparency split view was detected. No new keys or encrypted sends are permitted.",
  approvalCount: "Approval checkpoint evidence exceeds the client bound",
  approvalBytes: "Approval checkpoint evidence exceeds the byte bound",
  unboundHistory: "Historical evidence is not bound to the atomically pinned transparency state",
  approvalNewer: "Approval checkpoint is newer than the verified current checkpoint",
  approvalManifest: "Approval checkpoint uses a different witness manifest",
  // As for the pin: a proof between other sizes says nothing about this checkpoint, even
  // when the roots it is given happen to link.
  approvalProofSizes: "Approval checkpoint consistency proof does not run from its checkpoint to the current one",
  approvalDuplicate: "Duplicate approval checkpoint evidence",
} as const;

export const MAX_APPROVAL_CHECKPOINTS = 256;
export const MAX_APPROVAL_CHECKPOINT_CHARACTERS = 4 * 1024 * 1024;
const MIN_CHECKPOINT_AGE_SECONDS = 60;
const MAX_CHECKPOINT_AGE_SECONDS = 86_400;
const MIN_LOG_KEY_LENGTH = 32;
/** How far ahead of this device's clock the core lets a checkpoint's time run. */
const CHECKPOINT_SKEW_SECONDS = 300;

const CONFIG_PATH = "/api/v1/transparency/config";
const LATEST_PATH = "/api/v1/transparency/checkpoint/latest";

export interface CheckpointBundle extends JsonObject {
  checkpoint: SignedObject<Checkpoint>;
  witnessSignatures: SignedObject<Checkpoint>[];
}

export interface WitnessManifest extends JsonObject {
  generation: number;
  logPublicKey: string;
  maxCheckpointAgeSeconds: number;
}

export interface TransparencyConfig {
  logPublicKey: string;
  manifest: SignedObject<WitnessManifest>;
}


export interface ConsistencyProof extends JsonObject {
  firstSize: number;
  secondSize: number;
  auditPath: string[];
}

export interface VerifiedApprovalCheckpoint extends JsonObject {
  checkpointHash: string;
  treeSize: number;
  timestamp: string;
  manifestGeneration: number;
  manifestHash: string;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The pin as stored, or the "malformed" failure. Checked on every read and before every write. */
export function validateTransparencyPin(value: unknown): TransparencyPin {
  const ok =
    isRecord(value) &&
    value.version === 2 &&
    isRecord(value.checkpoint) &&
    isRecord(value.manifest) &&
    value.checkpoint.manifestGeneration === value.manifest.generation &&
    value.checkpoint.manifestHash === value.manifest.hash &&
    typeof value.manifest.logPublicKey === "string" &&
    value.manifest.logPublicKey.length >= MIN_LOG_KEY_LENGTH &&
    Number.isInteger(value.manifest.maxCheckpointAgeSeconds) &&
    (value.manifest.maxCheckpointAgeSeconds as number) >= MIN_CHECKPOINT_AGE_SECONDS &&
    (value.manifest.maxCheckpointAgeSeconds as number) <= MAX_CHECKPOINT_AGE_SECONDS;
  if (!ok) throw new Error(TRANSPARENCY_TEXTS.malformedPin);
  return value as unknown as TransparencyPin;
}

/**
 * The pinned state, or undefined before the first refresh. The room poll needs it every few
 * seconds, so the session keeps the pin as it last read or wrote it, and reads the vault again
 * only once the vault's change mark says another page (another tab of the account) may have
 * moved it since, or where the vault cannot tell: a pin moved elsewhere is the one the next
 * check runs against, as if it were read every time.
 */
export async function loadTransparencyPin(session: EngineSession): Promise<TransparencyPin | undefined> {
  const kept = session.memory.pin;
  // Taken before the read: a write heard of while it runs makes the next call read again.
  const mark = session.vault.changeMark?.(TRANSPARENCY_PIN_KEY);
  if (mark !== undefined && kept.copy?.mark === mark) return kept.copy.pin;
  const writes = kept.writes;
  const pin = await readTransparencyPin(session);
  // A write of this session's that started meanwhile may have stored a newer pin than this read saw.
  if (mark !== undefined && kept.writes === writes) kept.copy = { pin, mark };
  return pin;
}

async function readTransparencyPin(session: EngineSession): Promise<TransparencyPin | undefined> {
  const { vault } = session;
  const stored = await vault.secureGet(TRANSPARENCY_PIN_KEY);
  if (stored !== undefined) {
    try {
      return validateTransparencyPin(JSON.parse(stored));
    } catch {
      throw new Error(TRANSPARENCY_TEXTS.corruptPin);
    }
  }
  const [legacyCheckpoint, legacyManifest] = await Promise.all([
    vault.secureGet(LEGACY_CHECKPOINT_KEY),
    vault.secureGet(LEGACY_MANIFEST_KEY),
  ]);
  if (legacyCheckpoint !== undefined || legacyManifest !== undefined) throw new Error(TRANSPARENCY_TEXTS.legacyPin);
  return undefined;
}

function fetchConfig(session: EngineSession): Promise<TransparencyConfig> {
  return fetchTransparency(CONFIG_PATH, engineRequestOptions(session)) as Promise<TransparencyConfig>;
}

function requireSignedLogKey(config: TransparencyConfig): void {
  if (config.logPublicKey !== config.manifest.payload.logPublicKey) throw new Error(TRANSPARENCY_TEXTS.substitutedConfig);
}

function nowText(): string {
  return new Date().toISOString();
}

/**
 * The configuration each refreshed bundle was verified under. What rests on the bundle
 * (approval checkpoints) is checked against that same configuration, so one refresh reads
 * the configuration once.
 */
const verifiedConfigs = new WeakMap<CheckpointBundle, TransparencyConfig>();

/**
 * Verifies the latest checkpoint against the pinned one and pins it. Refreshes of one
 * session run one at a time: a call made while one runs answers that refresh's bundle.
 */
export function refreshTransparency(session: EngineSession): Promise<CheckpointBundle> {
  const running = session.pinRefresh.current;
  if (running) return running as Promise<CheckpointBundle>;
  const refresh = runRefresh(session);
  session.pinRefresh.current = refresh;
  const release = () => {
    if (session.pinRefresh.current === refresh) session.pinRefresh.current = null;
  };
  refresh.then(release, release);
  return refresh;
}

/**
 * Whether the core's freshness rule surely still holds for the checkpoint now (no more than
 * the manifest's age old, no further ahead than the allowed skew), with a second's margin
 * for the two clocks' rounding. Outside it the core decides.
 */
function surelyFresh(state: VerifiedLogState): boolean {
  const age = Date.now() - Date.parse(state.timestamp);
  return age >= -(CHECKPOINT_SKEW_SECONDS - 1) * 1000 && age <= (state.maxAgeSeconds - 1) * 1000;
}

async function runRefresh(session: EngineSession): Promise<CheckpointBundle> {
  // The pin is loaded while the checkpoint is fetched, not after: nothing of this session
  // writes it meanwhile (its refreshes run one at a time), and a send waits for both. The
  // requests leave first; the vault's read, when one is needed, is the quicker.
  const fetched = Promise.all([
    fetchConfig(session),
    fetchTransparency(LATEST_PATH, engineRequestOptions(session)) as Promise<CheckpointBundle>,
  ]);
  fetched.catch(() => undefined);
  const reading = loadTransparencyPin(session);
  reading.catch(() => undefined);
  const [config, bundle] = await fetched;
  const pin = await reading;
  // The room poll refreshes every few seconds, and the log mostly has not moved. What the
  // core and the checks below decide depends only on the bundle, the configuration, the pin
  // and the time: when the first three are exactly those this session last verified and
  // pinned (the pin is loaded every time, so one moved by another tab counts), that
  // verification stands, and the one thing time changes, the checkpoint's freshness, is
  // checked here. Anything else (a grown log, another manifest or log key, a moved or
  // corrupt pin, a checkpoint near its age limit) runs every check below.
  const verified = session.memory.verifiedLog;
  const last = verified.current;
  const bundleText = JSON.stringify(bundle);
  const configText = JSON.stringify(config);
  if (
    last !== null &&
    pin !== undefined &&
    last.bundle === bundleText &&
    last.config === configText &&
    last.pin === JSON.stringify(pin) &&
    surelyFresh(last)
  ) {
    verifiedConfigs.set(bundle, config);
    return bundle;
  }
  verified.current = null;
  requireSignedLogKey(config);

  await verifyCheckpointBundle({
    bundle,
    logPublicKey: config.logPublicKey,
    manifest: config.manifest,
    manifestPublicKey: manifestSigningKey,
    pinned: pin?.checkpoint ?? null,
    now: nowText(),
  });
  const manifest = config.manifest.payload;
  const manifestHash = await objectHash(manifest);
  // Kept with the bundle now: only a refresh that passes every check below hands it out.
  verifiedConfigs.set(bundle, config);

  if (pin) {
    const pinned = pin.manifest;
    if (manifest.generation < pinned.generation || (manifest.generation === pinned.generation && manifestHash !== pinned.hash)) {
      throw new Error(TRANSPARENCY_TEXTS.manifestRollback);
    }
    if (manifest.generation === pinned.generation && config.logPublicKey !== pinned.logPublicKey) {
      throw new Error(TRANSPARENCY_TEXTS.logKeySubstitution);
    }
  }

  const latest = bundle.checkpoint.payload;
  if (pin && latest.treeSize > pin.checkpoint.treeSize) {
    const proof = (await fetchTransparency(
      transparencyConsistencyPath(pin.checkpoint.treeSize),
      engineRequestOptions(session),
    )) as ConsistencyProof;
    requireProofSizes(proof, pin.checkpoint.treeSize, latest.treeSize);
    await verifyConsistency({ firstRoot: pin.checkpoint.rootHash, secondRoot: latest.rootHash, proof });
  }

  const next = validateTransparencyPin({
    version: 2,
    checkpoint: latest,
    manifest: {
      generation: manifest.generation,
      hash: manifestHash,
      logPublicKey: config.logPublicKey,
      maxCheckpointAgeSeconds: manifest.maxCheckpointAgeSeconds,
    },
  });
  // The room poll refreshes every few seconds: an unchanged pin is not written again.
  const text = JSON.stringify(next);
  if (!pin || text !== JSON.stringify(pin)) await storeTransparencyPin(session, next, text);
  verified.current = {
    bundle: bundleText,
    config: configText,
    pin: text,
    treeSize: latest.treeSize,
    timestamp: latest.timestamp,
    maxAgeSeconds: manifest.maxCheckpointAgeSeconds,
  };
  return bundle;
}

/** Writes the pin and keeps it as the session's copy once stored; a failed write leaves no copy. */
async function storeTransparencyPin(session: EngineSession, pin: TransparencyPin, text: string): Promise<void> {
  const kept = session.memory.pin;
  // Before the write: another page's write heard of while it runs makes the next load read again.
  const mark = session.vault.changeMark?.(TRANSPARENCY_PIN_KEY);
  // Counted as it starts and as it ends: a load whose read overlapped it in any way keeps no copy.
  kept.writes++;
  kept.copy = null;
  try {
    await session.vault.secureSet(TRANSPARENCY_PIN_KEY, text);
  } finally {
    kept.writes++;
  }
  if (mark !== undefined) kept.copy = { pin, mark };
}

function requireProofSizes(
  proof: unknown,
  firstSize: number,
  secondSize: number,
  failure: string = TRANSPARENCY_TEXTS.consistencySizes,
): void {
  if (!isRecord(proof) || proof.firstSize !== firstSize || proof.secondSize !== secondSize) {
    throw new Error(failure);
  }
}

/**
 * The tree size this session's last complete refresh verified and pinned, read from memory,
 * not the vault: for a request made while a refresh runs whose answer is bound to the
 * refreshed checkpoint before use, so a stale guess costs a second request, never a check.
 */
export function lastVerifiedTreeSize(session: EngineSession): number | undefined {
  return session.memory.verifiedLog.current?.treeSize;
}

/** `refreshTransparency`, answering the new pin's checkpoint payload. */
export async function refreshCheckpoint(session: EngineSession): Promise<Checkpoint> {
  return (await refreshTransparency(session)).checkpoint.payload;
}

/** The pinned checkpoint, if it is no older than the manifest allows. Does not refresh. */
export async function requireFreshCheckpoint(session: EngineSession): Promise<Checkpoint> {
  const pin = await loadTransparencyPin(session);
  if (!pin) throw new Error(TRANSPARENCY_TEXTS.delayed);
  const age = Date.now() - Date.parse(pin.checkpoint.timestamp);
  // NaN (an unreadable time) fails too; a time ahead of ours passes.
  if (!(age <= pin.manifest.maxCheckpointAgeSeconds * 1000)) throw new Error(TRANSPARENCY_TEXTS.stale);
  return pin.checkpoint;
}

export function requireNoSplitView(session: EngineSession): void {
  if (session.splitViewBlocked.current) throw new Error(TRANSPARENCY_TEXTS.splitView);
}

function raiseTransparencyAlert(detail: string): void {
  if (typeof window !== "undefined") window.dispatchEvent(new CustomEvent(TRANSPARENCY_ALERT_EVENT, { detail }));
}

/**
 * Compares the checkpoint a received message names with the pin. Messages sent before the
 * pinned checkpoint, or under an earlier manifest, normally name older states: only a
 * reference the pin cannot explain raises an alert. A reference to another state at the
 * pinned size is a split view and blocks new keys and sends for the rest of the session.
 *
 * Answers whether the pin settles the reference for good: one it finds consistent and no
 * newer than itself stays so under every later pin (a pin only moves forward, to larger
 * trees and later manifests), so a load need not check it again. One it alerts about, or
 * that made it refresh, is not settled.
 */
export async function checkMessageCheckpoint(session: EngineSession, reference: CheckpointReference): Promise<boolean> {
  const pin = await loadTransparencyPin(session);
  if (!pin) return false;
  const pinned = pin.checkpoint;
  if (reference.protocolEpoch !== pinned.protocolEpoch) {
    raiseTransparencyAlert(TRANSPARENCY_TEXTS.rollbackAlert);
    return false;
  }
  if (reference.manifestGeneration === pinned.manifestGeneration) {
    // Another manifest under the pinned generation can only be a substituted one.
    if (reference.manifestHash !== pinned.manifestHash) {
      raiseTransparencyAlert(TRANSPARENCY_TEXTS.rollbackAlert);
      return false;
    }
    if (reference.treeSize === pinned.treeSize) {
      if (reference.rootHash !== pinned.rootHash || reference.securityStateRoot !== pinned.securityStateRoot) {
        session.splitViewBlocked.current = true;
        raiseTransparencyAlert(TRANSPARENCY_TEXTS.splitView);
        return false;
      }
      return true;
    }
    if (reference.treeSize > pinned.treeSize) {
      await refreshCheckpoint(session).catch(() => undefined);
      return false;
    }
    return true;
  }
  // A later manifest generation than the pinned one: the sender has seen newer state.
  if (reference.manifestGeneration > pinned.manifestGeneration) {
    await refreshCheckpoint(session).catch(() => undefined);
    return false;
  }
  return true;
}

/**
 * Verifies the historical checkpoints approval evidence rests on, each against the manifest
 * of the freshly verified current checkpoint and linked to it by a consistency proof. The
 * configuration is the one the refresh verified `current` under (read again only for a
 * bundle this session's refresh did not answer). `pinned` is the pin as read once that refresh
 * had ended; without it the pin is read now.
 */
export async function verifyApprovalCheckpoints(
  session: EngineSession,
  items: readonly AdmissionCheckpoint[],
  current: CheckpointBundle,
  pinned?: Promise<TransparencyPin | undefined>,
): Promise<VerifiedApprovalCheckpoint[]> {
  if (items.length > MAX_APPROVAL_CHECKPOINTS) throw new Error(TRANSPARENCY_TEXTS.approvalCount);
  if (JSON.stringify(items).length > MAX_APPROVAL_CHECKPOINT_CHARACTERS) throw new Error(TRANSPARENCY_TEXTS.approvalBytes);

  const config = verifiedConfigs.get(current) ?? (await fetchConfig(session));
  requireSignedLogKey(config);
  const pin = await (pinned ?? loadTransparencyPin(session));
  const now = current.checkpoint.payload;
  const manifest = config.manifest.payload;
  if (
    !pin ||
    pin.checkpoint.treeSize !== now.treeSize ||
    pin.checkpoint.rootHash !== now.rootHash ||
    pin.checkpoint.securityStateRoot !== now.securityStateRoot ||
    pin.manifest.generation !== manifest.generation ||
    pin.manifest.hash !== (await objectHash(manifest)) ||
    pin.manifest.logPublicKey !== config.logPublicKey ||
    pin.manifest.maxCheckpointAgeSeconds !== manifest.maxCheckpointAgeSeconds
  ) {
    throw new Error(TRANSPARENCY_TEXTS.unboundHistory);
  }

  const verified: VerifiedApprovalCheckpoint[] = [];
  for (const item of items) {
    const bundle = item.bundle as CheckpointBundle;
    const checkpoint = bundle.checkpoint.payload;
    if (checkpoint.treeSize > now.treeSize) throw new Error(TRANSPARENCY_TEXTS.approvalNewer);
    if (checkpoint.manifestGeneration !== now.manifestGeneration || checkpoint.manifestHash !== now.manifestHash) {
      throw new Error(TRANSPARENCY_TEXTS.approvalManifest);
    }
    await verifyCheckpointBundle({
      bundle,
      logPublicKey: config.logPublicKey,
      manifest: config.manifest,
      manifestPublicKey: manifestSigningKey,
      pinned: null,
      now: checkpoint.timestamp,
    });
    requireProofSizes(item.consistencyProof, checkpoint.treeSize, now.treeSize, TRANSPARENCY_TEXTS.approvalProofSizes);
    await verifyConsistency({
      firstRoot: checkpoint.rootHash,
      secondRoot: now.rootHash,
      proof: item.consistencyProof as JsonObject,
    });
    verified.push({
      checkpointHash: await objectHash(bundle.checkpoint),
      treeSize: checkpoint.treeSize,
      timestamp: checkpoint.timestamp,
      manifestGeneration: checkpoint.manifestGeneration,
      manifestHash: checkpoint.manifestHash,
    });
  }
  const hashes = new Set(verified.map((v) => v.checkpointHash));
  if (hashes.size !== verified.length) throw new Error(TRANSPARENCY_TEXTS.approvalDuplicate);
  return verified;
}
