// The shapes and constants every protocol object shares. They sit at the bottom of the client so
// the security layer and the engine above it read them from one place.

/** The protocol generation this client speaks; the service refuses any other. */
export const PROTOCOL_EPOCH = 2;

export type JsonObject = { [member: string]: unknown };

export interface SignedObject<P extends JsonObject = JsonObject> {
  payload: P;
  signerId: string;
  signature: string;
}

// The request bodies this client signs and builds itself.

/** The proofs a new identity device signs; registration and the legacy claim both send them. */
export interface RegistrationProofs {
  identityGenesis: JsonObject;
  identityGenesisSignature: string;
  deviceCredential: JsonObject;
  deviceCandidateSignature: string;
  deviceAuthorization: SignedObject;
}

export interface RecoveryChallenge {
  state: string;
  readyAt: string;
  accountId: string;
  deviceId: string;
  previousGeneration: number;
  encryptionPublicKey: string;
  signingPublicKey: string;
}

export interface RecoveryRequest {
  recovery: JsonObject;
  signature: string;
  newGenesis: JsonObject;
  newGenesisSignature: string;
  newDeviceCredential: JsonObject;
  newDeviceCandidateSignature: string;
  newDeviceAuthorization: SignedObject;
  idempotencyKey: string;
}

export interface DenCreationRequest {
  name: string;
  displayName: string;
  denId: string;
  roomId: string;
  genesis: SignedObject;
  policy: SignedObject;
  roomBinding: SignedObject;
  idempotencyKey: string;
}
