#include "exports/transparency_exports.h"

#include <optional>
#include <string>

#include "objects/checkpoint_bundle.h"
#include "objects/merkle_proofs.h"
#include "objects/record_reader.h"
#include "objects/rfc3339.h"
#include "objects/state_map.h"

namespace moxary::security {

ExportResult verify_inclusion_json(std::string_view input) {
  JsonValue root;
  auto in = read_record_text(input, root, {"leafHash", "proof", "expectedRoot"},
                             UndeclaredKeys::Ignore);
  std::string leaf_hash_text;
  InclusionProof proof;
  std::string expected_root;
  if (!in || !in->required("leafHash", leaf_hash_text) || !in->required("proof", proof) ||
      !in->required("expectedRoot", expected_root)) {
    return ExportResult::error(kInvalidJsonCode);
  }
  if (auto r = verify_inclusion(leaf_hash_text, proof, expected_root); !r) {
    return ExportResult::error(r.error());
  }
  return ExportResult::nothing();
}

ExportResult verify_consistency_json(std::string_view input) {
  JsonValue root;
  auto in = read_record_text(input, root, {"firstRoot", "secondRoot", "proof"},
                             UndeclaredKeys::Ignore);
  std::string first_root;
  std::string second_root;
  ConsistencyProof proof;
  if (!in || !in->required("firstRoot", first_root) || !in->required("secondRoot", second_root) ||
      !in->required("proof", proof)) {
    return ExportResult::error(kInvalidJsonCode);
  }
  if (auto r = verify_consistency(first_root, second_root, proof); !r) {
    return ExportResult::error(r.error());
  }
  return ExportResult::nothing();
}

ExportResult verify_checkpoint_bundle_json(std::string_view input) {
  JsonValue root;
  auto in = read_record_text(
      input, root, {"bundle", "logPublicKey", "manifest", "manifestPublicKey", "pinned", "now"},
      UndeclaredKeys::Ignore);
  if (!in) return ExportResult::error(reading_failure_code(in.error()));
  CheckpointBundle bundle;
  std::string log_public_key;
  SignedObject<WitnessTrustManifest> manifest;
  std::string manifest_public_key;
  std::optional<Checkpoint> pinned;
  std::string now_text;
  if (!in || !in->required("bundle", bundle) || !in->required("logPublicKey", log_public_key) ||
      !in->required("manifest", manifest) ||
      !in->required("manifestPublicKey", manifest_public_key) ||
      !in->optional("pinned", pinned) || !in->required("now", now_text)) {
    return ExportResult::error(kInvalidJsonCode);
  }
  const auto now = parse_rfc3339(now_text);
  if (!now) return ExportResult::error(kInvalidTimestampCode);
  // The manifest's signer id is not checked: the pinned manifest key is what it is trusted by.
  if (auto r = verify_signed_object(manifest, manifest_public_key); !r) {
    return ExportResult::error(r.error());
  }
  if (auto r = verify_checkpoint_bundle(bundle, log_public_key, manifest.payload, pinned, *now);
      !r) {
    return ExportResult::error(r.error());
  }
  return ExportResult::nothing();
}

ExportResult verify_security_state_proof_json(std::string_view proof_text,
                                              std::string_view expected_root) {
  if (proof_text.size() > kMaxStateProofText || expected_root.size() > kMaxStateRootText) {
    return ExportResult::error(kStateProofTooLargeCode);
  }
  auto proof = read_record_from_text<SecurityStateProof>(proof_text);
  if (!proof) return ExportResult::error(reading_failure_code(proof.error()));
  if (auto r = verify_security_state_proof(*proof, expected_root); !r) {
    return ExportResult::error(r.error());
  }
  return ExportResult::nothing();
}

}  // namespace moxary::security
