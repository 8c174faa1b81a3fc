#include "objects/transparency_leaf.h"

#include "objects/canonical_json.h"
#include "objects/json_reader.h"
#include "objects/record_reader.h"

namespace moxary::security {
namespace {

SecurityError invalid(std::string_view message) {
  return SecurityError::invalid_object(std::string(message));
}

}  // namespace

bool is_transparency_entry_type(std::string_view entry_type) {
  if (entry_type.empty() || entry_type.size() > 64) return false;
  for (const char c : entry_type) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

Result<std::string> canonical_transparency_leaf(std::string_view entry_type,
                                                std::string_view canonical_entry) {
  if (!is_transparency_entry_type(entry_type)) return invalid(kInvalidEntryType);
  auto entry = read_json(canonical_entry, JsonReadMode::FreeValue);
  if (!entry) return invalid(kInvalidEntry);
  auto entry_bytes = canonical_json(*entry);
  if (!entry_bytes) return std::move(entry_bytes).error();
  if (*entry_bytes != canonical_entry) return invalid(kNonCanonicalEntry);
  JsonValue leaf = JsonValue::object();
  leaf.add("version", JsonValue::integer(1));
  leaf.add("entryType", JsonValue::string(std::string(entry_type)));
  leaf.add("entry", std::move(*entry));
  return canonical_json(leaf);
}

Result<CommittedEntry> committed_transparency_entry(std::string_view leaf_text) {
  JsonValue root;
  auto leaf = read_record_text(leaf_text, root, {"version", "entryType", "entry"});
  std::uint16_t version = 0;
  std::string entry_type;
  JsonValue entry;
  if (!leaf || !leaf->required("version", version) || !leaf->required("entryType", entry_type) ||
      !leaf->required("entry", entry)) {
    return invalid(kInvalidCommittedLeaf);
  }
  if (version != 1) return invalid(kUnsupportedLeafVersion);
  auto canonical_entry = canonical_json(entry);
  if (!canonical_entry) return std::move(canonical_entry).error();
  auto rebuilt = canonical_transparency_leaf(entry_type, *canonical_entry);
  if (!rebuilt) return std::move(rebuilt).error();
  if (*rebuilt != leaf_text) return invalid(kNonCanonicalCommittedLeaf);
  return CommittedEntry{std::move(entry_type), std::move(*canonical_entry)};
}

namespace {

// Reading a leaf back costs what its entry cost on its own, less the entry's root node (it sits
// in the leaf's member instead), plus the leaf's own tree: its root node, its member list grown
// to 1, 2 and 4 members (the list of 2 must fit beside that of 4 while it moves) and the entry
// type's own string block when it is longer than the inline buffer. Whether the read-back fits
// its budget is then known without reading it.
bool leaf_reads_back_within_budget(std::size_t leaf_size, std::size_t entry_tree_bytes,
                                   std::size_t entry_type_size) {
  constexpr std::size_t kLeafOwnBytes = 32 + 48 + 48 + 96 + 96 - 32;
  const std::size_t type_block = entry_type_size > 10 ? entry_type_size + 1 : 0;
  return entry_tree_bytes + kLeafOwnBytes + type_block <= default_read_budget(leaf_size);
}

}  // namespace

Result<std::string> logged_transparency_leaf(std::string_view entry_type,
                                             std::string_view canonical_entry,
                                             const JsonValue& entry, std::size_t entry_tree_bytes) {
  if (!is_transparency_entry_type(entry_type)) return invalid(kInvalidEntryType);
  auto canonical = canonical_json_equals(entry, canonical_entry);
  if (!canonical) return std::move(canonical).error();
  if (!*canonical) return invalid(kNonCanonicalEntry);
  // The leaf's canonical form: the entry one level deeper (it holds no floating-point number,
  // so only its depth can fail), the members in key order, and the type needs no escape.
  if (auto deeper = check_canonical_value(entry, 1); !deeper) return std::move(deeper).error();
  std::string leaf;
  leaf.reserve(canonical_entry.size() + entry_type.size() + 37);
  leaf.append("{\"entry\":").append(canonical_entry);
  leaf.append(",\"entryType\":\"").append(entry_type).append("\",\"version\":1}");
  if (leaf.size() > kMaxCanonicalSize) return SecurityError::limit_exceeded(std::string(kTooLarge));
  // Read back, the leaf holds this type and this entry (canonical, so without repeated keys)
  // and rebuilds to itself; only its reading budget can refuse it.
  if (!leaf_reads_back_within_budget(leaf.size(), entry_tree_bytes, entry_type.size())) {
    if (auto committed = committed_transparency_entry(leaf); !committed) {
      return std::move(committed).error();
    }
  }
  return leaf;
}

}  // namespace moxary::security
