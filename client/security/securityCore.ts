// The client's only way into the security core. Canonical bytes, object
// hashes, checkpoint and consistency checks and admission decisions are the
// core's; the client never computes them itself. Each wrapper writes its input
// as JSON text, calls one export and hands back the answer; a refusal reaches
// the caller as the core's bare error code (a string, not an Error).

import type { JsonObject, SignedObject } from "./protocolTypes";

/** Fetched from the client's own files, beside the wrapper that binds it. */
const CORE_FILE = new URL("./wasm/security-core.wasm", import.meta.url);

type ExportName =
  | "canonicalize_json"
  | "object_hash_json"
  | "verify_checkpoint_bundle_json"
  | "verify_consistency_json"
  | "verify_room_admission_json"
  | "verify_direct_admission_json"
  | "verify_security_state_proof_json";

type CoreExports = Partial<Record<ExportName, (...texts: string[]) => unknown>>;

let load: Promise<CoreExports> | undefined;

async function loadModule(): Promise<CoreExports> {
  const response = await fetch(CORE_FILE);
  if (!response.ok) throw new Error(`The security core could not be loaded (HTTP ${response.status})`);
  const wasmBinary = new Uint8Array(await response.arrayBuffer());
  const wrapper = await import("./wasm/index.js");
  return (await wrapper.loadSecurityCore({ wasmBinary })) as unknown as CoreExports;
}

/**
 * Starts the one load of this page on the first call; every call answers that
 * load. A failed load stays failed until the page is reloaded: retrying would
 * fetch again on every verification and hide a broken build.
 */
export async function loadSecurityCore(): Promise<void> {
  load ??= loadModule();
  await load;
}

async function callTexts(name: ExportName, ...texts: string[]): Promise<unknown> {
  load ??= loadModule();
  const core = await load;
  const entry = core[name];
  if (!entry) throw new Error(`The security core has no ${name} export`);
  return entry(...texts);
}

function call(name: ExportName, input: unknown): Promise<unknown> {
  return callTexts(name, JSON.stringify(input));
}

/** The canonical JSON bytes of a value, in a new array of our own. */
export async function canonicalBytes(value: unknown): Promise<Uint8Array<ArrayBuffer>> {
  const bytes = (await call("canonicalize_json", value)) as Uint8Array;
  return new Uint8Array(bytes);
}

/** Base64url SHA-256 of the canonical JSON, 43 characters. */
export async function objectHash(value: unknown): Promise<string> {
  return (await call("object_hash_json", value)) as string;
}

export interface CheckpointBundleCheck {
  bundle: JsonObject;
  logPublicKey: string;
  manifest: SignedObject;
  manifestPublicKey: string;
  /** Absent or null: nothing is pinned yet. */
  pinned?: JsonObject | null;
  now: string;
}

export interface ConsistencyCheck {
  firstRoot: string;
  secondRoot: string;
  proof: JsonObject;
}

/** The devices the core proved may receive a key, in the order they were asked for. */
export interface VerifiedAdmissionRecipient {
  accountId: string;
  identityGeneration: number;
  deviceId: string;
  encryptionPublicKey: string;
  signingPublicKey: string;
  credentialHash: string;
}

export interface RoomAdmissionDecision {
  policyHash: string;
  governanceStateHash: string;
  checkpointHash: string;
  authorizedRecipients: VerifiedAdmissionRecipient[];
}

export interface DirectAdmissionDecision {
  checkpointHash: string;
  authorizedRecipients: VerifiedAdmissionRecipient[];
}

/** Completes only when the bundle verifies. */
export async function verifyCheckpointBundle(input: CheckpointBundleCheck): Promise<void> {
  await call("verify_checkpoint_bundle_json", input);
}

/** Completes only when the proof links the two roots. */
export async function verifyConsistency(input: ConsistencyCheck): Promise<void> {
  await call("verify_consistency_json", input);
}

export async function verifyRoomAdmission(input: JsonObject): Promise<RoomAdmissionDecision> {
  return JSON.parse((await call("verify_room_admission_json", input)) as string) as RoomAdmissionDecision;
}

/**
 * Completes only when the proof holds under the root: its key has the value it carries (or,
 * without one, no value) in the security state that root commits to.
 */
export async function verifySecurityStateProof(proof: unknown, expectedRoot: string): Promise<void> {
  await callTexts("verify_security_state_proof_json", JSON.stringify(proof), expectedRoot);
}

export async function verifyDirectAdmission(input: JsonObject): Promise<DirectAdmissionDecision> {
  return JSON.parse((await call("verify_direct_admission_json", input)) as string) as DirectAdmissionDecision;
}
