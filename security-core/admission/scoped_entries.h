// The log entries of an admission input: checking that each is really in the current tree and
// is what it claims to be, and the lookups that tie other evidence to them.
//
// After verify_scoped_entries the entries are trusted as a set of logged objects, each with its
// log index; "log order" is ascending log index, whatever the order of the input list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "admission/admission_records.h"
#include "admission/entry_records.h"
#include "objects/checkpoint.h"
#include "objects/security_error.h"
#include "objects/signed_object.h"

namespace moxary::security {

inline constexpr std::size_t kMaxScopedEntries = 4096;
inline constexpr std::size_t kMaxScopedEntryBytes = 8388608;  // all canonical entries together
inline constexpr std::size_t kMaxCanonicalEntryBytes = 65536;  // one canonical entry

inline constexpr std::string_view kScopedEntriesLimit = "scoped admission entries";
inline constexpr std::string_view kInvalidEntryBounds = "invalid transparency entry bounds";
inline constexpr std::string_view kEntryHashMismatch = "transparency entry hash mismatch";
inline constexpr std::string_view kInclusionScopeMismatch = "transparency inclusion scope mismatch";
inline constexpr std::string_view kLacksLogInclusion =
    "current state object lacks append-log inclusion";
inline constexpr std::string_view kReferencedEvidenceNotLogged =
    "referenced current-state evidence is not logged";

// In this order: the entry count and the byte sum of all canonical entries (both before any
// entry is parsed or hashed); then per entry, in log order: bounds (log index from 1 to the
// tree size and not seen before, entry at most 65,536 bytes), the entry parses as JSON, the
// leaf rebuilds and reads back (their failures are returned), canonical form, object hash,
// type, text and leaf hash all agree, the inclusion proof holds against the current root, and
// the proof sits at this entry's position in a tree of the checkpoint's size.
// With `records`, each entry that passed and whose text was read keeps its record there for the
// call's replays (entry_records.h).
Result<void> verify_scoped_entries(const std::vector<AdmissionLogEntry>& entries,
                                   const SignedObject<Checkpoint>& current,
                                   EntryRecords* records = nullptr);

// Succeeds when some entry logged under `entry_type` carries exactly `text` and its object
// hash. The type must match: an object logged under another type is skipped by the replays,
// so accepting it here would let a log hide a current-state object from them.
Result<void> require_logged(const std::vector<AdmissionLogEntry>& entries, std::string_view text,
                            std::string_view entry_type);

// The same for a state value that holds a signed record of type T.
template <class T>
Result<void> require_logged(const std::vector<AdmissionLogEntry>& entries, std::string_view text) {
  return require_logged(entries, text, kEntryType<T>);
}

template <class T>
struct LoggedSignedObject {
  SignedObject<T> object;
  std::uint64_t log_index = 0;
};

// The first logged entry (lowest log index) of T's entry type whose signed payload has this
// object hash.
// Entries that do not read as a signed T, or whose payload does not hash, are skipped.
// Instantiated for DenGovernanceEvent, RoomSecurityBinding, SecurityPolicyEnvelope and
// ApprovalStatement.
template <class T>
Result<LoggedSignedObject<T>> signed_entry_by_payload_hash(const std::vector<AdmissionLogEntry>& entries,
                                                     std::string_view payload_hash);

}  // namespace moxary::security
