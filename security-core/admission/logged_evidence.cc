#include "admission/logged_evidence.h"

#include <algorithm>

#include "objects/base64url.h"
#include "objects/json_reader.h"

namespace moxary::security {
namespace {

template <class T>
std::optional<LoggedObject<T>> read_logged(const AdmissionLogEntry& entry, EntryRecords* records) {
  auto object = read_entry_record<T>(entry, records);
  if (!object) return std::nullopt;
  LoggedObject<T> out;
  out.object = std::move(*object);
  // The payload is hashed once here; its signature is later checked against the same digest.
  auto canonical = record_canonical_json(out.object.payload);
  if (!canonical) return std::nullopt;
  out.log_index = entry.log_index;
  out.payload_digest = sha256(*canonical);
  out.payload_hash = base64url_encode(out.payload_digest);
  return out;
}

template <class T>
void append_if_read(const AdmissionLogEntry& entry, EntryRecords* records, std::vector<LoggedObject<T>>& out) {
  if (auto logged = read_logged<T>(entry, records)) out.push_back(std::move(*logged));
}

// First match in log order wins: later entries never displace an earlier one.
template <class T, class Map>
void index_by_hash(const std::vector<LoggedObject<T>>& objects, Map& map) {
  for (const auto& object : objects) map.try_emplace(object.payload_hash, &object);
}

template <class T, class Map>
Result<const LoggedObject<T>*> lookup(const Map& map, std::string_view hash) {
  auto it = map.find(hash);
  if (it == map.end()) return SecurityError::invalid_object(std::string(kReferenceNotLogged));
  return it->second;
}

}  // namespace

LoggedEvidence LoggedEvidence::index(std::span<const AdmissionLogEntry> entries, EntryRecords* records) {
  LoggedEvidence out;
  // The records still kept are those of entries the replays will verify (the memo did not know
  // them): their signatures' s values are inverted together when first needed.
  if (records != nullptr) out.signatures_.expect(records->signatures());
  out.canonical_texts_.reserve(entries.size());
  // In log order, whatever the input's order: "first" below means first logged.
  std::vector<const AdmissionLogEntry*> ordered;
  ordered.reserve(entries.size());
  for (const auto& entry : entries) ordered.push_back(&entry);
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
    return a->log_index < b->log_index;
  });
  for (const AdmissionLogEntry* at : ordered) {
    const AdmissionLogEntry& entry = *at;
    out.canonical_texts_.emplace(entry.canonical_entry, entry.entry_type);
    if (entry.entry_type == kGovernanceEntryType) {
      out.governance_.push_back({entry.log_index, read_logged<DenGovernanceEvent>(entry, records)});
    } else if (entry.entry_type == kPolicyEntryType) {
      append_if_read(entry, records, out.policies_);
    } else if (entry.entry_type == kApprovalEntryType) {
      append_if_read(entry, records, out.approvals_);
    } else if (entry.entry_type == kBindingEntryType) {
      append_if_read(entry, records, out.bindings_);
    }
  }
  // The lists are complete: pointers into them stay valid from here on.
  for (const auto& entry : out.governance_) {
    if (entry.event) out.governance_by_hash_.try_emplace(entry.event->payload_hash, &*entry.event);
  }
  index_by_hash(out.policies_, out.policies_by_hash_);
  index_by_hash(out.approvals_, out.approvals_by_hash_);
  index_by_hash(out.bindings_, out.bindings_by_hash_);
  return out;
}

Result<const LoggedObject<DenGovernanceEvent>*> LoggedEvidence::governance_event(
    std::string_view payload_hash) const {
  return lookup<DenGovernanceEvent>(governance_by_hash_, payload_hash);
}

Result<const LoggedObject<SecurityPolicyEnvelope>*> LoggedEvidence::policy(
    std::string_view payload_hash) const {
  return lookup<SecurityPolicyEnvelope>(policies_by_hash_, payload_hash);
}

Result<const LoggedObject<ApprovalStatement>*> LoggedEvidence::approval(
    std::string_view payload_hash) const {
  return lookup<ApprovalStatement>(approvals_by_hash_, payload_hash);
}

Result<const LoggedObject<RoomSecurityBinding>*> LoggedEvidence::binding(
    std::string_view payload_hash) const {
  return lookup<RoomSecurityBinding>(bindings_by_hash_, payload_hash);
}

Result<void> LoggedEvidence::require_logged(std::string_view text,
                                            std::string_view entry_type) const {
  auto [first, last] = canonical_texts_.equal_range(text);
  for (auto it = first; it != last; ++it) {
    if (it->second == entry_type) return {};
  }
  return SecurityError::invalid_object(std::string(kNotLogged));
}

}  // namespace moxary::security

namespace moxary::security {

Result<void> LoggedEvidence::require_logged(std::string_view text) const {
  if (canonical_texts_.contains(text)) return {};
  return SecurityError::invalid_object(std::string(kNotLogged));
}

}  // namespace moxary::security
