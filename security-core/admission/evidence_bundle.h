// The common first stage of both admission operations: bind the evidence to the checkpoint the
// client verified, check every log entry against that checkpoint's tree, check that the tree
// grew consistently from the client's pin, and verify every state proof against the
// checkpoint's state root. Nothing else in an input is trusted until a later check ties it to
// the entries or to the state map this stage answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "admission/admission_records.h"
#include "admission/entry_records.h"
#include "admission/verified_state_map.h"
#include "objects/checkpoint.h"
#include "objects/merkle_proofs.h"
#include "objects/security_error.h"
#include "objects/signed_object.h"

namespace moxary::security {

inline constexpr std::string_view kCheckpointBindingMismatch = "checkpoint binding mismatch";
inline constexpr std::string_view kInvalidCanonicalUtf8 = "invalid canonical UTF-8";

struct VerifiedBundle {
  std::string checkpoint_hash;  // object hash of the whole signed current checkpoint
  VerifiedStateMap state;
};

// In this order, the first failure answering:
//  1. the checkpoint hash: object hash of the signed current checkpoint (payload, signer id and
//     signature), which must equal `expected_checkpoint_hash` — this is what ties the input to
//     the bundle the client verified, signatures and witnesses included;
//  2. both checkpoints in protocol epoch 2, under the same manifest generation and hash;
//  3. verify_scoped_entries (keeping the entries' records in `records`, when given);
//  4. the consistency proof must span exactly the pinned and the current tree sizes, then
//     verify_consistency from the pinned root to the current root;
//  5. verify_state_proofs against the current state root.
// Binding failures (1, 2 and the sizes of 4) are "checkpoint binding mismatch".
Result<VerifiedBundle> verify_common_bundle(const std::vector<AdmissionLogEntry>& entries,
                                            const std::vector<SecurityStateProof>& state_proofs,
                                            const SignedObject<Checkpoint>& current,
                                            const Checkpoint& pinned,
                                            const ConsistencyProof& consistency,
                                            std::string_view expected_checkpoint_hash,
                                            EntryRecords* records = nullptr);

// The canonical JSON text of a record's written form (a signed object: payload, signer id and
// signature), for comparing state values and log entries byte for byte. Canonical errors are
// returned; bytes that are not UTF-8 fail with "invalid canonical UTF-8".
Result<std::string> canonical_string(const JsonValue& written);

template <class T>
Result<std::string> canonical_string(const SignedObject<T>& signed_object) {
  return canonical_string(write_record(signed_object));
}

}  // namespace moxary::security
