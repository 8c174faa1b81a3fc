// Whether a loaded message proves who wrote it. The service names a sender, a place and a
// time for every message, but only the sender statement inside the encryption, signed by a
// device this client has proven for the account it names, says who wrote it. A message is
// shown under a name only when the two agree.
//
// The verdict on one message depends only on the message as fetched (its id, sender,
// times, key version, nonce and ciphertext), its decrypted payload and the proven signers,
// so it can be kept per message and ciphertext while those signers stay the same.

import type { EncryptedMessage } from "./apiTypes";
import { dateTimeValue, type DecodedPayload, type SenderStatement } from "./eventPayload";
import type { ProvenSigners } from "./messageSigners";
import { verifySenderSignature, type SignedPayloadText } from "../security/messageSender";

/**
 * How far the signed time may run ahead of the time the service says it received the
 * message, and fall behind it: the freshness window admission evidence gets, a clock
 * ahead by up to five minutes, or a slow upload and a clock behind by up to ten.
 */
export const SIGNED_TIME_AHEAD_MS = 300_000;
export const SIGNED_TIME_BEHIND_MS = 600_000;

/** Where a message was served: a room at the key version it opened under, or a conversation. */
export type MessagePlace = { roomId: string; keyVersion: number } | { conversationId: string };

export type SenderFault =
  /** No signed sender statement (a writer that signs none, or a damaged one). */
  | "unsigned"
  /** The service names another account than the signed one. */
  | "relabelled"
  /** Signed for another room, key version or conversation. */
  | "misplaced"
  /** Signed time outside the window around the service's time. */
  | "retimed"
  /** No proven device of the named account has the signing device's id. */
  | "unknown-signer"
  /** The signature does not hold under the proven device's key. */
  | "forged"
  /** Signed as written after the device's revocation was logged. */
  | "revoked";

export type SenderVerdict = { proven: true; sender: SenderStatement } | { proven: false; fault: SenderFault };

/** A message's decrypted payload as the load hands it over. */
export interface OpenedPayload {
  decoded: DecodedPayload;
  signed?: SignedPayloadText;
}

const refused = (fault: SenderFault): SenderVerdict => ({ proven: false, fault });

function samePlace(sender: SenderStatement, place: MessagePlace): boolean {
  if ("roomId" in place) return sender.roomId === place.roomId && sender.keyVersion === place.keyVersion && sender.conversationId === undefined;
  return sender.conversationId === place.conversationId && sender.roomId === undefined && sender.keyVersion === undefined;
}

function withinWindow(signedAt: number, receivedAt: number): boolean {
  return signedAt <= receivedAt + SIGNED_TIME_AHEAD_MS && signedAt >= receivedAt - SIGNED_TIME_BEHIND_MS;
}

/** The verification key of a device's signing public key (imported once, by the caller's cache). */
export type KeyOf = (signingPublicKey: string) => Promise<CryptoKey>;

/**
 * The verdict on one opened message. The cheap comparisons come first; the signature is
 * checked only under a device proven for the account the statement names.
 */
export async function checkSender(
  message: EncryptedMessage,
  place: MessagePlace,
  opened: OpenedPayload,
  signers: ProvenSigners,
  keyOf: KeyOf,
): Promise<SenderVerdict> {
  const sender = opened.decoded.sender;
  if (!sender || !opened.signed) return refused("unsigned");
  if (sender.accountId !== message.senderAccountId) return refused("relabelled");
  if (!samePlace(sender, place)) return refused("misplaced");
  const signedAt = dateTimeValue(sender.createdAt);
  // The service's own time is when it received the message; a list without it has only its createdAt.
  if (!withinWindow(signedAt, dateTimeValue(message.receivedAt ?? message.createdAt))) return refused("retimed");

  const devices = signers.devices.filter((d) => d.deviceId === sender.deviceId && d.accountId === sender.accountId);
  if (devices.length === 0) return refused("unknown-signer");
  for (const device of devices) {
    let holds = false;
    try {
      holds = await verifySenderSignature(await keyOf(device.signingPublicKey), opened.signed);
    } catch {
      holds = false;
    }
    if (!holds) continue;
    if (device.retiredAt !== undefined && signedAt > dateTimeValue(device.retiredAt)) return refused("revoked");
    return { proven: true, sender };
  }
  return refused("forged");
}

/**
 * The verdicts that stand after the first of each signed message: a second message with
 * the same signing device and client event id is a replay, whatever id the service gave
 * it, and answers undefined (it is not shown).
 */
export function withoutReplays(verdicts: readonly SenderVerdict[]): (SenderVerdict | undefined)[] {
  const seen = new Set<string>();
  return verdicts.map((verdict) => {
    if (!verdict.proven) return verdict;
    const { accountId, deviceId, clientEventId } = verdict.sender;
    const key = JSON.stringify([accountId, deviceId, clientEventId]);
    if (seen.has(key)) return undefined;
    seen.add(key);
    return verdict;
  });
}
