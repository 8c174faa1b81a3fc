#include "objects/state_map.h"

#include "objects/base64url.h"
#include "objects/canonical_json.h"
#include "objects/merkle_proofs.h"
#include "objects/record_reader.h"
#include "objects/record_writer.h"
#include "objects/verification_memo.h"

namespace moxary::security {

bool read_field(const JsonValue& v, SecurityStateProof& out) {
  auto obj = RecordObject::open(v, {"key", "value", "siblings"});
  return obj && obj->required("key", out.key) && obj->optional("value", out.value) &&
         obj->required("siblings", out.siblings);
}

JsonValue write_record(const SecurityStateProof& proof) {
  JsonValue v = JsonValue::object();
  v.add("key", JsonValue::string(proof.key));
  v.add("value", write_optional_text(proof.value));
  v.add("siblings", write_texts(proof.siblings));
  return v;
}

Sha256Digest state_path(std::string_view key) {
  std::string input(kStatePathLabel);
  input.push_back('\x00');
  input.append(key);
  return sha256(input);
}

bool state_path_bit(const Sha256Digest& path, std::size_t i) {
  return ((path[i / 8] >> (7 - i % 8)) & 1) == 1;
}

Result<Sha256Digest> state_leaf_digest(std::string_view key, std::string_view value) {
  JsonValue leaf = JsonValue::object();
  leaf.add("domain", JsonValue::string(std::string(kStateLeafDomain)));
  leaf.add("key", JsonValue::string(std::string(key)));
  leaf.add("value", JsonValue::string(std::string(value)));
  auto bytes = canonical_json(leaf);
  if (!bytes) return std::move(bytes).error();
  return leaf_hash_digest(*bytes);
}

Result<std::string> state_leaf(std::string_view key, std::string_view value) {
  auto digest = state_leaf_digest(key, value);
  if (!digest) return std::move(digest).error();
  return base64url_encode(*digest);
}

const std::array<Sha256Digest, kStateMapDepth + 1>& sparse_empty_digests() {
  static const std::array<Sha256Digest, kStateMapDepth + 1> table = [] {
    std::array<Sha256Digest, kStateMapDepth + 1> e;
    e[kStateMapDepth] = leaf_hash_digest(kStateEmptyLeafLabel);
    for (std::size_t d = kStateMapDepth; d-- > 0;) e[d] = node_hash_digest(e[d + 1], e[d + 1]);
    return e;
  }();
  return table;
}

std::vector<std::string> sparse_empty_hashes() {
  std::vector<std::string> texts;
  for (const auto& e : sparse_empty_digests()) texts.push_back(base64url_encode(e));
  return texts;
}

namespace {

const std::vector<std::string>& sparse_empty_texts() {
  static const std::vector<std::string> texts = sparse_empty_hashes();
  return texts;
}

// Shorter runs of empty siblings are cheaper to climb than to look up.
constexpr std::size_t kMemoRunMin = 8;

}  // namespace

Result<void> verify_security_state_proof(const SecurityStateProof& proof,
                                         std::string_view expected_root) {
  if (proof.key.empty() || proof.key.size() > kMaxStateKeyBytes) {
    return SecurityError::limit_exceeded(std::string(kStateProofKey));
  }
  if (proof.siblings.size() != kStateMapDepth) {
    return SecurityError::limit_exceeded(std::string(kStateProofDepth));
  }
  const Sha256Digest path = state_path(proof.key);
  Sha256Digest h;
  if (proof.value) {
    auto leaf = state_leaf_digest(proof.key, *proof.value);
    if (!leaf) return std::move(leaf).error();
    h = *leaf;
  } else {
    h = sparse_empty_digests()[kStateMapDepth];
  }
  const auto& empty = sparse_empty_digests();
  // One level: the node above `h` with the sibling beside it, level counted from the root.
  auto climb = [&](std::size_t j, const Sha256Digest& sibling) {
    const std::size_t level = kStateMapDepth - j;
    // Two empty subtrees of this level: their parent is the table's next entry, which is this
    // very node hash computed once. An absence proof spends most of its levels here.
    if (h == empty[level] && sibling == empty[level]) {
      h = empty[level - 1];
      return;
    }
    h = state_path_bit(path, kStateMapDepth - 1 - j) ? node_hash_digest(sibling, h)
                                                     : node_hash_digest(h, sibling);
  };
  // A present key's proof starts with a long run of empty siblings (all but the top levels in a
  // sparse map). That run is a pure function of the leaf, the path and its length, and the
  // same leaf climbs it again on the next call, also after the map grew elsewhere: remembered.
  const auto& empty_texts = sparse_empty_texts();
  std::size_t j = 0;
  while (j < kStateMapDepth && proof.siblings[j] == empty_texts[kStateMapDepth - j]) ++j;
  const std::size_t run = j;
  if (run >= kMemoRunMin && h != empty[kStateMapDepth]) {
    const Sha256Digest fact = MemoKey("state-empty-climb").add(h).add(path).add_number(run).digest();
    if (auto top = memo_find(fact)) {
      h = *top;
    } else {
      for (std::size_t i = 0; i < run; ++i) climb(i, empty[kStateMapDepth - i]);
      memo_remember(fact, h);
    }
  } else {
    for (std::size_t i = 0; i < run; ++i) climb(i, empty[kStateMapDepth - i]);
  }
  for (; j < kStateMapDepth; ++j) {
    const auto sibling = decode_merkle_hash(proof.siblings[j]);
    if (!sibling) return SecurityError::invalid_object(std::string(kMalformedMerkleHash));
    climb(j, *sibling);
  }
  if (base64url_encode(h) != expected_root) {
    return SecurityError::invalid_object(std::string(kStateProofRootMismatch));
  }
  return {};
}

}  // namespace moxary::security
