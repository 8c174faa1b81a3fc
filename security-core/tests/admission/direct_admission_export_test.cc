// The direct admission export at its text boundary: the same cases through the C++ export, the
// C ABI of the module, and (when Node and a built module are present) the WebAssembly module.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "admission/direct_admission.h"
#include "admission/state_keys.h"
#include "exports/admission_exports.h"
#include "tests/admission/admission_export_cases.h"
#include "tests/admission/direct_forgeries.h"
#include "tests/forge/direct_admission_forge.h"

extern "C" {
// Declared by hand with C linkage, whose symbol carries no parameter types, so a changed signature
// would still link. Keep it in step with the definition.
std::int32_t moxary_verify_direct_admission_json(const char*, std::uint32_t);
}

namespace moxary::security {
namespace {

using forge::DirectAdmissionForge;

using admission_cases::ExportCase;

// 6 * 1024 * 1024 bytes. One case sits exactly on this size and must pass, another is one byte
// longer and must be refused.
constexpr std::size_t kLimit = 6291456;

std::string padded_to(std::string text, std::size_t size) {
  // Requires text.size() <= size, since the unsigned subtraction would otherwise wrap to a huge
  // count. Trailing spaces are JSON whitespace, so the padded text still means the same.
  text.append(size - text.size(), ' ');
  return text;
}

std::vector<ExportCase> export_cases() {
  std::vector<ExportCase> cases;
  const auto valid = DirectAdmissionForge::valid();
  const std::string decision = valid.expected_decision();
  cases.push_back({"valid", valid.input_text(), {{"text", decision}}});
  cases.push_back({"valid at exactly the size limit", padded_to(valid.input_text(), kLimit), {{"text", decision}}});
  // Because the text is also malformed, this code can come back only if the size is checked before
  // parsing.
  cases.push_back({"one byte over the limit, not even JSON", std::string(kLimit + 1, '{'),
                   {{"error", "admission_input_too_large"}}});
  std::string extra = valid.input_text();
  // Inserts just before the last character, which must be the closing brace of a non-empty object
  // for the leading comma to be valid.
  extra.insert(extra.size() - 1, ",\"note\":1");
  cases.push_back({"undeclared key", extra, {{"error", "invalid_json"}}});
  cases.push_back({"not JSON", "{", {{"error", "invalid_json"}}});

  auto changed = [&](const char* name, const std::function<void(DirectAdmissionForge&)>& change, const char* code) {
    // Works on a fresh copy, so changes do not pile up from case to case.
    auto f = valid;
    change(f);
    cases.push_back({name, f.input_text(), {{"error", code}}});
  };
  changed("stale evidence", [](auto& f) { f.input.generated_at = "2026-03-01T12:10:30.000000001Z"; }, "invalid_object");
  changed("same participant twice", [](auto& f) { f.input.expected_account_ids = {"bob", "bob"}; }, "invalid_object");
  changed("a current device left out", [](auto& f) { f.input.recipients.pop_back(); }, "invalid_object");
  changed("key substitution", [](auto& f) { f.input.recipients[1].signing_public_key = f.input.recipients[0].signing_public_key; },
          "invalid_object");
  changed("acceptance in the other order",
          [](auto& f) {
            f.acceptance.participant_account_ids = {"bob", "alice"};
            f.seal();
          },
          "invalid_object");
  changed("nine-link chain",
          [](auto& f) {
            f.sign_records();
            f.build_current_state();
            // The state exists only once the records are signed and the current state built. The
            // chain needs at least one link, which is copied until there are nine.
            auto& chain = f.device_states[device_state_key("bob", "bob-laptop")].authorization_chain;
            chain.resize(9, chain[0]);
            f.state_values.clear();
            f.prove();
          },
          "limit_exceeded");
  changed("establishment signature swapped",
          [](auto& f) {
            f.sign_records();
            f.signed_establishment.signature = f.signed_acceptance.signature;
            f.build_current_state();
            // The record with the foreign signature is logged as well, so that the refusal comes
            // from the signature and not from missing log inclusion.
            f.logged.push_back({"direct_conversation_establishment", forge::record_text(f.signed_establishment)});
            f.state_values.clear();
            f.prove();
          },
          "signature_verification_failed");
  // The forged bypasses and the honest conversations beside them.
  for (const auto& f : direct_forgeries::forgeries()) {
    // For honest inputs the expected text comes from the native call, so these cases check that
    // each boundary agrees with it. A forgery that should be refused expects an error whatever the
    // native call returns.
    auto decision = verify_direct_admission(f.forge.input);
    if (f.want == "ok" && decision) {
      cases.push_back({f.name, f.forge.input_text(), {{"text", write_decision_json(*decision)}}});
    } else {
      cases.push_back({f.name, f.forge.input_text(), {{"error", "invalid_object"}}});
    }
  }
  return cases;
}

TEST(DirectAdmissionExport, CasesNativelyAndThroughTheCAbi) {
  admission_cases::expect_natively_and_through_the_c_abi(export_cases(), verify_direct_admission_json,
                                                         moxary_verify_direct_admission_json);
}

TEST(DirectAdmissionExport, SameCasesInWebAssembly) {
  admission_cases::expect_in_webassembly(export_cases(), "verify_direct_admission_json");
}

}  // namespace
}  // namespace moxary::security
