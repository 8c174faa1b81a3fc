// The records of the transparency pin, apart from the module that keeps it, so the session's
// memory can hold a pin without depending on that module.

import type { JsonObject } from "./apiTypes";
import type { CheckpointReference } from "./eventPayload";

/** The payload a log checkpoint signs; a message's checkpoint reference names part of it. */
export interface Checkpoint extends CheckpointReference, JsonObject {
  version: number;
  timestamp: string;
  previousCheckpointHash?: string | null;
}

/** The last checkpoint verified, with the manifest it was verified under, as stored in the vault. */
export interface TransparencyPin {
  version: 2;
  checkpoint: Checkpoint;
  manifest: {
    generation: number;
    hash: string;
    logPublicKey: string;
    maxCheckpointAgeSeconds: number;
  };
}
