// Room admission, the client's hottest path (every room send waits for it): milliseconds per
// verify_room_admission_json call natively for a realistic Den (80 current members x 3
// devices and 20 former ones: about 850 log entries and 243 recipients) and for the largest
// input the limits allow (4,096 signed log entries), beside the time of one P-256
// verification times the number of distinct signatures in the input (the floor the call is
// measured against). With --write-input DIR it writes both inputs to DIR for the WebAssembly
// run (room_admission_bench.mjs).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "admission/admission_boundary.h"
#include "admission/room_admission.h"
#include "exports/room_admission_exports.h"
#include "objects/p256.h"
#include "objects/verification_memo.h"
#include "tests/forge/den_forge.h"

using namespace moxary::security;

namespace {

struct Forged {
  std::string name;
  std::string input;
  std::size_t entries = 0;
  std::size_t recipients = 0;
  std::size_t signatures = 0;  // distinct signed objects the call must check
};

// `members` current accounts of 3 devices each besides the owner, and `former` accounts of 3
// devices that were admitted and later revoked (their history stays in the log and is replayed
// and verified, but needs no state proof). Room admission is automatic under the Den policy.
// With `grown`, also the same Den's input after one more member of 3 devices was granted: the
// evidence a client holds on its next send after someone joined (the same signed objects, a
// longer log, a new state root).
Forged forge_den(const std::string& name, int members, int former, Forged* grown = nullptr) {
  forge::DenForge den;
  auto& owner = den.add_account("owner", 3);
  auto id_of = [](const char* prefix, int i) {
    char id[16];
    std::snprintf(id, sizeof id, "%s%04d", prefix, i);
    return std::string(id);
  };
  for (int i = 0; i < members; ++i) den.add_account(id_of("m", i), 3);
  for (int i = 0; i < former; ++i) den.add_account(id_of("f", i), 3);
  den.genesis(owner);
  PolicyControls c;
  c.identity_admission = AdmissionStrength::Automatic;
  c.identity_generation_change = AdmissionStrength::ModeratorApproval;
  c.room_identity_admission = AdmissionStrength::InheritDen;
  c.device_admission = AdmissionStrength::InheritApprovedUser;
  den.den_policy(owner, c);
  for (int i = 0; i < members; ++i) den.grant(owner.device(), den.account(id_of("m", i)));
  for (int i = 0; i < former; ++i) {
    den.grant(owner.device(), den.account(id_of("f", i)));
    den.govern(owner.device(), GovernanceAction::MembershipRevocation, den.account(id_of("f", i)), std::nullopt,
               std::nullopt);
  }
  den.bind_room(owner.device());
  // Former members' current state is not part of the proof set: only members are read.
  auto forged = [&](const std::string& label) {
    RoomAdmissionInput in = den.input();
    std::erase_if(in.state_proofs, [](const SecurityStateProof& p) {
      return p.key.find(":f") != std::string::npos || p.key.starts_with("identity:f") ||
             p.key.starts_with("device-index:f");
    });
    return Forged{label, forge::DenForge::text(in), in.log_entries.size(), in.recipients.size(),
                  in.log_entries.size()};
  };
  Forged f = forged(name);
  if (grown != nullptr) {
    den.add_account("late", 3);
    den.grant(owner.device(), den.account("late"));
    *grown = forged(name + ", one member more");
  }
  return f;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Milliseconds per call of `run`, over at least `budget` seconds.
template <class F>
double ms_per_call(F&& run, double budget) {
  int calls = 0;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  do {
    run();
    ++calls;
    elapsed = seconds_since(start);
  } while (elapsed < budget);
  return 1000.0 * elapsed / calls;
}

}  // namespace

int main(int argc, char** argv) {
  // The state proof limit (512 proofs) bounds a Den's current members: each needs its identity,
  // member state and device index, and each device its own state. 80 members of 3 devices use
  // 491 proofs; the largest input fills the 4,096 entries with former members' history.
  Forged grown;
  const Forged dens[] = {forge_den("80 members x 3 devices, 20 former", 80, 20, &grown),
                         forge_den("40 members x 3 devices, 4,092 entries", 40, 418)};
  forge::SigningKey key("bench");
  const JsonValue payload = JsonValue::string("one signature");
  const std::string signature = key.sign(payload);
  const std::string public_key = key.public_key();
  if (argc == 3 && std::string(argv[1]) == "--write-input") {
    std::ofstream(std::string(argv[2]) + "/room_admission_signature.json")
        << "{\"value\":\"one signature\",\"publicKey\":\"" << public_key << "\",\"signature\":\"" << signature
        << "\"}";
    for (int i = 0; i < 2; ++i) {
      std::ofstream(std::string(argv[2]) + "/room_admission_input_" + std::to_string(i) + ".json") << dens[i].input;
    }
    std::ofstream(std::string(argv[2]) + "/room_admission_input_grown.json") << grown.input;
    std::ofstream(std::string(argv[2]) + "/room_admission_signatures.txt")
        << dens[0].signatures << " " << dens[1].signatures << " " << grown.signatures << "\n";
    return 0;
  }
  // The floor and the first calls with the verification memo off (a repeated verification would
  // otherwise answer from it); repeated and grown calls with it on, after one first call.
  set_verification_memo_enabled(false);
  const double verify_ms = ms_per_call([&] { (void)verify_p256(public_key, signature, payload); }, 1.0);
  std::printf("room admission (native): one P-256 verification %.3f ms\n", verify_ms);
  for (const auto& d : dens) {
    const ExportResult first = verify_room_admission_json(d.input);
    if (!first.ok()) {
      std::fprintf(stderr, "room admission bench: the forged %s was refused (%s)\n", d.name.c_str(),
                   first.code().c_str());
      return 1;
    }
    // Each distinct signature must be verified once per call, however many checks reach it.
    RoomAdmissionStats stats;
    auto input = read_room_admission_input(d.input);
    if (!input || !verify_room_admission(*input, stats)) return 1;
    const double ms = ms_per_call([&] { (void)verify_room_admission_json(d.input); }, 3.0);
    std::printf("room admission (native): %s, %zu log entries, %zu recipients, %zu KiB: %.1f ms/call, "
                "%.2fx of %zu signatures x one verification (%zu verified per call)\n",
                d.name.c_str(), d.entries, d.recipients, d.input.size() / 1024, ms,
                ms / (d.signatures * verify_ms), d.signatures, stats.signature_verifications);
  }
  // The next send on the same evidence, and after one member joined: each timed call follows a
  // first call on the realistic Den's evidence with the memo emptied.
  const double first_ms = ms_per_call([&] { (void)verify_room_admission_json(dens[0].input); }, 2.0);
  set_verification_memo_enabled(true);
  const double again_ms = ms_per_call([&] { (void)verify_room_admission_json(dens[0].input); }, 2.0);
  double grown_total = 0;
  int grown_calls = 0;
  while (grown_total < 2000.0) {
    set_verification_memo_enabled(true);
    (void)verify_room_admission_json(dens[0].input);
    const auto start = std::chrono::steady_clock::now();
    if (!verify_room_admission_json(grown.input).ok()) return 1;
    grown_total += 1000.0 * seconds_since(start);
    ++grown_calls;
  }
  const double grown_ms = grown_total / grown_calls;
  std::printf("room admission (native): same evidence again %.1f ms / first call %.1f ms / %.2fx\n", again_ms,
              first_ms, again_ms / first_ms);
  std::printf("room admission (native): one member more %.1f ms / first call %.1f ms / %.2fx\n", grown_ms,
              first_ms, grown_ms / first_ms);
  return 0;
}
