// The two admission exports share how a case table is checked at the text
// boundary: through the C++ export and the C ABI here, and through the built
// WebAssembly module under Node.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "exports/export_result.h"
#include "objects/verification_memo.h"

extern "C" {
const char *moxary_answer_data();
std::uint32_t moxary_answer_size();
void moxary_answer_release();
}

namespace moxary::security::admission_cases {

struct ExportCase {
  std::string name;
  std::string input;
  nlohmann::json want; // {"text": decision} or {"error": code}
};

using CppExport = ExportResult (*)(std::string_view);
using CExport = std::int32_t (*)(const char *, std::uint32_t);

inline void
expect_natively_and_through_the_c_abi(const std::vector<ExportCase> &cases,
                                      CppExport cpp, CExport c_abi) {
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const ExportResult got = cpp(c.input);
    if (c.want.contains("text")) {
      ASSERT_EQ(got.kind, ExportResult::Kind::Text) << got.code();
      EXPECT_EQ(got.data, c.want["text"].get<std::string>());
    } else {
      EXPECT_EQ(got.kind, ExportResult::Kind::Error);
      EXPECT_EQ(got.code(), c.want["error"].get<std::string>());
    }
    const std::int32_t kind =
        c_abi(c.input.data(), static_cast<std::uint32_t>(c.input.size()));
    EXPECT_EQ(kind, static_cast<std::int32_t>(got.kind));
    EXPECT_EQ(std::string(moxary_answer_data(), moxary_answer_size()),
              got.data);
    moxary_answer_release();
    // The same answer with the verification memo off (the calls above ran cold, then warm).
    set_verification_memo_enabled(false);
    const ExportResult without_memo = cpp(c.input);
    set_verification_memo_enabled(true);
    EXPECT_EQ(without_memo.kind, got.kind);
    EXPECT_EQ(without_memo.data, got.data);
  }
}

// The module the client loads (make wasm writes it to client/security/wasm);
// another module folder may be named in MOXARY_WASM_DIR. The forged inputs are
// too large to keep in the tree, so the cases go to a temporary file that
// admission_cases_runner.mjs reads.
inline void expect_in_webassembly(const std::vector<ExportCase> &cases,
                                  const std::string &export_name) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(MOXARY_TEST_DATA_DIR) / ".." / ".." / "..";
  const char *override_dir = std::getenv("MOXARY_WASM_DIR");
  const fs::path wasm_dir = override_dir
                                ? fs::path(override_dir)
                                : root / "client" / "security" / "wasm";
  std::ifstream wrapper(wasm_dir / "index.js");
  std::stringstream wrapper_text;
  wrapper_text << wrapper.rdbuf();
  if (!fs::exists(wasm_dir / "security-core.wasm") ||
      wrapper_text.str().find(export_name) == std::string::npos ||
      std::system("node --version > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no Node or no built module with " << export_name
                 << " (make wasm)";
  }
  nlohmann::json file = nlohmann::json::array();
  for (const auto &c : cases)
    file.push_back({{"name", c.name}, {"input", c.input}, {"want", c.want}});
  const fs::path case_file =
      fs::temp_directory_path() /
      (export_name + "-cases-" + std::to_string(::getpid()) + ".json");
  std::ofstream(case_file) << file.dump();
  const fs::path script = root / "security-core" / "tests" / "admission" /
                          "admission_cases_runner.mjs";
  const std::string command = "node '" + script.string() + "' '" +
                              wasm_dir.string() + "' '" + case_file.string() +
                              "' '" + export_name + "'";
  const int status = std::system(command.c_str());
  fs::remove(case_file);
  EXPECT_EQ(status, 0);
}

} // namespace moxary::security::admission_cases
