#include "admission/signature_checks.h"

#include "objects/verification_memo.h"

namespace moxary::security {
namespace {

std::string memo_key(std::string_view public_key, std::string_view signature, std::string_view payload) {
  std::string key;
  key.reserve(public_key.size() + signature.size() + payload.size() + 2);
  key.append(public_key).push_back('\n');
  key.append(signature).push_back('\n');
  key.append(payload);
  return key;
}

std::string_view digest_bytes(const Sha256Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

}  // namespace

Result<void> SignatureChecks::verify_canonical(std::string_view public_key,
                                               std::string_view signature,
                                               std::string_view canonical_payload) {
  std::string key = memo_key(public_key, signature, canonical_payload);
  if (verified_canonical_.contains(key)) return {};
  auto ok = verify_digest(public_key, signature, sha256(canonical_payload));
  if (ok) verified_canonical_.insert(std::move(key));
  return ok;
}

Result<void> SignatureChecks::verify_digest(std::string_view public_key, std::string_view signature,
                                            const Sha256Digest& payload_digest) {
  std::string key = memo_key(public_key, signature, digest_bytes(payload_digest));
  if (verified_digests_.contains(key)) return {};
  auto ok = count(verify_p256_digest(public_key, signature, payload_digest, &batch_));
  if (ok) verified_digests_.insert(std::move(key));
  return ok;
}

void SignatureChecks::expect(std::span<const std::string_view> signatures) {
  if (!verification_memo_enabled()) return;
  for (std::string_view signature : signatures) batch_.expect(signature);
}

}  // namespace moxary::security
