// Forged direct admissions an attacker would try, each one change to the forge's honest
// conversation (alice and bob, each a phone and a laptop the phone onboarded), beside the honest
// inputs that must still pass. The direct admission tests check each detail natively; the export
// tests run the same inputs through the export, the C ABI and the WebAssembly module.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/forge/direct_admission_forge.h"

namespace moxary::security::direct_forgeries {

using forge::DirectAdmissionForge;

struct Forgery {
  std::string name;
  DirectAdmissionForge forge;
  std::string want;  // "ok" or the refusal's detail (all are "invalid_object" at the boundary)
};

// Each bypass below was admitted before direct admission replayed revocations, judged
// credentials by log position and identified devices by (account, device id).
inline std::vector<Forgery> forgeries() {
  std::vector<Forgery> out;
  auto add = [&](std::string name, const std::function<void(DirectAdmissionForge&)>& change, std::string want) {
    auto f = DirectAdmissionForge::valid();
    change(f);
    out.push_back({std::move(name), std::move(f), std::move(want)});
  };
  add("honest conversation", [](auto&) {}, "ok");

  // alice's laptop was onboarded by her phone a day after the phone was revoked.
  add("device onboarded by a device revoked before", [](auto& f) {
    f.later_entries.push_back(f.revocation(0, 0, 0, "2026-01-02T12:00:00.000Z"));
    f.establishment_signer = {0, 1};
    f.drop_from_current_state(0, 0);
  }, "existing-device authorization is invalid");

  // alice's laptop, revoked (and logged so) on 15 February, establishes the conversation with a
  // date of 1 February.
  add("establishment by a revoked device, dated before its revocation", [](auto& f) {
    f.establishment_signer = {0, 1};
    f.before_binding.push_back(f.revocation(0, 1, 0, "2026-02-15T00:00:00.000Z"));
    f.drop_from_current_state(0, 1);
  }, "active signer credential missing");
  add("the same establishment logged before the revocation", [](auto& f) {
    f.establishment_signer = {0, 1};
    f.later_entries.push_back(f.revocation(0, 1, 0, "2026-02-15T00:00:00.000Z"));
    f.drop_from_current_state(0, 1);
  }, "ok");
  add("acceptance by a revoked device, dated before its revocation", [](auto& f) {
    f.acceptance_signer = {1, 1};
    f.before_binding.push_back(f.revocation(1, 1, 0, "2026-02-15T00:00:00.000Z"));
    f.drop_from_current_state(1, 1);
  }, "active signer credential missing");

  add("current state still lists a device whose revocation is logged", [](auto& f) {
    f.later_entries.push_back(f.revocation(1, 1, 0, "2026-02-15T00:00:00.000Z"));
    f.seal();
  }, "current device state contradicts a logged revocation");

  add("two accounts' current devices share a device id", [](auto& f) {
    auto& laptop = f.accounts[1].devices[1];
    laptop.credential.device_id = "alice-laptop";
    laptop.signer_id = "alice-laptop";
    f.derive();
    f.seal();
  }, "current device id shared by two accounts");

  add("entries listed in another order", [](auto& f) {
    std::reverse(f.input.log_entries.begin(), f.input.log_entries.end());
    std::swap(f.input.log_entries[1], f.input.log_entries[4]);
  }, "ok");
  add("one log index given to two entries",
      [](auto& f) { f.input.log_entries[3].log_index = f.input.log_entries[2].log_index; },
      "invalid transparency entry bounds");
  return out;
}

}  // namespace moxary::security::direct_forgeries
