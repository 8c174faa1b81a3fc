// Starts the service double (testing/service) in this test process on a free loopback port
// and points the client's build settings at it. The client reads its service address and
// manifest signing key once, when its configuration module loads, so this module must be
// evaluated BEFORE anything that reaches engine/config.ts: import engineHarness.ts (which
// imports this first) as the first import of a test file, or this module itself, as
// `import "./testing/serviceDouble";` when no name of it is used (an import whose names go
// unused is dropped by the compiler, and then the double would start too late).
//
// One double per test file (Vitest gives each file its own module graph); it closes after
// the file's tests. This module imports nothing of the client, only the double.

import { afterAll } from "vitest";

/** Switches of the double's transparency routes (testing/service/src/transparency.ts). */
export interface TransparencyFaults {
  logKey?: "substituted";
  checkpoint?: "stale" | "rolled-back" | "split" | "mislabelled" | "reordered-witnesses";
  hang?: Set<"config" | "latest" | "consistency">;
}

export interface DoubleEnvelope {
  recipientDeviceId: string;
  nonce: string;
  ciphertext: string;
  senderDeviceId: string;
  senderEncryptionPublicKey: string;
}

export interface DoubleMessage {
  id: string;
  senderAccountId: string;
  senderDeviceId: string;
  clientEventId: string;
  keyVersion?: number;
  createdAt: string;
  receivedAt: string;
  nonce: string;
  ciphertext: string;
  signature: string;
}

/**
 * The parts of the double's in-memory world the client's tests read or switch. Typed here
 * rather than imported: the double is its own package with its own compiler settings.
 */
export interface DoubleWorld {
  log: {
    faults: TransparencyFaults;
    /** The firstSize of every consistency proof served, in order. */
    consistencyRequests: number[];
    readonly size: number;
    /** Appends one entry and publishes a checkpoint (any entry type the log accepts). */
    commit(items: { entryType: string; entry: unknown }[], updates: [string, string | undefined][]): unknown[];
    manifestHash: string;
    maxAgeSeconds: number;
    bundle(size?: number): { checkpoint: { payload: Record<string, unknown> } } & Record<string, unknown>;
    /** Signs a checkpoint payload with the log key and every witness, as a published bundle. */
    signBundle(payload: Record<string, unknown>): { checkpoint: { payload: Record<string, unknown> } } & Record<string, unknown>;
    consistency(firstSize: number, secondSize: number): { firstSize: number; secondSize: number; auditPath: string[] };
  };
  rooms: Map<
    string,
    {
      id: string;
      denId: string;
      keyVersion: number;
      rekeyOwnerAccountId: string;
      /** By key version ":" recipient device id. */
      envelopes: Map<string, DoubleEnvelope>;
      recoveryEnvelopes: Map<number, { keyVersion: number; salt: string; nonce: string; ciphertext: string }>;
      /** As uploaded and stored, oldest first (a hostile service may add to them). */
      messages: DoubleMessage[];
    }
  >;
  directs: Map<string, { id: string; envelopes: Map<string, DoubleEnvelope> }>;
  /**
   * The hostile service's message lists (testing/service/src/messageFaults.ts), off by
   * default: message id → the account named as sender; message id → the id its second
   * copy is served under (any fresh text); message id → ms added to its served times;
   * stored message id → the id it is served under in its own place (two swapped, say);
   * message id → the account whose name and handle it is served with (its sender kept).
   */
  messageFaults: {
    relabel: Map<string, string>;
    replay: Map<string, string>;
    retime: Map<string, number>;
    rename: Map<string, string>;
    label: Map<string, string>;
  };
}

export interface ServiceDouble {
  url: string;
  manifestSigningKey: string;
  world: DoubleWorld;
  /** Appends a harmless entry so the log grows by one leaf (a new checkpoint). */
  grow(): void;
  close(): Promise<void>;
}

interface RunningService {
  url: string;
  manifestSigningKey: string;
  world: DoubleWorld;
  close(): Promise<void>;
}

// A computed address keeps the double's sources out of the client's type check.
const serverModule = new URL("../../../testing/service/src/server.ts", import.meta.url).href;

async function startServiceDouble(): Promise<ServiceDouble> {
  const { startService } = (await import(/* @vite-ignore */ serverModule)) as {
    startService(options: { port: number }): Promise<RunningService>;
  };
  const running = await startService({ port: 0 });
  return {
    url: running.url,
    manifestSigningKey: running.manifestSigningKey,
    world: running.world,
    grow() {
      const at = new Date().toISOString();
      running.world.log.commit([{ entryType: "log_timestamp", entry: { version: 1, protocolEpoch: 2, at } }], []);
    },
    close: () => running.close(),
  };
}

export const serviceDouble = await startServiceDouble();
process.env.VITE_API_BASE_URL = serviceDouble.url;
process.env.VITE_MANIFEST_SIGNING_KEY = serviceDouble.manifestSigningKey;

afterAll(() => serviceDouble.close());
