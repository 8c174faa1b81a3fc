// Security state map proofs: presence and absence against maps built by the forge, the empty
// map's proofs, and each failure with its code (export) and message (the check).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exports/transparency_exports.h"
#include "objects/canonical_json.h"
#include "objects/json_value.h"
#include "objects/base64url.h"
#include "objects/merkle_proofs.h"
#include "objects/state_map.h"
#include "tests/forge/forge.h"

namespace moxary::security {
namespace {

using forge::StateMapForge;

std::string proof_text(const SecurityStateProof& proof) { return forge::record_text(proof); }

TEST(StateMap, EmptyMapProofsAreTheEmptyHashes) {
  const auto empty = sparse_empty_hashes();
  ASSERT_EQ(empty.size(), 257u);
  EXPECT_EQ(empty[256], leaf_hash("moxary-security-state-empty-leaf-v1"));
  EXPECT_EQ(empty[100], *node_hash(empty[101], empty[101]));

  const StateMapForge map;
  EXPECT_EQ(map.root(), empty[0]);
  for (const std::string& key : std::vector<std::string>{"a", "device:123", std::string(512, 'k')}) {
    SCOPED_TRACE(key.size());
    const SecurityStateProof proof = map.proof(key);
    for (std::size_t j = 0; j < 256; ++j) ASSERT_EQ(proof.siblings[j], empty[256 - j]);
    EXPECT_TRUE(verify_security_state_proof(proof, empty[0]));
  }
}

TEST(StateMap, LeafBytesAreTheCanonicalDomainKeyValueObject) {
  EXPECT_EQ(*state_leaf("k", R"({"a":1})"),
            leaf_hash(R"({"domain":"moxary-security-state-v1","key":"k","value":"{\"a\":1}"})"));
  const auto path = state_path("k");
  EXPECT_EQ(path, sha256(std::string("moxary-security-state-path-v1") + '\0' + "k"));
  EXPECT_EQ(state_path_bit(path, 0), (path[0] & 0x80) != 0);
  EXPECT_EQ(state_path_bit(path, 255), (path[31] & 0x01) != 0);
}

// The leaf's bytes as the general canonical writer makes them from a JSON object.
Result<Sha256Digest> leaf_by_general_writer(const std::string& key, const std::string& value) {
  JsonValue leaf = JsonValue::object();
  leaf.add("value", JsonValue::string(value));
  leaf.add("key", JsonValue::string(key));
  leaf.add("domain", JsonValue::string("moxary-security-state-v1"));
  auto bytes = canonical_json(leaf);
  if (!bytes) return std::move(bytes).error();
  return leaf_hash_digest(*bytes);
}

TEST(StateMap, LeafDigestIsTheGeneralCanonicalWritersForEveryKindOfText) {
  // The written object with an empty key and value; each escaped byte adds up to five more.
  const std::size_t fixed =
      std::string_view(R"({"domain":"moxary-security-state-v1","key":"","value":""})").size();
  const std::size_t room = kMaxCanonicalSize - fixed;
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"k", ""},
      {"quote\"and\\backslash", "\"\\/\"\""},
      {"tab\tline\nfeed\rform\fback\b", controls},
      {std::string("nul\0inside", 10), std::string("\x7f\0", 2)},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91", "\xed\x9f\xbf\xee\x80\x80 \xc2\x80"},
      {"\xff\xfe not UTF-8", "\x80"},
      {"k", std::string(room - 1, 'v')},           // exactly at the size limit
      {"k", std::string(room, 'v')},               // one byte over
      {"k", std::string(room / 6, '\x01')},        // escapes fill it up to the limit
      {"k", std::string(room / 6 + 1, '\x01')},    // escapes take it over
      {"k", std::string(kMaxCanonicalSize + 1, 'v')},
  };
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(key.substr(0, 12) + " / " + std::to_string(value.size()));
    const auto expected = leaf_by_general_writer(key, value);
    const auto direct = state_leaf_digest(key, value);
    ASSERT_EQ(direct.ok(), expected.ok());
    if (expected) {
      EXPECT_EQ(*direct, *expected);
    } else {
      EXPECT_EQ(direct.error(), expected.error());
    }
  }
}

TEST(StateMap, PresenceAndAbsenceVerifyInAPopulatedMap) {
  StateMapForge map;
  for (int i = 0; i < 24; ++i) {
    map.set("device:" + std::to_string(i), R"({"state":"active","n":)" + std::to_string(i) + "}");
  }
  map.set(std::string(512, 'z'), "null");
  const std::string root = map.root();
  for (const std::string& key : std::vector<std::string>{"device:0", "device:23", "device:24", "identity:x",
                                std::string(512, 'z'), std::string(511, 'z')}) {
    SCOPED_TRACE(key.substr(0, 12));
    EXPECT_EQ(verify_security_state_proof_json(proof_text(map.proof(key)), root).kind,
              ExportResult::Kind::Nothing);
  }
  // A proof from before a change does not verify under the root after it.
  const SecurityStateProof before = map.proof("device:5");
  map.set("device:5", R"({"state":"revoked"})");
  EXPECT_FALSE(verify_security_state_proof(before, map.root()));
  EXPECT_TRUE(verify_security_state_proof(map.proof("device:5"), map.root()));
}

// Where both children are empty subtrees the verifier takes the parent from the empty-hash
// table instead of hashing: every one-byte change of any sibling, and an empty hash of the wrong
// level put in its place, must still be caught, for absence and presence proofs alike.
TEST(StateMap, EverySiblingChangeFailsInAbsenceAndPresenceProofs) {
  StateMapForge map;
  for (int i = 0; i < 24; ++i) map.set("device:" + std::to_string(i), R"({"state":"active"})");
  const std::string root = map.root();
  const auto& empty = sparse_empty_digests();
  for (const std::string& key : std::vector<std::string>{"identity:x", "device:7"}) {
    SCOPED_TRACE(key);
    const SecurityStateProof proof = map.proof(key);
    ASSERT_EQ(proof.value.has_value(), key == "device:7");
    ASSERT_TRUE(verify_security_state_proof(proof, root));
    std::size_t empty_siblings = 0;
    for (std::size_t j = 0; j < kStateMapDepth; ++j) {
      SCOPED_TRACE(j);
      const Sha256Digest sibling = *decode_merkle_hash(proof.siblings[j]);
      SecurityStateProof changed = proof;
      Sha256Digest flipped = sibling;
      flipped[j % 32] ^= 0x01;
      changed.siblings.set(j, base64url_encode(flipped));
      auto r = verify_security_state_proof(changed, root);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), kStateProofRootMismatch);
      if (sibling == empty[kStateMapDepth - j]) {
        ++empty_siblings;
        changed.siblings.set(j, base64url_encode(empty[kStateMapDepth - j - 1]));
        ASSERT_FALSE(verify_security_state_proof(changed, root));
      }
    }
    EXPECT_GT(empty_siblings, 200u);  // the region where the table is used
    std::string other_root = root;
    other_root[10] = other_root[10] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(verify_security_state_proof(proof, other_root));
  }
}

TEST(StateMap, EachFailureHasItsCodeAndMessage) {
  StateMapForge map;
  map.set("device:1", R"({"state":"active"})");
  map.set("device:2", R"({"state":"active"})");
  const std::string root = map.root();
  const SecurityStateProof present = map.proof("device:1");
  const SecurityStateProof absent = map.proof("device:3");

  struct Case {
    const char* name;
    std::string text;
    std::string root;
    std::string code;
    std::string_view message;  // of the check itself, where the text reads
  };
  const auto edit = [](SecurityStateProof p, auto change) {
    change(p);
    return p;
  };
  const SecurityStateProof value_spaced =
      edit(present, [](auto& p) { p.value = R"({"state": "active"})"; });
  const SecurityStateProof value_removed = edit(present, [](auto& p) { p.value.reset(); });
  const SecurityStateProof value_added = edit(absent, [](auto& p) { p.value = "{}"; });
  const SecurityStateProof short_path = edit(present, [](auto& p) { p.siblings.pop_back(); });
  const SecurityStateProof long_path =
      edit(present, [](auto& p) { p.siblings.push_back(p.siblings[0]); });
  const SecurityStateProof empty_key = edit(short_path, [](auto& p) { p.key = ""; });
  const SecurityStateProof long_key = edit(absent, [](auto& p) { p.key = std::string(513, 'k'); });
  const SecurityStateProof bad_sibling =
      edit(present, [](auto& p) { p.siblings.set(200, std::string(p.siblings[200]) + "="); });
  // Written by hand: the canonical writer itself refuses a text this large.
  std::string huge_value = proof_text(present);
  const std::string stored_value = R"("{\"state\":\"active\"}")";
  huge_value.replace(huge_value.find(stored_value), stored_value.size(),
                     '"' + std::string(131072, 'v') + '"');
  std::string with_extra = proof_text(present);
  with_extra.insert(1, R"("extra":1,)");

  const Case cases[] = {
      {"presence", proof_text(present), root, "", ""},
      {"absence", proof_text(absent), root, "", ""},
      {"another root", proof_text(present), sparse_empty_hashes()[0], "invalid_object",
       kStateProofRootMismatch},
      {"root with a trailing =", proof_text(present), root + "=", "invalid_object",
       kStateProofRootMismatch},
      {"value changed by one space", proof_text(value_spaced), root, "invalid_object",
       kStateProofRootMismatch},
      {"presence proof without its value", proof_text(value_removed), root, "invalid_object",
       kStateProofRootMismatch},
      {"absence proof with a value", proof_text(value_added), root, "invalid_object",
       kStateProofRootMismatch},
      {"255 siblings", proof_text(short_path), root, "limit_exceeded", kStateProofDepth},
      {"257 siblings", proof_text(long_path), root, "limit_exceeded", kStateProofDepth},
      {"empty key, checked before the siblings", proof_text(empty_key), root, "limit_exceeded",
       kStateProofKey},
      {"513-byte key", proof_text(long_key), root, "limit_exceeded", kStateProofKey},
      {"malformed sibling", proof_text(bad_sibling), root, "invalid_object", kMalformedMerkleHash},
      {"leaf object over the canonical limit", huge_value, root, "limit_exceeded",
       "canonical object is too large"},
      {"undeclared key", with_extra, root, "invalid_json", ""},
      {"not JSON", "{", root, "invalid_json", ""},
      {"524,288-byte text that is not JSON", std::string(524288, '['), root, "invalid_json", ""},
      {"524,289-byte text that is not JSON", std::string(524289, '['), root,
       "state_proof_too_large", ""},
      {"128-byte root", proof_text(present), std::string(128, 'A'), "invalid_object",
       kStateProofRootMismatch},
      {"129-byte root", "{", std::string(129, 'A'), "state_proof_too_large", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ExportResult r = verify_security_state_proof_json(c.text, c.root);
    EXPECT_EQ(r.ok() ? "" : r.code(), c.code);
    if (auto proof = read_record_from_text<SecurityStateProof>(c.text); proof && !c.message.empty()) {
      const auto checked = verify_security_state_proof(*proof, c.root);
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), c.message);
    }
  }
}

}  // namespace
}  // namespace moxary::security
