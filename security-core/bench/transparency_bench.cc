// Verifications per second of the transparency exports, natively: an inclusion proof in a log of
// about a million entries (a 20-element path) and a checkpoint bundle with a signed manifest, a
// log signature and two witness signatures. Inputs come from the test forge.
//   transparency_bench                      prints the native rates
//   transparency_bench --write-inputs DIR   writes inclusion.json and bundle.json for the
//                                           WebAssembly run (transparency_bench.mjs)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "exports/transparency_exports.h"
#include "tests/forge/forge.h"
#include "objects/verification_memo.h"

using namespace moxary::security;

namespace {

std::string inclusion_input() {
  forge::MerkleTreeForge tree;
  const std::size_t size = (std::size_t{1} << 20) + 12345;
  for (std::size_t i = 0; i < size; ++i) tree.append_hash(sha256(std::to_string(i)));
  JsonValue v = JsonValue::object();
  v.add("leafHash", JsonValue::string(tree.leaf_hash(777777)));
  v.add("proof", write_record(tree.inclusion(777777, size)));
  v.add("expectedRoot", JsonValue::string(tree.root()));
  return *canonical_json(v);
}

template <class F>
double rate(F fn) {
  using clock = std::chrono::steady_clock;
  fn();
  long calls = 0;
  const auto start = clock::now();
  double elapsed = 0;
  do {
    for (int i = 0; i < 20; ++i) fn();
    calls += 20;
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  } while (elapsed < 1.0);
  return static_cast<double>(calls) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  // Verification itself is measured: a repeated call must not answer from the memo.
  moxary::security::set_verification_memo_enabled(false);
  const std::string inclusion = inclusion_input();
  const std::string bundle = forge::BundleForge::valid().input_text();
  if (verify_inclusion_json(inclusion).kind != ExportResult::Kind::Nothing ||
      verify_checkpoint_bundle_json(bundle).kind != ExportResult::Kind::Nothing) {
    std::fprintf(stderr, "bench inputs do not verify\n");
    return 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "--write-inputs") == 0) {
    std::ofstream(std::string(argv[2]) + "/inclusion.json") << inclusion;
    std::ofstream(std::string(argv[2]) + "/bundle.json") << bundle;
    return 0;
  }
  std::printf("%-44s %10.0f verifications/s\n", "inclusion proof, 20-element path (native)",
              rate([&] { (void)verify_inclusion_json(inclusion); }));
  std::printf("%-44s %10.0f verifications/s\n", "checkpoint bundle, 4 signatures (native)",
              rate([&] { (void)verify_checkpoint_bundle_json(bundle); }));
  return 0;
}
