#include "admission/evidence_bundle.h"

#include "admission/scoped_entries.h"
#include "objects/canonical_json.h"
#include "objects/json_reader.h"
#include "objects/security_records.h"

namespace moxary::security {
namespace {

SecurityError binding_mismatch() {
  return SecurityError::invalid_object(std::string(kCheckpointBindingMismatch));
}

}  // namespace

Result<VerifiedBundle> verify_common_bundle(const std::vector<AdmissionLogEntry>& entries,
                                            const std::vector<SecurityStateProof>& state_proofs,
                                            const SignedObject<Checkpoint>& current,
                                            const Checkpoint& pinned,
                                            const ConsistencyProof& consistency,
                                            std::string_view expected_checkpoint_hash,
                                            EntryRecords* records) {
  auto checkpoint_hash = record_object_hash(current);
  if (!checkpoint_hash) return std::move(checkpoint_hash).error();
  const Checkpoint& now_checkpoint = current.payload;
  if (*checkpoint_hash != expected_checkpoint_hash ||
      now_checkpoint.protocol_epoch != kProtocolEpoch || pinned.protocol_epoch != kProtocolEpoch ||
      now_checkpoint.manifest_generation != pinned.manifest_generation ||
      now_checkpoint.manifest_hash != pinned.manifest_hash) {
    return binding_mismatch();
  }

  if (auto r = verify_scoped_entries(entries, current, records); !r) return std::move(r).error();

  // The proof's own sizes are not enough: a log could present the pinned root as the root of a
  // tree of another size. The proof must be about exactly the two checkpoints' trees.
  if (consistency.first_size != pinned.tree_size ||
      consistency.second_size != now_checkpoint.tree_size) {
    return binding_mismatch();
  }
  if (auto r = verify_consistency(pinned.root_hash, now_checkpoint.root_hash, consistency); !r) {
    return std::move(r).error();
  }

  auto state = verify_state_proofs(state_proofs, now_checkpoint.security_state_root);
  if (!state) return std::move(state).error();
  return VerifiedBundle{std::move(checkpoint_hash).value(), std::move(state).value()};
}

Result<std::string> canonical_string(const JsonValue& written) {
  auto canonical = canonical_json(written);
  if (!canonical) return canonical;
  // The strict reader accepts only UTF-8 strings; canonical bytes are otherwise always JSON.
  if (!read_json(*canonical, JsonReadMode::FreeValue)) {
    return SecurityError::invalid_object(std::string(kInvalidCanonicalUtf8));
  }
  return canonical;
}

}  // namespace moxary::security
