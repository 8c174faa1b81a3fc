// Fuzzes the two admission exports and room_policy_valid_json. The first byte picks the export;
// the rest is its input text. Every answer must be a decision (or a boolean) or one of the
// export's documented codes; anything else traps.
//
// Seeds: run once with MOXARY_WRITE_SEEDS=<directory> and the target writes the forge's valid
// inputs there (a small Den's room admission, a direct conversation, a room policy against its
// Den policy) and exits; scripts/fuzz.sh does this before fuzzing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>

#include "exports/admission_exports.h"
#include "exports/policy_exports.h"
#include "exports/room_admission_exports.h"
#include "tests/forge/den_forge.h"
#include "tests/forge/direct_admission_forge.h"

namespace {

using moxary::security::ExportResult;

bool one_of(std::string_view code, std::initializer_list<std::string_view> codes) {
  for (auto c : codes) {
    if (c == code) return true;
  }
  return false;
}

// Every code admission can answer: the boundary's and every SecurityError's.
bool admission_code(std::string_view code) {
  return one_of(code, {"admission_input_too_large", "invalid_json", "serialization_error", "invalid_object",
                       "limit_exceeded", "invalid_public_key", "invalid_signature",
                       "signature_verification_failed"});
}

void write_seed(const std::string& dir, const char* name, char selector, const std::string& text) {
  std::ofstream(dir + "/" + name, std::ios::binary) << selector << text;
}

std::string room_policy_input(const moxary::security::forge::DenForge& den) {
  std::string out = "{\"room\":";
  moxary::security::forge::DenForge::append_json(out, moxary::security::write_record(den.active_policy.payload));
  out += ",\"den\":";
  moxary::security::forge::DenForge::append_json(out, moxary::security::write_record(den.den_policy_signed.payload));
  out += ",\"denPolicyHash\":\"" + den.den_policy_hash + "\"}";
  return out;
}

void write_seeds(const std::string& dir) {
  using namespace moxary::security;
  forge::DenForge den;
  auto& owner = den.add_account("owner", 1);
  auto& alice = den.add_account("alice", 1);
  den.genesis(owner);
  PolicyControls controls;
  controls.identity_admission = AdmissionStrength::Automatic;
  controls.identity_generation_change = AdmissionStrength::ModeratorApproval;
  controls.room_identity_admission = AdmissionStrength::InheritDen;
  controls.device_admission = AdmissionStrength::InheritApprovedUser;
  den.den_policy(owner, controls);
  den.grant(owner.device(), alice);
  den.bind_room(owner.device());
  write_seed(dir, "room_admission.json", '\0', forge::DenForge::text(den.input()));
  den.room_policy(owner, controls);
  write_seed(dir, "room_policy.json", '\2', room_policy_input(den));
  write_seed(dir, "direct_admission.json", '\1', forge::DirectAdmissionForge::valid(1).input_text());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("MOXARY_WRITE_SEEDS")) {
    write_seeds(dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      const ExportResult r = moxary::security::verify_room_admission_json(text);
      if (r.kind == ExportResult::Kind::Error ? !admission_code(r.code()) : r.kind != ExportResult::Kind::Text) {
        __builtin_trap();
      }
      break;
    }
    case 1: {
      const ExportResult r = moxary::security::verify_direct_admission_json(text);
      if (r.kind == ExportResult::Kind::Error ? !admission_code(r.code()) : r.kind != ExportResult::Kind::Text) {
        __builtin_trap();
      }
      break;
    }
    default: {
      const ExportResult r = moxary::security::room_policy_valid_json(text);
      if (r.kind == ExportResult::Kind::Error ? r.code() != "invalid_json" : r.kind != ExportResult::Kind::Boolean) {
        __builtin_trap();
      }
      break;
    }
  }
  return 0;
}
