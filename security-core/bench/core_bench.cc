// Native timings of the security core's exports, for scripts/bench.d/security-core.sh:
//   moxary_security_core_bench RECORD_JSON VERIFY_INPUT_JSON
// prints "canonicalize_mb_per_s X" and "verify_per_s Y" (one line each), best of 10 rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "exports/object_exports.h"
#include "objects/verification_memo.h"

using moxary::security::ExportResult;

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `fn` in `rounds` rounds of about `seconds` each; answers the best round's calls per
// second (the machine may be busy with other work, which only ever slows a round down).
template <class F>
double rate(F fn, double seconds, int rounds = 10) {
  using clock = std::chrono::steady_clock;
  fn();  // warm up
  double best = 0;
  for (int round = 0; round < rounds; ++round) {
    long calls = 0;
    const auto start = clock::now();
    double elapsed = 0;
    do {
      for (int i = 0; i < 10; ++i) fn();
      calls += 10;
      elapsed = std::chrono::duration<double>(clock::now() - start).count();
    } while (elapsed < seconds);
    best = std::max(best, static_cast<double>(calls) / elapsed);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // Verification itself is measured: a repeated call must not answer from the memo.
  moxary::security::set_verification_memo_enabled(false);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s RECORD_JSON VERIFY_INPUT_JSON\n", argv[0]);
    return 2;
  }
  const std::string record = read_file(argv[1]);
  const std::string verify_input = read_file(argv[2]);
  if (moxary::security::canonicalize_json(record).kind != ExportResult::Kind::Bytes ||
      moxary::security::verify_signature_json(verify_input).kind != ExportResult::Kind::Nothing) {
    std::fprintf(stderr, "bench inputs do not pass\n");
    return 1;
  }
  const double canon = rate([&] { (void)moxary::security::canonicalize_json(record); }, 0.1);
  const double verify = rate([&] { (void)moxary::security::verify_signature_json(verify_input); }, 0.1);
  std::printf("canonicalize_mb_per_s %.1f\n", canon * static_cast<double>(record.size()) / 1e6);
  std::printf("verify_per_s %.0f\n", verify);
  return 0;
}
