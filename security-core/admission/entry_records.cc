#include "admission/entry_records.h"

#include <functional>

namespace moxary::security {
EntryRecords::EntryRecords(std::span<const AdmissionLogEntry> entries)
    : entries_(entries), records_(entries.size()) {}

EntryRecords::Record* EntryRecords::slot_of(const AdmissionLogEntry& entry) {
  // Compared as addresses: only an entry of this list has a slot.
  std::less<const AdmissionLogEntry*> before;
  const AdmissionLogEntry* at = &entry;
  if (entries_.empty() || before(at, entries_.data()) || !before(at, entries_.data() + entries_.size())) {
    return nullptr;
  }
  return &records_[static_cast<std::size_t>(at - entries_.data())];
}

void EntryRecords::keep(const AdmissionLogEntry& entry, const JsonValue& tree) {
  Record* slot = slot_of(entry);
  if (slot == nullptr) return;
  auto read = [&]<class T>() {
    SignedObject<T> record;
    if (read_field(tree, record)) {
      *slot = std::move(record);
    } else {
      *slot = std::monostate{};
    }
  };
  const std::string_view type = entry.entry_type;
  if (type == kEntryType<AccountIdentityGenesis>) {
    read.operator()<AccountIdentityGenesis>();
  } else if (type == kEntryType<IdentityRecovery>) {
    read.operator()<IdentityRecovery>();
  } else if (type == kEntryType<DeviceCredential>) {
    read.operator()<DeviceCredential>();
  } else if (type == kEntryType<DeviceAuthorization>) {
    read.operator()<DeviceAuthorization>();
  } else if (type == kEntryType<DeviceRevocation>) {
    read.operator()<DeviceRevocation>();
  } else if (type == kEntryType<DenGovernanceEvent>) {
    read.operator()<DenGovernanceEvent>();
  } else if (type == kEntryType<SecurityPolicyEnvelope>) {
    read.operator()<SecurityPolicyEnvelope>();
  } else if (type == kEntryType<ApprovalStatement>) {
    read.operator()<ApprovalStatement>();
  } else if (type == kEntryType<RoomSecurityBinding>) {
    read.operator()<RoomSecurityBinding>();
  } else {
    *slot = std::monostate{};
  }
}

}  // namespace moxary::security
