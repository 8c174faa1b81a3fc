// The policy export table shared with the WebAssembly run
// (tests/cedar/policy_exports.wasm.test.mjs): every case through the C++
// export and through the C ABI the module exposes.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "exports/policy_exports.h"
#include "tests/export_table.h"

extern "C" {
std::int32_t moxary_evaluate_policy_json(const char*, std::uint32_t);
std::int32_t moxary_room_policy_valid_json(const char*, std::uint32_t);
}

namespace moxary::security {
namespace {

struct Export {
  ExportResult (*cxx)(std::string_view);
  std::int32_t (*c)(const char*, std::uint32_t);
};

void expect_table_answers(const std::string& file) {
  const auto cases = read_export_cases(std::string(MOXARY_TEST_DATA_DIR) + "/../cedar/" + file);
  ASSERT_GE(cases.size(), 10u);
  const std::map<std::string, Export> exports = {
      {"evaluate_policy_json", {evaluate_policy_json, moxary_evaluate_policy_json}},
      {"room_policy_valid_json", {room_policy_valid_json, moxary_room_policy_valid_json}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::string input = c["input"].get<std::string>();
    const Export& fn = exports.at(c["export"].get<std::string>());
    const auto& want = c["want"];

    const ExportResult got = fn.cxx(input);
    expect_c_abi_answers_as(fn.c(input.data(), static_cast<std::uint32_t>(input.size())), got);

    if (want.contains("error")) {
      EXPECT_EQ(got.kind, ExportResult::Kind::Error);
      EXPECT_EQ(got.code(), want["error"].get<std::string>());
    } else if (want.contains("boolean")) {
      EXPECT_EQ(got.kind, ExportResult::Kind::Boolean);
      EXPECT_EQ(got.boolean, want["boolean"].get<bool>());
    } else {
      EXPECT_EQ(got.kind, ExportResult::Kind::Text);
      EXPECT_EQ(got.data, want["text"].get<std::string>());
    }
  }
}

TEST(PolicyExportCases, NativeAndCAbiGiveTheTableAnswers) {
  expect_table_answers("policy_export_cases.json");
}

// Cases recorded against the Cedar reference (tests/cedar/differential): the decision and
// error status of each is the reference's.
TEST(PolicyExportCases, NativeAndCAbiAgreeWithTheCedarReferenceCases) {
  expect_table_answers("reference_cases.json");
}

}  // namespace
}  // namespace moxary::security
