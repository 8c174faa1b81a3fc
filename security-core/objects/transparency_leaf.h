// The exact bytes of a transparency log leaf: the canonical JSON of
// {"entry": <canonical entry>, "entryType": <type>, "version": 1}. A logged entry is rebuilt from
// its type and canonical text and compared byte for byte with what the log committed, so the
// log cannot hold one leaf that reads two ways.
#pragma once

#include <string>
#include <string_view>

#include "objects/json_value.h"
#include "objects/security_error.h"

namespace moxary::security {

inline constexpr std::string_view kInvalidEntryType = "invalid transparency entry type";
inline constexpr std::string_view kInvalidEntry = "invalid transparency entry";
inline constexpr std::string_view kNonCanonicalEntry = "non-canonical transparency entry";
inline constexpr std::string_view kInvalidCommittedLeaf = "invalid committed transparency leaf";
inline constexpr std::string_view kUnsupportedLeafVersion = "unsupported transparency leaf version";
inline constexpr std::string_view kNonCanonicalCommittedLeaf =
    "non-canonical committed transparency leaf";

// Entry types: 1 to 64 bytes of a-z, 0-9 and "_".
bool is_transparency_entry_type(std::string_view entry_type);

// The leaf bytes for an entry type and an entry text that is already canonical JSON.
// Errors (InvalidObject unless noted): the entry type's form, the entry text not JSON, the
// canonical errors of the entry, the entry text not byte-identical to its canonical form, and
// the leaf's own canonical errors (too large, or too deep with the extra level).
Result<std::string> canonical_transparency_leaf(std::string_view entry_type,
                                                std::string_view canonical_entry);

struct CommittedEntry {
  std::string entry_type;
  std::string canonical_entry;

  friend bool operator==(const CommittedEntry&, const CommittedEntry&) = default;
};

// Reads a committed leaf text (exactly `version`, `entryType`, `entry`; version 1) and answers
// its type and canonical entry, provided the text is exactly the leaf those would rebuild.
Result<CommittedEntry> committed_transparency_entry(std::string_view leaf_text);

// The leaf of a logged entry that was already read: `entry` is `canonical_entry` read as a free
// value, which counted `entry_tree_bytes` against its reading budget. Answers exactly what
// canonical_transparency_leaf followed by committed_transparency_entry of its leaf would (the
// same leaf, or the first of their failures), without reading the entry again: the leaf is
// written around the entry text, and read back only when its reading budget could run out.
Result<std::string> logged_transparency_leaf(std::string_view entry_type,
                                             std::string_view canonical_entry,
                                             const JsonValue& entry, std::size_t entry_tree_bytes);

}  // namespace moxary::security
