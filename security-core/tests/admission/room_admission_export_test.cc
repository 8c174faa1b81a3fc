// The room admission export at its text boundary: the same cases through the C++ export, the C
// ABI of the module, and (when Node and a built module are present) the WebAssembly module.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "admission/room_admission.h"
#include "exports/room_admission_exports.h"
#include "objects/canonical_json.h"
#include "tests/admission/admission_export_cases.h"
#include "tests/admission/room_forgeries.h"
#include "tests/forge/den_forge.h"

extern "C" {
// Declared by hand with C linkage, so the linker matches it by name alone. A parameter or return
// type that drifts from the module's definition would not be caught at link time.
std::int32_t moxary_verify_room_admission_json(const char*, std::uint32_t);
}

namespace moxary::security {
namespace {

using forge::AdmissionEvidence;
using forge::DenForge;
using AS = AdmissionStrength;

using admission_cases::ExportCase;

// 12 MiB, that is 12 * 1024 * 1024 bytes. The cases below pin both sides of the boundary: this
// size is accepted and one byte more is refused.
constexpr std::size_t kLimit = 12582912;

// A small Den: an owner and two members admitted under member approval, one of them with a
// device whose room approval is missing; the room bound after the grants.
DenForge small_den(int member_approvals = 1) {
  DenForge den;
  den.add_account("owner", 1);
  den.add_account("alice", 1);
  den.add_account("bob", 2);
  den.genesis(den.account("owner"));
  PolicyControls c;
  c.identity_admission = AS::MemberApproval;
  c.identity_generation_change = AS::ModeratorApproval;
  c.room_identity_admission = AS::InheritDen;
  c.device_admission = AS::MemberApproval;
  den.den_policy(den.account("owner"), c);
  AdmissionEvidence alice;
  // The grants form a chain: the owner approves alice, and alice, once granted, approves bob.
  // Swapping the two grants would have bob approved by someone not yet admitted.
  alice.approval_hashes.push_back(den.admission_approval(den.account("owner"), den.account("alice")));
  den.grant(den.account("owner").device(), den.account("alice"), alice);
  AdmissionEvidence bob;
  bob.approval_hashes.push_back(den.admission_approval(den.account("alice"), den.account("bob")));
  // Repeats bob's single approval hash until the list holds member_approvals entries. With the
  // default of 1 the loop does not run; with 17 it adds sixteen copies, so only the count changes,
  // not who approved.
  for (int i = 1; i < member_approvals; ++i) bob.approval_hashes.push_back(bob.approval_hashes.front());
  den.grant(den.account("owner").device(), den.account("bob"), bob);
  den.bind_room(den.account("owner").device());
  for (const char* device : {"owner-d1", "alice-d1", "bob-d1"}) den.room_approval(den.account("alice"), "device", device);
  // Alice's approvals above cover only the first device of each account. For bob-d2 the Den is
  // asked to prove that no approval exists.
  den.prove_absent.push_back(den.approval_index_key("device", "bob-d2", "device_admission"));
  return den;
}

std::string text_of(const RoomAdmissionInput& in) { return DenForge::text(in); }

// Takes the input by value, so the caller's copy keeps bob-d2.
RoomAdmissionInput without_bob_d2(RoomAdmissionInput in) {
  std::erase_if(in.recipients, [](const auto& r) { return r.device_id == "bob-d2"; });
  return in;
}

std::vector<ExportCase> export_cases() {
  // Built once, on first use, and shared by both tests, so each boundary is held to identical
  // inputs and expected results.
  static const std::vector<ExportCase> cases = [] {
    std::vector<ExportCase> out;
    const DenForge den = small_den();
    const RoomAdmissionInput valid = without_bob_d2(den.input());
    const std::string text = text_of(valid);

    // Spelled out by hand instead of calling write_decision_json, so the key order and the absence
    // of whitespace are checked independently of the writer.
    std::string decision = "{\"policyHash\":\"" + den.active_policy_hash() + "\",\"governanceStateHash\":\"" +
                           den.head_hash + "\",\"checkpointHash\":\"" + valid.expected_checkpoint_hash +
                           "\",\"authorizedRecipients\":[";
    for (std::size_t i = 0; i < valid.recipients.size(); ++i) {
      const auto& r = valid.recipients[i];
      // Taking the first device is right only because bob-d2 was removed; a recipient on a second
      // device would get the wrong credential hash here.
      const auto& device = den.account(r.account_id).devices.front();
      decision += std::string(i ? "," : "") + "{\"accountId\":\"" + r.account_id +
                  "\",\"identityGeneration\":1,\"deviceId\":\"" + r.device_id + "\",\"encryptionPublicKey\":\"" +
                  r.encryption_public_key + "\",\"signingPublicKey\":\"" + r.signing_public_key +
                  "\",\"credentialHash\":\"" + device.credential_hash + "\"}";
    }
    decision += "]}";
    out.push_back({"valid", text, {{"text", decision}}});
    // Trailing spaces are legal JSON whitespace, so the decision must not change. The valid text
    // has to stay shorter than kLimit, or the unsigned subtraction wraps.
    std::string padded = text;
    padded.append(kLimit - padded.size(), ' ');
    out.push_back({"valid at exactly the size limit", padded, {{"text", decision}}});
    // This text would also fail to parse, so expecting the size error proves that the length is
    // checked before parsing.
    out.push_back({"one byte over the limit, not even JSON", std::string(kLimit + 1, '['),
                   {{"error", "admission_input_too_large"}}});
    std::string extra = text;
    // Inserts just before the final brace, turning {...} into {...,"note":1}. The result is still
    // well-formed JSON, so the refusal comes from the unknown key.
    extra.insert(extra.size() - 1, ",\"note\":1");
    out.push_back({"undeclared key", extra, {{"error", "invalid_json"}}});
    out.push_back({"not JSON", "{", {{"error", "invalid_json"}}});

    // Each change starts from a fresh copy of the valid input, so a refusal can be traced to that
    // one change.
    auto changed = [&](const char* name, const std::function<void(RoomAdmissionInput&)>& change, const char* code) {
      RoomAdmissionInput in = valid;
      change(in);
      out.push_back({name, text_of(in), {{"error", code}}});
    };
    changed("device lacking its approval added", [&](auto& in) { in.recipients = den.input().recipients; },
            "invalid_object");
    // Together with the case above, this shows the recipient list must match the admitted devices
    // exactly: neither an extra nor a missing one passes.
    changed("admitted device left out", [](auto& in) { in.recipients.pop_back(); }, "invalid_object");
    changed("old key version", [](auto& in) { in.expected_key_version = 2; }, "invalid_object");
    // The policy hash stands in as a real hash of the wrong object, so the mismatch is in its
    // value and not in its format.
    changed("checkpoint hash of another bundle", [](auto& in) { in.expected_checkpoint_hash = in.policy.policy_hash; },
            "invalid_object");
    out.push_back({"seventeen membership approvals", text_of(without_bob_d2(small_den(17).input())),
                   {{"error", "limit_exceeded"}}});
    changed("policy signature of another key",
            [](auto& in) {
              // The payload stays as it was and the signature is genuinely computed, only with a
              // different key, so the check has to fail on who signed.
              in.policy.policy.signature =
                  forge::sign_record(in.policy.policy.payload, "x", forge::SigningKey("other")).signature;
            },
            "invalid_object");
    // The forged bypasses and the honest Dens beside them.
    for (const auto& f : room_forgeries::forgeries()) {
      // For honest Dens the expected text comes from the C++ verifier itself, so those cases check
      // that the export agrees with it. A forgery that verified would still land in the error
      // branch, and its case would then fail.
      auto decision = verify_room_admission(f.input);
      const std::string text = text_of(f.input);
      if (f.want == "ok" && decision) {
        out.push_back({f.name, text, {{"text", write_decision_json(*decision)}}});
      } else {
        out.push_back({f.name, text, {{"error", f.code}}});
      }
    }
    return out;
  }();
  return cases;
}

TEST(RoomAdmissionExport, CasesNativelyAndThroughTheCAbi) {
  admission_cases::expect_natively_and_through_the_c_abi(export_cases(), verify_room_admission_json,
                                                         moxary_verify_room_admission_json);
}

TEST(RoomAdmissionExport, SameCasesInWebAssembly) {
  admission_cases::expect_in_webassembly(export_cases(), "verify_room_admission_json");
}

}  // namespace
}  // namespace moxary::security
