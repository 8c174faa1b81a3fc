// The typed records of one admission call's log entries, read from the trees the scoped-entry
// checks already built. The checks read every entry's text; the replays and the index of
// logged evidence read the same texts again as their record types. Handing each replay the
// record its entry's check read saves that second read.
//
// A record is kept only for an entry that passed every scoped-entry check, by its position in
// the call's entry list (two entries with the same text at two positions are two records), and
// is handed out once: a later question about the same entry reads its text as before. When the
// checks did not read an entry (the verification memo knew it), nothing is kept and the reader
// reads the text: the answers are the same either way, because an entry's text that passed the
// checks is canonical JSON (no repeated key), so it reads to the same tree as a free value and
// as a record.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "admission/admission_records.h"
#include "objects/json_reader.h"
#include "objects/json_value.h"
#include "objects/policy_envelope.h"
#include "objects/security_records.h"
#include "objects/signed_object.h"

namespace moxary::security {

class EntryRecords {
 public:
  // The records of `entries`, which must outlive this and not move.
  explicit EntryRecords(std::span<const AdmissionLogEntry> entries);

  // Keeps `entry`'s record read from `tree`, its text read as a free value, when its type is
  // one the replays read and the tree reads as that record; otherwise keeps nothing.
  void keep(const AdmissionLogEntry& entry, const JsonValue& tree);

  // The signatures of the records kept and not yet taken, in entry order: what the call's
  // replays will verify. Views into the records, valid until they are taken.
  std::vector<std::string_view> signatures() const;

  // The kept record of `entry` as a signed T, moved out, or nothing (the caller reads the text).
  template <class T>
  std::optional<SignedObject<T>> take(const AdmissionLogEntry& entry) {
    auto* slot = slot_of(entry);
    if (slot == nullptr) return std::nullopt;
    auto* record = std::get_if<SignedObject<T>>(slot);
    if (record == nullptr) return std::nullopt;
    std::optional<SignedObject<T>> out(std::move(*record));
    *slot = std::monostate{};
    return out;
  }

 private:
  using Record =
      std::variant<std::monostate, SignedObject<AccountIdentityGenesis>, SignedObject<IdentityRecovery>,
                   SignedObject<DeviceCredential>, SignedObject<DeviceAuthorization>,
                   SignedObject<DeviceRevocation>, SignedObject<DenGovernanceEvent>,
                   SignedObject<SecurityPolicyEnvelope>, SignedObject<ApprovalStatement>,
                   SignedObject<RoomSecurityBinding>>;

  Record* slot_of(const AdmissionLogEntry& entry);

  std::span<const AdmissionLogEntry> entries_;
  std::vector<Record> records_;
};

// Reads `entry` as a signed T: the kept record when `records` holds one, else its text read as
// a record. Nothing when it does not read.
template <class T>
std::optional<SignedObject<T>> read_entry_record(const AdmissionLogEntry& entry, EntryRecords* records) {
  if (records != nullptr) {
    if (auto kept = records->template take<T>(entry)) return kept;
  }
  auto value = read_json(entry.canonical_entry, JsonReadMode::Record);
  SignedObject<T> out;
  if (!value || !read_field(*value, out)) return std::nullopt;
  return out;
}

}  // namespace moxary::security
