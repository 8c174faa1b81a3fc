#include "admission/entry_records.h"

#include <functional>
#include <type_traits>
#include <utility>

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
  *slot = std::monostate{};
  // The record types are the variant's alternatives after the empty one; the entry's type picks
  // at most one of them.
  auto read_as = [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto try_one = [&]<class Signed>(std::type_identity<Signed>) {
      if (entry.entry_type != kEntryType<decltype(Signed::payload)>) return false;
      Signed record;
      if (read_field(tree, record)) *slot = std::move(record);
      return true;
    };
    (void)(try_one(std::type_identity<std::variant_alternative_t<I + 1, Record>>{}) || ...);
  };
  read_as(std::make_index_sequence<std::variant_size_v<Record> - 1>{});
}

std::vector<std::string_view> EntryRecords::signatures() const {
  std::vector<std::string_view> out;
  for (const Record& record : records_) {
    std::visit(
        [&]<class R>(const R& kept) {
          if constexpr (!std::is_same_v<R, std::monostate>) out.emplace_back(kept.signature);
        },
        record);
  }
  return out;
}

}  // namespace moxary::security
