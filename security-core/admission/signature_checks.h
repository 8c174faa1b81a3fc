// The signature checks of one admission call. The same signed object reaches a call by several
// roads (its log entry in the replay, a current-state value that copies it, every device of an
// account asking for the account's identity), and a P-256 verification costs far more than
// everything else the call does with the object. A check that succeeded is remembered by what
// it covered (public key, signature, and the SHA-256 of the canonical payload the signature is
// checked against), so asking again answers the same without verifying again; failures are not
// remembered (they end the call anyway). A caller that already holds the payload's object hash
// passes its digest, and the payload is neither written nor hashed again; one that holds only
// the canonical bytes is answered by those bytes first, so a repeated question hashes nothing.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "objects/canonical_json.h"
#include "objects/p256.h"
#include "objects/security_error.h"
#include "objects/sha256.h"
#include "objects/signed_object.h"

namespace moxary::security {

class SignatureChecks {
 public:
  // verify_signed_object, answered from memory when these exact bytes verified before.
  template <class T>
  Result<void> verify(const SignedObject<T>& object, std::string_view public_key) {
    const JsonValue payload = write_record(object.payload);
    auto canonical = canonical_json(payload);
    // Let the verifier order its own failures (a bad key is reported before a bad payload).
    if (!canonical) return count(verify_p256(public_key, object.signature, payload));
    return verify_canonical(public_key, object.signature, *canonical);
  }

  // The same for an object whose payload digest the caller already computed: `payload_digest`
  // must be the SHA-256 of the canonical bytes of `object.payload` (its object hash, decoded).
  template <class T>
  Result<void> verify_hashed(const SignedObject<T>& object, std::string_view public_key,
                             const Sha256Digest& payload_digest) {
    return verify_digest(public_key, object.signature, payload_digest);
  }

  // The same over a payload already in canonical bytes.
  Result<void> verify_canonical(std::string_view public_key, std::string_view signature,
                                std::string_view canonical_payload);

  // The same over the SHA-256 of a payload's canonical bytes.
  Result<void> verify_digest(std::string_view public_key, std::string_view signature,
                             const Sha256Digest& payload_digest);

  // Signatures the call will verify (base64url r||s), so that their s values are inverted
  // together (P256SignatureBatch). Nothing while the verification memo is off: then every
  // verification is the library's own.
  void expect(std::span<const std::string_view> signatures);

  // Inversions of s done for the expected signatures so far.
  std::size_t batched_inversions() const { return batch_.inversions(); }

  // P-256 verifications actually run so far (remembered answers not counted).
  std::size_t verifications() const { return verifications_; }

 private:
  Result<void> count(Result<void> result) {
    ++verifications_;
    return result;
  }

  // Public key and signature are base64url text, so a newline cannot occur in either, and the
  // payload (canonical bytes, or the digest's 32 bytes) is the tail: the joined keys are
  // unambiguous. Every success is in `verified_digests_`; those reached through canonical bytes
  // are also in `verified_canonical_`.
  std::unordered_set<std::string> verified_canonical_;
  std::unordered_set<std::string> verified_digests_;
  std::size_t verifications_ = 0;
  P256SignatureBatch batch_;
};

// Verifies through `checks` when there is one, else directly.
template <class T>
Result<void> verify_signature(SignatureChecks* checks, const SignedObject<T>& object,
                              std::string_view public_key) {
  return checks != nullptr ? checks->verify(object, public_key) : verify_signed_object(object, public_key);
}

// The same for an object whose payload digest the caller holds (see verify_hashed).
template <class T>
Result<void> verify_signature_hashed(SignatureChecks* checks, const SignedObject<T>& object,
                                     std::string_view public_key, const Sha256Digest& payload_digest) {
  return checks != nullptr ? checks->verify_hashed(object, public_key, payload_digest)
                           : verify_p256_digest(public_key, object.signature, payload_digest);
}

}  // namespace moxary::security
