// Milliseconds per direct admission of two accounts with 8 devices each over a 200-entry log,
// natively. With --write-input DIR it writes that input to DIR/direct_admission_input.json for
// the WebAssembly run (direct_admission_bench.mjs).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "exports/admission_exports.h"
#include "tests/forge/direct_admission_forge.h"
#include "objects/verification_memo.h"

using namespace moxary::security;

int main(int argc, char** argv) {
  // Verification itself is measured: a repeated call must not answer from the memo.
  moxary::security::set_verification_memo_enabled(false);
  auto f = forge::DirectAdmissionForge::valid(8);
  const std::size_t own = f.logged.size();
  for (std::size_t i = own; i < 200; ++i) {
    f.later_entries.push_back({"service_note", "{\"note\":" + std::to_string(i) + "}"});
  }
  f.seal();
  const std::string input = f.input_text();
  if (argc == 3 && std::string(argv[1]) == "--write-input") {
    std::ofstream(std::string(argv[2]) + "/direct_admission_input.json") << input;
    return 0;
  }
  const ExportResult first = verify_direct_admission_json(input);
  if (!first.ok()) {
    std::fprintf(stderr, "direct admission bench: the forged input was refused (%s)\n", first.code().c_str());
    return 1;
  }
  int calls = 0;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  do {
    (void)verify_direct_admission_json(input);
    ++calls;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (elapsed < 2.0);
  std::printf("direct admission (native): 2 accounts x 8 devices, %zu log entries, %zu KiB input: %.2f ms/call\n",
              f.input.log_entries.size(), input.size() / 1024, 1000.0 * elapsed / calls);
  return 0;
}
