/*
 * Turns a span of entries into pointers ordered by ascending log index and refuses a repeated
 * index. The pointers borrow from the caller's span, whose storage must outlive the result.
 */
#include "admission/log_order.h"

#include <algorithm>

#include "admission/scoped_entries.h"

namespace moxary::security {

Result<std::vector<const AdmissionLogEntry*>> entries_in_log_order(
    std::span<const AdmissionLogEntry> entries) {
  std::vector<const AdmissionLogEntry*> out;
  out.reserve(entries.size());
  for (const auto& entry : entries) out.push_back(&entry);
  auto by_index = [](const AdmissionLogEntry* a, const AdmissionLogEntry* b) {
    return a->log_index < b->log_index;
  };
  // Services list entries in log order; sorting is then only a check.
  if (!std::is_sorted(out.begin(), out.end(), by_index)) std::sort(out.begin(), out.end(), by_index);
  // After sorting, equal indexes are neighbours, so indexes 3, 7, 7 fail at i = 2.
  for (std::size_t i = 1; i < out.size(); ++i) {
    if (out[i]->log_index == out[i - 1]->log_index) {
      return SecurityError::invalid_object(std::string(kInvalidEntryBounds));
    }
  }
  return out;
}

}  // namespace moxary::security
