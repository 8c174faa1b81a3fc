#include "objects/state_map.h"

#include <cstdint>
#include <cstring>

#include "objects/base64url.h"
#include "objects/canonical_json.h"
#include "objects/merkle_proofs.h"
#include "objects/sha256_lanes.h"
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
  v.add("siblings", write_texts(proof.siblings.to_strings()));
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
  // The canonical bytes of {"domain","key","value"} written straight after the leaf hash's
  // prefix byte: the three names are plain and already in byte order, so only the texts need
  // the canonical string escaping, and no JSON object or second copy is built per proof.
  // The bytes are longer than key and value together, so such a pair is refused unwritten.
  if (key.size() > kMaxCanonicalSize || value.size() > kMaxCanonicalSize - key.size()) {
    return SecurityError::limit_exceeded(std::string(kTooLarge));
  }
  std::string input;
  input.reserve(64 + key.size() + value.size());
  input.push_back('\x00');
  input.append("{\"domain\":");
  append_canonical_string(input, kStateLeafDomain);
  input.append(",\"key\":");
  append_canonical_string(input, key);
  input.append(",\"value\":");
  append_canonical_string(input, value);
  input.push_back('}');
  if (input.size() - 1 > kMaxCanonicalSize) {
    return SecurityError::limit_exceeded(std::string(kTooLarge));
  }
  return sha256(input);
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

// Whether two texts are the same bytes. A hash text is 43 characters: six 8-byte loads (the last
// overlapping the fifth) compared without a branch cost less than memcmp, a byte loop under
// WebAssembly, and the empty-run check below compares up to 256 texts per proof.
bool same_text(std::string_view a, std::string_view b) {
  constexpr std::size_t kHashText = 43;
  if (a.size() != kHashText || b.size() != kHashText) return a == b;
  std::uint64_t differ = 0;
  for (const std::size_t at : {0, 8, 16, 24, 32, 35}) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a.data() + at, 8);
    std::memcpy(&y, b.data() + at, 8);
    differ |= x ^ y;
  }
  return differ == 0;
}

// Shorter runs of empty siblings are cheaper to climb than to look up.
constexpr std::size_t kMemoRunMin = 8;

// One proof's climb from its leaf to the root, advanced level by level until it needs a node
// hash; the caller computes that hash (several climbs' at once) and hands it back. The checks
// come in the single-proof order, so a climb ends with exactly the answer that order gives.
class Climb {
 public:
  Climb(const SecurityStateProof& proof, std::string_view expected_root)
      : proof_(proof), expected_root_(expected_root) {}

  // Runs the checks before the levels and then climbs to the first node hash needed; false
  // when the climb has already ended (see outcome()).
  bool start() {
    if (proof_.key.empty() || proof_.key.size() > kMaxStateKeyBytes) {
      return finish(SecurityError::limit_exceeded(std::string(kStateProofKey)));
    }
    if (proof_.siblings.size() != kStateMapDepth) {
      return finish(SecurityError::limit_exceeded(std::string(kStateProofDepth)));
    }
    path_ = state_path(proof_.key);
    const auto& empty = sparse_empty_digests();
    if (proof_.value) {
      auto leaf = state_leaf_digest(proof_.key, *proof_.value);
      if (!leaf) return finish(std::move(leaf).error());
      h_ = *leaf;
    } else {
      h_ = empty[kStateMapDepth];
    }
    // A present key's proof starts with a long run of empty siblings (all but the top levels in
    // a sparse map). That run is a pure function of the leaf, the path and its length, and the
    // same leaf climbs it again on the next call, also after the map grew elsewhere: remembered.
    const auto& empty_texts = sparse_empty_texts();
    while (run_ < kStateMapDepth &&
           same_text(proof_.siblings[run_], empty_texts[kStateMapDepth - run_])) {
      ++run_;
    }
    if (run_ >= kMemoRunMin && h_ != empty[kStateMapDepth]) {
      fact_ = MemoKey("state-empty-climb").add(h_).add(path_).add_number(run_).digest();
      if (auto top = memo_find(*fact_)) {
        h_ = *top;
        level_index_ = run_;
        fact_.reset();
      }
    }
    return advance();
  }

  // The two children of the node hash this climb waits for.
  NodeHashInput pending() const {
    return left_is_h_ ? NodeHashInput{&h_, &sibling_} : NodeHashInput{&sibling_, &h_};
  }

  // Takes the awaited node hash and climbs on to the next one; false when the climb ended.
  bool resume(const Sha256Digest& node) {
    h_ = node;
    ++level_index_;
    return advance();
  }

  Result<void>& outcome() { return outcome_; }

 private:
  bool finish(Result<void> outcome) {
    outcome_ = std::move(outcome);
    return false;
  }

  bool advance() {
    const auto& empty = sparse_empty_digests();
    for (; level_index_ < kStateMapDepth; ++level_index_) {
      if (fact_ && level_index_ == run_) {
        memo_remember(*fact_, h_);
        fact_.reset();
      }
      const std::size_t level = kStateMapDepth - level_index_;
      if (level_index_ < run_) {
        sibling_ = empty[level];
      } else {
        const auto sibling = decode_merkle_hash(proof_.siblings[level_index_]);
        if (!sibling) return finish(SecurityError::invalid_object(std::string(kMalformedMerkleHash)));
        sibling_ = *sibling;
      }
      // Two empty subtrees of this level: their parent is the table's next entry, which is this
      // very node hash computed once. An absence proof spends most of its levels here.
      if (h_ == empty[level] && sibling_ == empty[level]) {
        h_ = empty[level - 1];
        continue;
      }
      left_is_h_ = !state_path_bit(path_, kStateMapDepth - 1 - level_index_);
      return true;
    }
    if (fact_) {
      memo_remember(*fact_, h_);
      fact_.reset();
    }
    if (base64url_encode(h_) != expected_root_) {
      return finish(SecurityError::invalid_object(std::string(kStateProofRootMismatch)));
    }
    return finish({});
  }

  const SecurityStateProof& proof_;
  std::string_view expected_root_;
  Sha256Digest path_{};
  Sha256Digest h_{};
  Sha256Digest sibling_{};
  bool left_is_h_ = true;
  std::size_t level_index_ = 0;  // index into siblings: 0 beside the leaf
  std::size_t run_ = 0;          // leading siblings that are the empty hashes of their level
  std::optional<Sha256Digest> fact_;  // set while the run's top is still to be remembered
  Result<void> outcome_;
};

}  // namespace

std::vector<Result<void>> verify_security_state_proofs(std::span<const SecurityStateProof> proofs,
                                                       std::string_view expected_root) {
  std::vector<Climb> climbs;
  climbs.reserve(proofs.size());
  for (const auto& proof : proofs) climbs.emplace_back(proof, expected_root);
  // Each lane carries one climb at a time; a lane whose climb ended takes the next proof.
  std::array<Climb*, kNodeHashLanes> lanes{};
  std::size_t next = 0;
  auto refill = [&](Climb*& lane) {
    lane = nullptr;
    while (next < climbs.size()) {
      Climb& climb = climbs[next++];
      if (climb.start()) {
        lane = &climb;
        return;
      }
    }
  };
  for (auto& lane : lanes) refill(lane);
  std::array<NodeHashInput, kNodeHashLanes> inputs;
  std::array<Sha256Digest, kNodeHashLanes> nodes;
  for (;;) {
    std::size_t busy = 0;
    for (std::size_t k = 0; k < kNodeHashLanes; ++k) {
      inputs[k] = lanes[k] ? lanes[k]->pending() : NodeHashInput{};
      if (lanes[k]) ++busy;
    }
    if (busy == 0) break;
    if (busy <= kNodeHashLanes / 2) {
      // Few climbs left: hashing them one by one costs less than a pass over all lanes.
      for (std::size_t k = 0; k < kNodeHashLanes; ++k) {
        if (lanes[k]) nodes[k] = node_hash_one(*inputs[k].left, *inputs[k].right);
      }
    } else {
      node_hash_lanes(inputs, nodes);
    }
    for (std::size_t k = 0; k < kNodeHashLanes; ++k) {
      if (lanes[k] && !lanes[k]->resume(nodes[k])) refill(lanes[k]);
    }
  }
  std::vector<Result<void>> outcomes;
  outcomes.reserve(climbs.size());
  for (auto& climb : climbs) outcomes.push_back(std::move(climb.outcome()));
  return outcomes;
}

Result<void> verify_security_state_proof(const SecurityStateProof& proof,
                                         std::string_view expected_root) {
  return std::move(verify_security_state_proofs(std::span(&proof, 1), expected_root).front());
}

}  // namespace moxary::security
