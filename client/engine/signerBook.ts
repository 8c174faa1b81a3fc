// What one session remembers of the devices proven to write in its rooms and conversations.
// Its own module, so the session's shape and the signer checks that read it need not import each other.

export interface ProvenDevice {
  accountId: string;
  deviceId: string;
  signingPublicKey: string;
  /** The checkpoint time of the first verified admission that no longer listed the device. */
  retiredAt?: string;
}

/** A Den role as the verified governance state gave it at the last verified admission. */
export interface ProvenRole {
  accountId: string;
  role: string;
}

export interface ProvenSigners {
  devices: ProvenDevice[];
  /** Rooms only; empty for a direct conversation. */
  roles: ProvenRole[];
}

export interface RunningProof {
  /** Proofs are numbered as they start, so a load can tell one that started after it did. */
  number: number;
  proof: Promise<unknown>;
}

/** One session's book of proven signers; the session layer empties it when the session ends. */
export interface SignerBook {
  /** By room or conversation id: the stored record, read once, then kept current here. */
  readonly scopes: Map<string, Promise<ProvenSigners>>;
  /** The admission verification of a room or conversation now running, if any. */
  readonly proofs: Map<string, RunningProof>;
  /** When the newest verification of each scope started (ms since the epoch). */
  readonly lastStarted: Map<string, number>;
  /** Verification keys, by the public key's text. */
  readonly keys: Map<string, Promise<CryptoKey>>;
  /** How many proofs have started in this session. */
  started: number;
}

export function createSignerBook(): SignerBook {
  return { scopes: new Map(), proofs: new Map(), lastStarted: new Map(), keys: new Map(), started: 0 };
}
