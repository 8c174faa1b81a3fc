#include "admission/scoped_entries.h"

#include <optional>
#include <unordered_set>

#include "objects/base64url.h"
#include "objects/canonical_json.h"
#include "objects/json_reader.h"
#include "objects/merkle_proofs.h"
#include "objects/sha256.h"
#include "objects/transparency_leaf.h"
#include "objects/verification_memo.h"

namespace moxary::security {
namespace {

SecurityError invalid(std::string_view detail) {
  return SecurityError::invalid_object(std::string(detail));
}

bool entry_bytes_within_limit(const std::vector<AdmissionLogEntry>& entries) {
  std::size_t sum = 0;
  for (const auto& entry : entries) {
    if (entry.canonical_entry.size() > kMaxScopedEntryBytes - sum) return false;
    sum += entry.canonical_entry.size();
  }
  return true;
}

// Whether the entry's text, under its type, is canonical JSON whose leaf reads back, and has the
// object hash and leaf hash it claims: a pure function of those four texts. `text_digest` is the
// SHA-256 of the text. Answers the text read as a free value.
Result<JsonValue> check_entry_text(const AdmissionLogEntry& entry, const Sha256Digest& text_digest) {
  std::size_t tree_bytes = 0;
  auto parsed = read_json(entry.canonical_entry, JsonReadMode::FreeValue,
                          default_read_budget(entry.canonical_entry.size()), tree_bytes);
  if (!parsed) return invalid(kInvalidEntry);

  // The entry is read once: the leaf is built around its text and answers as the rebuilt and
  // read-back leaf would. Past that the canonical form is the entry text itself, and the leaf
  // reads back as exactly this type and text.
  auto leaf = logged_transparency_leaf(entry.entry_type, entry.canonical_entry, *parsed, tree_bytes);
  if (!leaf) return std::move(leaf).error();
  if (base64url_encode(text_digest) != entry.object_hash ||
      leaf_hash(*leaf) != entry.leaf_hash) {
    return invalid(kEntryHashMismatch);
  }
  return std::move(parsed).value();
}

Result<void> verify_entry(const AdmissionLogEntry& entry, const Checkpoint& current,
                          MerkleNodeCache& nodes, EntryRecords* records) {
  // The text's hash is its object hash. The next send presents the same entries again: an entry
  // that passed is remembered under that hash, so it is not read, written in canonical form and
  // hashed as a leaf again.
  const Sha256Digest text_digest = sha256(entry.canonical_entry);
  // The tree the text check read, when it ran: the entry's record is read from it once the
  // entry has passed every check.
  std::optional<JsonValue> tree;
  auto check = [&]() -> Result<void> {
    auto read = check_entry_text(entry, text_digest);
    if (!read) return std::move(read).error();
    if (records != nullptr) tree = std::move(read).value();
    return {};
  };
  if (verification_memo_enabled()) {
    const Sha256Digest fact = MemoKey("transparency-entry-text")
                                  .add(entry.entry_type)
                                  .add(text_digest)
                                  .add(entry.object_hash)
                                  .add(entry.leaf_hash)
                                  .digest();
    if (!memo_find(fact)) {
      if (auto r = check(); !r) return r;
      memo_remember(fact);
    }
  } else if (auto r = check(); !r) {
    return r;
  }

  if (auto r = verify_inclusion(entry.leaf_hash, entry.proof, current.root_hash, nodes); !r) return r;
  // log_index is at least 1 here, so log_index - 1 cannot wrap.
  if (entry.proof.leaf_index != entry.log_index - 1 ||
      entry.proof.tree_size != current.tree_size) {
    return invalid(kInclusionScopeMismatch);
  }
  if (tree) records->keep(entry, *tree);
  return {};
}

}  // namespace

Result<void> verify_scoped_entries(const std::vector<AdmissionLogEntry>& entries,
                                   const SignedObject<Checkpoint>& current, EntryRecords* records) {
  if (entries.size() > kMaxScopedEntries || !entry_bytes_within_limit(entries)) {
    return SecurityError::limit_exceeded(std::string(kScopedEntriesLimit));
  }
  const Checkpoint& checkpoint = current.payload;
  std::unordered_set<std::uint64_t> seen;
  seen.reserve(entries.size());
  // The entries' inclusion proofs are all against one root: their paths share most nodes.
  MerkleNodeCache nodes;
  for (const auto& entry : entries) {
    if (entry.log_index < 1 || entry.log_index > checkpoint.tree_size ||
        !seen.insert(entry.log_index).second ||
        entry.canonical_entry.size() > kMaxCanonicalEntryBytes) {
      return invalid(kInvalidEntryBounds);
    }
    if (auto r = verify_entry(entry, checkpoint, nodes, records); !r) return r;
  }
  return {};
}

Result<void> require_logged(const std::vector<AdmissionLogEntry>& entries, std::string_view text,
                            std::string_view entry_type) {
  auto parsed = read_json(text, JsonReadMode::FreeValue);
  if (!parsed) return invalid(kLacksLogInclusion);
  auto hash = object_hash(*parsed);
  if (!hash) return invalid(kLacksLogInclusion);
  for (const auto& entry : entries) {
    if (entry.entry_type == entry_type && entry.canonical_entry == text &&
        entry.object_hash == *hash) {
      return {};
    }
  }
  return invalid(kLacksLogInclusion);
}

template <class T>
Result<LoggedSignedObject<T>> signed_entry_by_payload_hash(const std::vector<AdmissionLogEntry>& entries,
                                                     std::string_view payload_hash) {
  // The first logged: the lowest log index, whatever the input's order.
  std::optional<LoggedSignedObject<T>> first;
  for (const auto& entry : entries) {
    if (entry.entry_type != kEntryType<T>) continue;
    if (first && first->log_index <= entry.log_index) continue;
    auto signed_object = read_record_from_text<SignedObject<T>>(entry.canonical_entry);
    if (!signed_object) continue;
    auto hash = record_object_hash(signed_object->payload);
    if (!hash || *hash != payload_hash) continue;
    first = LoggedSignedObject<T>{std::move(signed_object).value(), entry.log_index};
  }
  if (!first) return invalid(kReferencedEvidenceNotLogged);
  return std::move(*first);
}

template Result<LoggedSignedObject<DenGovernanceEvent>> signed_entry_by_payload_hash(
    const std::vector<AdmissionLogEntry>&, std::string_view);
template Result<LoggedSignedObject<RoomSecurityBinding>> signed_entry_by_payload_hash(
    const std::vector<AdmissionLogEntry>&, std::string_view);
template Result<LoggedSignedObject<SecurityPolicyEnvelope>> signed_entry_by_payload_hash(
    const std::vector<AdmissionLogEntry>&, std::string_view);
template Result<LoggedSignedObject<ApprovalStatement>> signed_entry_by_payload_hash(
    const std::vector<AdmissionLogEntry>&, std::string_view);

}  // namespace moxary::security
