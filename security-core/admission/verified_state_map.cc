#include "admission/verified_state_map.h"

namespace moxary::security {
namespace {

// Adds n to sum unless that would pass the limit; false once the limit is passed.
bool add_bounded(std::size_t& sum, std::size_t n, std::size_t limit) {
  if (n > limit - sum) return false;
  sum += n;
  return true;
}

bool proof_bytes_within_limit(const std::vector<SecurityStateProof>& proofs) {
  std::size_t sum = 0;
  for (const auto& proof : proofs) {
    if (!add_bounded(sum, proof.key.size(), kMaxStateProofBytes)) return false;
    if (proof.value && !add_bounded(sum, proof.value->size(), kMaxStateProofBytes)) return false;
    if (!add_bounded(sum, proof.siblings.text_bytes(), kMaxStateProofBytes)) return false;
  }
  return true;
}

}  // namespace

VerifiedStateMap::Lookup VerifiedStateMap::find(std::string_view key) const {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return {};
  if (!it->second) return {Presence::ProvenAbsent, nullptr};
  return {Presence::Value, &*it->second};
}

Result<VerifiedStateMap> verify_state_proofs(const std::vector<SecurityStateProof>& proofs,
                                             std::string_view state_root) {
  if (proofs.size() > kMaxStateProofs) {
    return SecurityError::limit_exceeded(std::string(kStateProofCountLimit));
  }
  if (!proof_bytes_within_limit(proofs)) {
    return SecurityError::limit_exceeded(std::string(kStateProofBytesLimit));
  }
  // Every proof's answer first (their climbs share the hashing), then the same walk in input
  // order as one proof at a time: the first failing proof decides.
  auto outcomes = verify_security_state_proofs(proofs, state_root);
  VerifiedStateMap map;
  for (std::size_t i = 0; i < proofs.size(); ++i) {
    const SecurityStateProof& proof = proofs[i];
    if (!outcomes[i]) return std::move(outcomes[i]).error();
    if (!map.entries_.emplace(proof.key, proof.value).second) {
      return SecurityError::invalid_object(std::string(kDuplicateStateProof));
    }
  }
  return map;
}

}  // namespace moxary::security
