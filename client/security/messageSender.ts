// The sending device's signature inside a message's encrypted payload.
//
// The device signs the payload text exactly as it wrote it (the sender statement in it)
// and appends the signature as the record's last member, "senderSignature". A reader cuts
// that member off again and gets back the very bytes that were signed: no second,
// canonical form of the payload is needed, and what is decoded is what was signed. A
// reader that does not know the member sees one more member it ignores.

import { base64UrlDecode, utf8Encode } from "./encoding";
import { signBytes } from "./messageCrypto";

const SIGNING_LABEL = "moxary-message-sender-v1";
const SIGNATURE_MEMBER = ',"senderSignature":"';
// A P-256 signature, raw r‖s, in base64url without padding.
const SIGNATURE_CHARS = 86;
const SIGNATURE_TEXT = /^[A-Za-z0-9_-]{86}$/;
const RECORD_END = '"}';

/** The bytes a device signs for a payload text: a label of their own, then the text. */
export function senderSigningInput(payloadText: string): Uint8Array<ArrayBuffer> {
  return utf8Encode(`${SIGNING_LABEL}\n${payloadText}`);
}

/**
 * Signs a payload text (a JSON record, as the encoder writes it) and answers the plaintext
 * to encrypt: the same record with the signature as its last member.
 */
export async function signPayloadText(signingKey: CryptoKey, payloadText: string): Promise<string> {
  if (!payloadText.startsWith("{") || !payloadText.endsWith("}") || payloadText === "{}") {
    throw new Error("Only a payload record with members can carry a sender signature");
  }
  const signature = await signBytes(signingKey, senderSigningInput(payloadText));
  return `${payloadText.slice(0, -1)}${SIGNATURE_MEMBER}${signature}${RECORD_END}`;
}

/** A decrypted plaintext split into the text that was signed and the signature. */
export interface SignedPayloadText {
  signedText: string;
  signature: string;
}

/**
 * The signed text and signature of a plaintext that ends with the signature member, or
 * undefined. Whether the rest is a payload at all is the decoder's to say, and whether the
 * signature holds is `verifySenderSignature`'s.
 */
export function splitSignedPayload(plaintext: string): SignedPayloadText | undefined {
  const end = plaintext.length - RECORD_END.length;
  const start = end - SIGNATURE_CHARS;
  const memberAt = start - SIGNATURE_MEMBER.length;
  if (memberAt < 1 || !plaintext.endsWith(RECORD_END)) return undefined;
  if (plaintext.slice(memberAt, start) !== SIGNATURE_MEMBER) return undefined;
  const signature = plaintext.slice(start, end);
  if (!SIGNATURE_TEXT.test(signature)) return undefined;
  return { signedText: `${plaintext.slice(0, memberAt)}}`, signature };
}

/** A device's signing public key (the 65-byte point, base64url) as a verification key. */
export function importSigningPublicKey(publicKey: string): Promise<CryptoKey> {
  return crypto.subtle.importKey("raw", base64UrlDecode(publicKey), { name: "ECDSA", namedCurve: "P-256" }, false, [
    "verify",
  ]);
}

/** Whether the signature holds for the text under the key; a malformed signature does not. */
export async function verifySenderSignature(key: CryptoKey, signed: SignedPayloadText): Promise<boolean> {
  try {
    return await crypto.subtle.verify(
      { name: "ECDSA", hash: "SHA-256" },
      key,
      base64UrlDecode(signed.signature),
      senderSigningInput(signed.signedText),
    );
  } catch {
    return false;
  }
}
