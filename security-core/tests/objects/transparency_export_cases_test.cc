// The transparency export table (transparency_export_cases.json), shared with the WebAssembly run
// (transparency_exports.wasm.test.mjs): every case through the C++ export and through the C ABI.
// The table is made by the forge; to remake it after changing the forge:
//   MOXARY_WRITE_TRANSPARENCY_CASES=security-core/tests/objects/transparency_export_cases.json \
//     moxary_security_core_tests --gtest_filter='TransparencyExportCases.*'
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "exports/transparency_exports.h"
#include "objects/base64url.h"
#include "objects/merkle_proofs.h"
#include "objects/sha256.h"
#include "tests/export_table.h"
#include "tests/forge/forge.h"

extern "C" {
// Declared by hand with C linkage, whose symbols carry no parameter types, so the linker would not
// notice a signature here that differs from the definition. Keep the two in step when an export
// changes.
std::int32_t moxary_verify_inclusion_json(const char*, std::uint32_t);
std::int32_t moxary_verify_consistency_json(const char*, std::uint32_t);
std::int32_t moxary_verify_checkpoint_bundle_json(const char*, std::uint32_t);
std::int32_t moxary_verify_security_state_proof_json(const char*, std::uint32_t, const char*,
                                                     std::uint32_t);
}

namespace moxary::security {
namespace {

using nlohmann::json;

const std::string kCasesPath = std::string(MOXARY_TEST_DATA_DIR) + "/../objects/transparency_export_cases.json";

// Inputs too large to write out: {"repeat": text, "count": n} (same rule in the Node runner).
std::string materialise(const json& spec) {
  // A plain string is used as it stands. Otherwise the object form is expanded, so {"repeat": "[",
  // "count": 524289} gives 524,289 brackets while the table holds a few bytes.
  if (spec.is_string()) return spec.get<std::string>();
  std::string out;
  for (int i = 0; i < spec["count"].get<int>(); ++i) out += spec["repeat"].get<std::string>();
  return out;
}

// The result is dereferenced without a check, so pass only values that have canonical bytes.
std::string text(const JsonValue& v) { return *canonical_json(v); }

// A tree of any size up to 2^64 - 1, built from the recursive definitions of RFC 6962 (MTH, PATH,
// SUBPROOF) rather than the verifier's bit walk. Only the subtrees that hold one of the given
// sizes or indexes inside them are split; every other aligned subtree is an opaque hash named by
// its place, so a proof over a tree of 2^64 - 1 leaves costs a few hundred hashes.
class SparseTree {
 public:
  // The points must cover each size and index later asked of this tree. A missing one would leave
  // a subtree opaque in the root while a path descends into it, and the proof would not lead to
  // that root.
  explicit SparseTree(std::vector<std::uint64_t> points) : points_(std::move(points)) {}

  std::string leaf(std::uint64_t index) const { return base64url_encode(subtree(index, 1)); }
  std::string root(std::uint64_t size) const { return base64url_encode(range(0, size)); }

  InclusionProof inclusion(std::uint64_t index, std::uint64_t size) const {
    InclusionProof proof{index, size, {}};
    path(index, 0, size, proof.audit_path);
    return proof;
  }

  ConsistencyProof consistency(std::uint64_t first, std::uint64_t second) const {
    ConsistencyProof proof{first, second, {}};
    subproof(first, 0, second, true, proof.audit_path);
    return proof;
  }

 private:
  static std::uint64_t split(std::uint64_t n) {  // the largest power of two below n
    // Needs n of at least 2. Comparing k with n - k instead of 2k with n keeps the loop from
    // overflowing: for n = 2^64 - 1 it stops at 2^63, where doubling would wrap to 0. For 13 it
    // gives 8, and for 8 it gives 4, since the result must be below n.
    std::uint64_t k = 1;
    while (k < n - k) k <<= 1;
    return k;
  }

  // The aligned subtree [start, start + size), size a power of two.
  Sha256Digest subtree(std::uint64_t start, std::uint64_t size) const {
    // A single leaf has nothing to split, which ends the recursion whatever the points are.
    bool opaque = size == 1;
    if (!opaque) {
      opaque = true;
      for (const std::uint64_t p : points_) {
        // Only a point strictly inside forces a split: for start 8 and size 4, points 9 to 11 do,
        // while 8 and 12 fall on the edges. Testing p > start first keeps the unsigned difference
        // from wrapping.
        if (p > start && p - start < size) opaque = false;
      }
    }
    // Start and size together name the place, so the same subtree gets the same hash in a root and
    // in a path, and different places get different hashes.
    if (opaque) return sha256("opaque " + std::to_string(start) + " " + std::to_string(size));
    return node_hash_digest(subtree(start, size / 2), subtree(start + size / 2, size / 2));
  }

  // MTH of the leaves [start, end).
  Sha256Digest range(std::uint64_t start, std::uint64_t end) const {
    const std::uint64_t n = end - start;
    // A power of two goes to subtree, where it may stay opaque. Other lengths split first: [0, 13)
    // becomes [0, 8) and [8, 13), and the latter becomes [8, 12) and the single leaf 12. Starts
    // stay aligned because the larger power is taken off first. The range must not be empty.
    if ((n & (n - 1)) == 0) return subtree(start, n);
    const std::uint64_t k = split(n);
    return node_hash_digest(range(start, start + k), range(start + k, end));
  }

  void path(std::uint64_t m, std::uint64_t start, std::uint64_t end,
            TextList& out) const {
    const std::uint64_t n = end - start;
    // A lone leaf is its own root and adds nothing to the path.
    if (n == 1) return;
    const std::uint64_t k = split(n);
    // m is counted from start, not from 0 of the whole tree. Each sibling is pushed after the
    // recursion returns, so the path runs from the leaf upwards: leaf 5 of 13 gives leaf 4, [6,
    // 8), [0, 4), then [8, 13).
    if (m < k) {
      path(m, start, start + k, out);
      out.push_back(base64url_encode(range(start + k, end)));
    } else {
      path(m - k, start + k, end, out);
      out.push_back(base64url_encode(range(start, start + k)));
    }
  }

  void subproof(std::uint64_t m, std::uint64_t start, std::uint64_t end, bool whole,
                TextList& out) const {
    const std::uint64_t n = end - start;
    // m is a count of leaves and must lie between 1 and n; from 0 the recursion would never reach
    // this end. While whole is still true, this subtree is the entire first tree, whose root the
    // verifier already holds, so it is left out of the proof.
    if (m == n) {
      if (!whole) out.push_back(base64url_encode(range(start, end)));
      return;
    }
    const std::uint64_t k = split(n);
    // Equality goes left, unlike in path, because m is a count and not an index. From 8 to 13 the
    // left part is exactly the first tree, so the proof is the single hash of [8, 13).
    if (m <= k) {
      subproof(m, start, start + k, whole, out);
      out.push_back(base64url_encode(range(start + k, end)));
    } else {
      // Past a right turn the remaining part is no longer the whole first tree, so its hash must
      // be written. From 3 to 4 this gives leaf 2, leaf 3, then [0, 2).
      subproof(m - k, start + k, end, false, out);
      out.push_back(base64url_encode(range(start, start + k)));
    }
  }

  std::vector<std::uint64_t> points_;
};

JsonValue parse(const std::string& t) { return *read_json(t, JsonReadMode::Record); }

// Sets (or adds) a member of an object value.
JsonValue with(JsonValue v, const std::string& key, JsonValue value) {
  // The value is taken by copy, so a base such as incl stays unchanged for the cases that follow.
  // A member already present is replaced in place, which avoids a duplicate key.
  for (auto& m : v.as_object()) {
    if (m.key == key) {
      m.value = std::move(value);
      return v;
    }
  }
  v.add(key, std::move(value));
  return v;
}

json make_cases() {
  // The order of the calls below is part of the result: the array is compared whole with the
  // committed table, so adding, moving or renaming a case means writing the table again.
  json cases = json::array();
  const auto add = [&](const std::string& name, const std::string& export_name, json input,
                       std::string error, json input2 = nullptr) {
    json c = {{"name", name}, {"export", export_name}, {"input", std::move(input)}};
    // The second input is stored only when given. The state proof cases use it, while the other
    // exports carry their roots inside the input text.
    if (!input2.is_null()) c["expectedRoot"] = std::move(input2);
    // An empty error means the case must succeed, and is written as an empty object.
    c["want"] = error.empty() ? json::object() : json{{"error", error}};
    cases.push_back(std::move(c));
  };

  const forge::MerkleTreeForge tree = forge::MerkleTreeForge::with_leaves(13);
  // The root is passed apart from n so that a correct proof can be paired with the root of another
  // size.
  const auto inclusion = [&](std::uint64_t i, std::uint64_t n, const std::string& root) {
    JsonValue v = JsonValue::object();
    v.add("leafHash", JsonValue::string(tree.leaf_hash(i)));
    v.add("proof", write_record(tree.inclusion(i, n)));
    v.add("expectedRoot", JsonValue::string(root));
    return v;
  };
  const JsonValue incl = inclusion(5, 13, tree.root(13));
  add("inclusion of leaf 5 of 13", "verify_inclusion_json", text(incl), "");
  add("inclusion with an undeclared top-level key", "verify_inclusion_json",
      text(with(incl, "note", JsonValue::string("ignored"))), "");
  add("inclusion under the root of 12", "verify_inclusion_json", text(inclusion(5, 13, tree.root(12))),
      "invalid_object");
  InclusionProof long_path = tree.inclusion(5, 13);
  long_path.audit_path.push_back(long_path.audit_path.back());
  add("inclusion path one too long", "verify_inclusion_json",
      text(with(incl, "proof", write_record(long_path))), "invalid_object");
  // 13 is the first index outside a tree of 13 leaves, since indexes start at 0.
  add("inclusion index equal to size", "verify_inclusion_json",
      text(with(incl, "proof", write_record(InclusionProof{13, 13, {}}))), "invalid_object");
  add("inclusion leaf hash padded", "verify_inclusion_json",
      text(with(incl, "leafHash", JsonValue::string(tree.leaf_hash(5) + "="))), "invalid_object");
  // The extra key sits inside the proof record, where it is refused; the same kind of key at the
  // top level is ignored, as the case above shows.
  add("inclusion proof with an undeclared key", "verify_inclusion_json",
      text(with(incl, "proof", with(write_record(tree.inclusion(5, 13)), "extra", JsonValue())))
      , "invalid_json");
  // Written as raw text because the spelling 5.0 is what is tested, and a record made from an
  // integer index could not carry it.
  add("inclusion index as 5.0", "verify_inclusion_json",
      R"({"leafHash":")" + tree.leaf_hash(5) + R"(","proof":{"leafIndex":5.0,"treeSize":13,"auditPath":[]},"expectedRoot":")" +
          tree.root(13) + R"("})",
      "invalid_json");
  add("inclusion without a proof", "verify_inclusion_json",
      R"({"leafHash":")" + tree.leaf_hash(5) + R"(","expectedRoot":")" + tree.root(13) + R"("})",
      "invalid_json");
  add("inclusion of text that is not JSON", "verify_inclusion_json", "{\"leafHash\":", "invalid_json");

  const auto consistency = [&](std::uint64_t m, std::uint64_t n) {
    JsonValue v = JsonValue::object();
    v.add("firstRoot", JsonValue::string(tree.root(m)));
    v.add("secondRoot", JsonValue::string(tree.root(n)));
    v.add("proof", write_record(tree.consistency(m, n)));
    return v;
  };
  add("consistency 3 to 4", "verify_consistency_json", text(consistency(3, 4)), "");
  add("consistency 7 to 13", "verify_consistency_json", text(consistency(7, 13)), "");
  add("consistency 8 to 13 with an undeclared top-level key", "verify_consistency_json",
      text(with(consistency(8, 13), "x", JsonValue::integer(1))), "");
  add("consistency 13 to 13", "verify_consistency_json", text(consistency(13, 13)), "");
  add("consistency 7 to 13 against the root of 12", "verify_consistency_json",
      text(with(consistency(7, 13), "secondRoot", JsonValue::string(tree.root(12)))),
      "invalid_object");
  // A real proof from 3 to 4 has three hashes, so an empty path must not pass even though both
  // roots are right.
  add("consistency 3 to 4 with no path", "verify_consistency_json",
      text(with(consistency(3, 4), "proof", write_record(ConsistencyProof{3, 4, {}}))),
      "invalid_object");
  add("consistency first size 0", "verify_consistency_json",
      text(with(consistency(3, 4), "proof", write_record(ConsistencyProof{0, 4, {}}))),
      "invalid_object");
  // Raw text again: the record's sizes are unsigned and cannot hold -3. The expected error is that
  // of unreadable input, not of a failed proof.
  add("consistency negative size", "verify_consistency_json",
      R"({"firstRoot":")" + tree.root(3) + R"(","secondRoot":")" + tree.root(4) +
          R"(","proof":{"firstSize":-3,"secondSize":4,"auditPath":[]}})",
      "invalid_json");

  // Sizes past 32 bits (the WebAssembly build's size_t) and up to the 64-bit top: a size or
  // index cut to 32 bits (2^32 + 9 read as 9) no longer fits its proof.
  constexpr std::uint64_t kTwo32 = std::uint64_t{1} << 32;
  constexpr std::uint64_t kTop = ~std::uint64_t{0};
  const auto big_inclusion = [](std::uint64_t i, std::uint64_t n, std::uint64_t claimed_size) {
    // Both i and i + 1 are needed to split down to leaf i. Leaf 0 of [0, 8) lies on the edge, so
    // point 1 does the splitting; for leaf 7 the point 8 is on the edge and 7 does it.
    const SparseTree big({i, i + 1, n});
    JsonValue v = JsonValue::object();
    v.add("leafHash", JsonValue::string(big.leaf(i)));
    InclusionProof proof = big.inclusion(i, n);
    // Changed after the path is built, so the path and the root still belong to the true size n.
    proof.tree_size = claimed_size;
    v.add("proof", write_record(proof));
    v.add("expectedRoot", JsonValue::string(big.root(n)));
    return v;
  };
  const auto big_consistency = [](std::uint64_t m, std::uint64_t n, std::uint64_t claimed_first) {
    const SparseTree big({m, n});
    JsonValue v = JsonValue::object();
    v.add("firstRoot", JsonValue::string(big.root(m)));
    v.add("secondRoot", JsonValue::string(big.root(n)));
    ConsistencyProof proof = big.consistency(m, n);
    proof.first_size = claimed_first;
    v.add("proof", write_record(proof));
    return v;
  };
  add("inclusion of leaf 2^32 + 7 of 2^32 + 9", "verify_inclusion_json",
      text(big_inclusion(kTwo32 + 7, kTwo32 + 9, kTwo32 + 9)), "");
  // The index is not below the claimed 9. Cut to 32 bits it would read as leaf 7 of 9, whose path
  // has four hashes where this one has five.
  add("inclusion of leaf 2^32 + 7 claimed for 9 leaves", "verify_inclusion_json",
      text(big_inclusion(kTwo32 + 7, kTwo32 + 9, 9)), "invalid_object");
  add("inclusion of leaf 0 of 2^64 - 1, a 64-element path", "verify_inclusion_json",
      text(big_inclusion(0, kTop, kTop)), "");
  // The index is 2^64 - 2, so i + 1 still fits in 64 bits. The last leaf goes right at each split,
  // which gives 63 hashes, one fewer than for leaf 0.
  add("inclusion of the last leaf of 2^64 - 1", "verify_inclusion_json",
      text(big_inclusion(kTop - 1, kTop, kTop)), "");
  add("consistency 2^32 + 3 to 2^40 + 5", "verify_consistency_json",
      text(big_consistency(kTwo32 + 3, (std::uint64_t{1} << 40) + 5, kTwo32 + 3)), "");
  add("consistency 2^32 + 3 to 2^40 + 5 claimed from 3", "verify_consistency_json",
      text(big_consistency(kTwo32 + 3, (std::uint64_t{1} << 40) + 5, 3)), "invalid_object");
  // 2^63 is the first split of 2^64 - 1, so the proof is one hash, that of the leaves from 2^63
  // on.
  add("consistency 2^63 to 2^64 - 1", "verify_consistency_json",
      text(big_consistency(std::uint64_t{1} << 63, kTop, std::uint64_t{1} << 63)), "");

  // Each case starts from a fresh valid bundle, so a change made for one cannot reach another.
  const auto bundle = [](const std::function<void(forge::BundleForge&)>& change) {
    forge::BundleForge f = forge::BundleForge::valid();
    change(f);
    return f.input_text();
  };
  add("bundle that verifies", "verify_checkpoint_bundle_json", bundle([](auto&) {}), "");
  add("bundle with an undeclared top-level key", "verify_checkpoint_bundle_json",
      text(with(parse(bundle([](auto&) {})), "extra", JsonValue::integer(1))), "");
  // The checkpoint is copied before the copy's timestamp is changed, so the bundle itself is
  // untouched; a pin that differs only in time must still be accepted.
  add("bundle with a pin of the same roots", "verify_checkpoint_bundle_json",
      bundle([](auto& f) { f.pinned = f.checkpoint; f.pinned->timestamp = "2020-01-01T00:00:00Z"; }),
      "");
  add("bundle with a pin of another state root", "verify_checkpoint_bundle_json",
      bundle([](auto& f) { f.pinned = f.checkpoint; f.pinned->security_state_root = f.checkpoint.root_hash; }),
      "invalid_object");
  add("bundle smaller than the pin", "verify_checkpoint_bundle_json",
      bundle([](auto& f) { f.pinned = f.checkpoint; f.pinned->tree_size = 9; }), "invalid_object");
  add("bundle 61 s old under a 60 s limit", "verify_checkpoint_bundle_json",
      bundle([](auto& f) {
        // Now is 61 s after noon, one second past the limit for a checkpoint made at 12:00:00.
        f.manifest.max_checkpoint_age_seconds = 60;
        f.now = "2026-03-01T12:01:01Z";
        f.seal();
      }),
      "invalid_object");
  add("bundle now in month 13", "verify_checkpoint_bundle_json",
      bundle([](auto& f) { f.now = "2026-13-01T12:00:00Z"; }), "invalid_timestamp");
  add("bundle manifest not signed by the manifest key", "verify_checkpoint_bundle_json",
      bundle([](auto& f) { f.manifest_key = forge::SigningKey("stranger"); }),
      "signature_verification_failed");
  add("bundle witness signature of 63 bytes", "verify_checkpoint_bundle_json",
      bundle([](auto& f) { f.bundle.witness_signatures[1].signature.resize(85); }),
      "invalid_signature");
  add("bundle log key not a point", "verify_checkpoint_bundle_json",
      bundle([](auto& f) {
        // 87 base64url characters carry 65 bytes, the length of an uncompressed P-256 point, so
        // the length alone does not decide this case.
        f.manifest.log_public_key = std::string(87, 'A');
        f.log_public_key_override = f.manifest.log_public_key;
        f.seal();
      }),
      "invalid_public_key");
  add("bundle with an unknown witness", "verify_checkpoint_bundle_json",
      bundle([](auto& f) { f.signing_witnesses = {"w1", "w2", "w7"}; f.sign_checkpoint(); }),
      "invalid_object");
  add("bundle below quorum", "verify_checkpoint_bundle_json",
      bundle([](auto& f) { f.signing_witnesses = {"w1"}; f.sign_checkpoint(); }), "invalid_object");
  add("bundle with an undeclared key in the checkpoint payload", "verify_checkpoint_bundle_json",
      [&] {
        std::string t = bundle([](auto&) {});
        // The searched text is 11 characters long, so the new member lands just after the brace;
        // its trailing comma relies on the payload having a member already. The edit is made after
        // signing, yet the expected error is about the record and not the signature.
        t.insert(t.find(R"("payload":{)") + 11, R"("extra":1,)");
        return t;
      }(),
      "invalid_json");

  forge::StateMapForge map;
  map.set("device:1", R"({"state":"active"})");
  map.set("identity:alice", R"({"generation":2})");
  const std::string root = map.root();
  SecurityStateProof present = map.proof("device:1");
  SecurityStateProof short_path = present;
  short_path.siblings.pop_back();
  SecurityStateProof long_key = map.proof(std::string(513, 'k'));
  add("state proof of presence", "verify_security_state_proof_json",
      forge::record_text(present), "", root);
  // device:2 was not set in the map, and a proof that shows its absence verifies under the same
  // root as a proof of presence.
  add("state proof of absence", "verify_security_state_proof_json",
      forge::record_text(map.proof("device:2")), "", root);
  add("state proof under the empty map's root", "verify_security_state_proof_json",
      forge::record_text(present), "invalid_object", sparse_empty_hashes()[0]);
  add("state proof with 255 siblings", "verify_security_state_proof_json",
      forge::record_text(short_path), "limit_exceeded", root);
  add("state proof of a 513-byte key", "verify_security_state_proof_json",
      forge::record_text(long_key), "limit_exceeded", root);
  add("state proof with an undeclared key", "verify_security_state_proof_json",
      text(with(write_record(present), "extra", JsonValue())), "invalid_json", root);
  // One byte more than 512 KiB. The brackets are not valid JSON either, so the expected error also
  // fixes the order: size is checked before the text is parsed.
  add("state proof text of 524,289 bytes", "verify_security_state_proof_json",
      json{{"repeat", "["}, {"count", 524289}}, "state_proof_too_large", root);
  add("state proof root of 129 bytes", "verify_security_state_proof_json",
      forge::record_text(present), "state_proof_too_large", std::string(129, 'A'));
  return cases;
}

struct Export {
  // Both calls take the root even where an export has no use for it, so the test can run all four
  // in the same way.
  std::function<ExportResult(const std::string&, const std::string&)> cxx;
  std::function<std::int32_t(const std::string&, const std::string&)> c;
};

// The C function is a template argument, so each instance is a plain function of the shape Export
// needs, with the unused root dropped.
template <std::int32_t (*Fn)(const char*, std::uint32_t)>
std::int32_t call_c(const std::string& input, const std::string&) {
  // The length is passed explicitly and does not depend on a terminating zero. The cast to 32 bits
  // needs inputs below 4 GiB.
  return Fn(input.data(), static_cast<std::uint32_t>(input.size()));
}

const std::map<std::string, Export>& exports() {
  static const std::map<std::string, Export> table = {
      {"verify_inclusion_json",
       {[](const std::string& in, const std::string&) { return verify_inclusion_json(in); },
        call_c<moxary_verify_inclusion_json>}},
      {"verify_consistency_json",
       {[](const std::string& in, const std::string&) { return verify_consistency_json(in); },
        call_c<moxary_verify_consistency_json>}},
      {"verify_checkpoint_bundle_json",
       {[](const std::string& in, const std::string&) { return verify_checkpoint_bundle_json(in); },
        call_c<moxary_verify_checkpoint_bundle_json>}},
      {"verify_security_state_proof_json",
       {[](const std::string& in, const std::string& root) {
          return verify_security_state_proof_json(in, root);
        },
        [](const std::string& in, const std::string& root) {
          return moxary_verify_security_state_proof_json(
              in.data(), static_cast<std::uint32_t>(in.size()), root.data(),
              static_cast<std::uint32_t>(root.size()));
        }}},
  };
  return table;
}

TEST(TransparencyExportCases, TableIsWhatTheForgeMakes) {
  const json made = make_cases();
  if (const char* path = std::getenv("MOXARY_WRITE_TRANSPARENCY_CASES")) {
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read back below. The comparison reads kCasesPath, so the variable must name that same
    // file for a remade table to pass.
    std::ofstream(path) << made.dump(1) << "\n";
  }
  // The committed table must match the forge, so the Node run checks the same cases.
  EXPECT_EQ(read_export_cases(kCasesPath), made);
}

TEST(TransparencyExportCases, NativeAndCAbiGiveTheTableAnswers) {
  const json cases = read_export_cases(kCasesPath);
  // Without this, an empty table would let the loop below pass without checking anything.
  ASSERT_GT(cases.size(), 30u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::string input = materialise(c["input"]);
    const std::string root = c.contains("expectedRoot") ? c["expectedRoot"].get<std::string>() : "";
    // at() throws for an export name that is not in the map, so a misspelt name fails the test
    // instead of being skipped.
    const Export& fn = exports().at(c["export"].get<std::string>());
    const ExportResult got = fn.cxx(input, root);
    // The C answer is compared with the C++ one, and the C++ one with the table below, so a case
    // passes only if both agree with the table.
    expect_c_abi_answers_as(fn.c(input, root), got);
    if (c["want"].contains("error")) {
      EXPECT_EQ(got.kind, ExportResult::Kind::Error);
      EXPECT_EQ(got.code(), c["want"]["error"].get<std::string>());
    } else {
      // Success carries no data; the text is printed to show what came back instead.
      EXPECT_EQ(got.kind, ExportResult::Kind::Nothing) << got.data;
    }
  }
}

}  // namespace
}  // namespace moxary::security
