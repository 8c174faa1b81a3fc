// Forged room admissions an attacker would try, each one change to a small honest Den built
// with the forge, beside the honest inputs that must still pass. The room admission tests check
// each detail natively; the export tests run the same inputs through the export, the C ABI and
// the WebAssembly module.
//
// The Den: an owner with two devices, alice and bob admitted automatically, the room bound
// after the script of the case.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "admission/admission_records.h"
#include "tests/forge/den_forge.h"

namespace moxary::security::room_forgeries {

using forge::DenAccount;
using forge::DenForge;
using AS = AdmissionStrength;

struct Forgery {
  std::string name;
  RoomAdmissionInput input;
  std::string want;                     // "ok" or the refusal's detail (its code when it has none)
  std::string code = "invalid_object";  // the export's code for a refusal
};

inline PolicyControls controls(AS identity, AS device = AS::InheritApprovedUser) {
  PolicyControls c;
  c.identity_admission = identity;
  c.identity_generation_change = AS::ModeratorApproval;
  c.room_identity_admission = AS::InheritDen;
  c.device_admission = device;
  return c;
}

// Owner (2 devices), alice, bob and carol (not a member) under `identity` admission.
inline DenForge small_den(AS identity = AS::Automatic, AS device = AS::InheritApprovedUser) {
  DenForge den;
  den.add_account("owner", 2);
  den.add_account("alice", 2);
  den.add_account("bob", 1);
  den.add_account("carol", 1);
  den.genesis(den.account("owner"));
  den.den_policy(den.account("owner"), controls(AS::Automatic, device));
  den.grant(den.account("owner").device(), den.account("alice"));
  den.grant(den.account("owner").device(), den.account("bob"));
  if (identity != AS::Automatic) den.den_policy(den.account("owner"), controls(identity, device));
  return den;
}

// Approves every current device of the members with a room approval by `approver`'s first device.
inline void approve_devices(DenForge& den, const std::string& approver) {
  for (const auto& [id, member] : den.members()) {
    for (const auto& device : den.account(id).devices) {
      if (device.current) den.room_approval(den.account(approver), "device", device.id);
    }
  }
}

inline RoomAdmissionInput sealed(DenForge& den, bool bind = true) {
  if (bind) den.bind_room(den.account("owner").device());
  return den.input();
}

// Each bypass below was admitted before the verifier judged credentials by log position, replayed
// the log by index and identified devices by (account, device id).
inline std::vector<Forgery> forgeries() {
  std::vector<Forgery> out;
  auto add = [&](std::string name, const std::function<RoomAdmissionInput()>& build, std::string want,
                 std::string code = "invalid_object") {
    out.push_back({std::move(name), build(), std::move(want), std::move(code)});
  };
  add("honest Den", [] {
    DenForge den = small_den();
    return sealed(den);
  }, "ok");

  // ---- a revoked device backdates what it signs ----
  add("governance event signed before its device was revoked", [] {
    DenForge den = small_den();
    auto& owner = den.account("owner");
    den.grant(owner.device(1), den.account("carol"));
    den.revoke_device(owner.device(0), owner, 1);
    return sealed(den);
  }, "ok");
  add("governance event by a revoked device, dated before its revocation", [] {
    DenForge den = small_den();
    auto& owner = den.account("owner");
    const std::string before = den.stamp();
    den.revoke_device(owner.device(0), owner, 1);
    den.tamper_next_event = [before](DenGovernanceEvent& e) { e.occurred_at = before; };
    den.grant(owner.device(1), den.account("carol"));
    return sealed(den);
  }, "active signer credential missing");
  add("room binding by a revoked device, dated before its revocation", [] {
    DenForge den = small_den();
    auto& owner = den.account("owner");
    const std::string before = den.stamp();
    den.revoke_device(owner.device(0), owner, 1);
    den.tamper_next_binding = [before](RoomSecurityBinding& b) { b.bound_at = before; };
    den.bind_room(owner.device(1));
    return sealed(den, false);
  }, "active signer credential missing");
  add("Den policy by a revoked device, activated before its revocation", [] {
    DenForge den = small_den();
    auto& owner = den.account("owner");
    const std::string before = den.stamp();
    den.revoke_device(owner.device(0), owner, 1);
    den.tamper_next_policy = [before](SecurityPolicyEnvelope& p) { p.activation_time = before; };
    den.den_policy(owner, controls(AS::Automatic), &owner.device(1));
    return sealed(den);
  }, "active signer credential missing");
  add("device approval by a revoked device, issued before its revocation", [] {
    DenForge den = small_den(AS::Automatic, AS::MemberApproval);
    den.bind_room(den.account("owner").device());
    auto& alice = den.account("alice");
    for (const char* device : {"owner-d1", "owner-d2", "alice-d1", "alice-d2"}) {
      den.room_approval(alice, "device", device);
    }
    // bob's approval: by alice's second device, revoked after the checkpoint it names but
    // before the approval was logged.
    const auto cp = den.approval_checkpoint();
    den.revoke_device(alice.device(0), alice, 1);
    auto payload = den.approval_payload(alice.device(1), alice, "device", "bob-d1", "device_admission", "den",
                                        den.den_id, den.active_policy_hash(), den.head_hash, cp);
    payload.issued_at = cp.timestamp;
    const std::string hash = den.log_approval(alice.device(1), payload);
    den.index_approval("device", "bob-d1", "device_admission", "approval:" + hash, hash);
    return den.input();
  }, "active signer credential missing");

  // ---- the verified log against a stale current state ----
  add("current state still lists a device whose revocation is logged", [] {
    DenForge den = small_den();
    auto& alice = den.account("alice");
    den.revoke_device(alice.device(1), alice, 0, /*stale_state=*/true);
    return sealed(den);
  }, "current device state contradicts a logged revocation");

  // ---- devices are (account, device id) ----
  add("two accounts' current devices share a device id", [] {
    DenForge den = small_den();
    den.add_device(den.account("bob"), std::string("alice-d2"));
    return sealed(den);
  }, "current device id shared by two accounts");
  auto reused_id = [](bool include_bobs_tablet) {
    DenForge den = small_den(AS::Automatic, AS::MemberApproval);
    den.add_device(den.account("alice"), std::string("tablet"));
    den.bind_room(den.account("owner").device());
    approve_devices(den, "owner");
    // alice's tablet is revoked (no governance event: the head and its approvals stand), and bob
    // registers a device under the same id.
    auto& alice = den.account("alice");
    den.revoke_device(alice.device(0), alice, 2);
    den.add_device(den.account("bob"), std::string("tablet"));
    RoomAdmissionInput in = den.input();
    if (!include_bobs_tablet) {
      std::erase_if(in.recipients, [](const AdmissionRecipient& r) { return r.device_id == "tablet"; });
    }
    return in;
  };
  add("another account's device under a device id approved before", [&] { return reused_id(true); },
      "room recipient is not currently admission-eligible");
  add("the same Den without that device", [&] { return reused_id(false); }, "ok");

  // ---- log order is the log's, not the input's ----
  add("entries listed in another order", [] {
    DenForge den = small_den();
    RoomAdmissionInput in = sealed(den);
    std::reverse(in.log_entries.begin(), in.log_entries.end());
    std::swap(in.log_entries[2], in.log_entries[7]);
    return in;
  }, "ok");
  add("one log index given to two entries", [] {
    DenForge den = small_den();
    RoomAdmissionInput in = sealed(den);
    in.log_entries[4].log_index = in.log_entries[3].log_index;
    return in;
  }, "invalid transparency entry bounds");

  // ---- a member whose identity was recovered ----
  // Alice recovers (the service retires her old devices) and enrols a device of generation 2;
  // `readmit` then runs with her and the Den (the Den asks moderators to approve generation
  // changes).
  auto recovered = [](const std::function<void(DenForge&, DenAccount&)>& readmit) {
    DenForge den = small_den();
    auto& alice = den.account("alice");
    den.recover_identity(alice);
    den.retire_old_devices(alice);
    den.add_device(alice);
    readmit(den, alice);
    return sealed(den);
  };
  add("a recovered member not granted again", [&] { return recovered([](DenForge&, DenAccount&) {}); },
      "room member identity generation requires governed re-admission");
  add("a recovered member granted again with a moderator's approval", [&] {
    return recovered([](DenForge& den, DenAccount& alice) {
      const auto approval = den.admission_approval(den.account("owner"), alice, "identity_generation_change");
      den.grant(den.account("owner").device(), alice, {"identity_generation_change", {approval}});
    });
  }, "ok");
  add("a recovered member granted again without the approval", [&] {
    return recovered([](DenForge& den, DenAccount& alice) {
      den.grant(den.account("owner").device(), alice, {"identity_generation_change", {}});
    });
  }, "required membership approval evidence missing");
  add("a recovered member granted again as a first admission", [&] {
    return recovered([](DenForge& den, DenAccount& alice) {
      const auto approval = den.admission_approval(den.account("owner"), alice);
      den.grant(den.account("owner").device(), alice, {"den_identity_admission", {approval}});
    });
  }, "membership admission action does not match identity generation history");
  // The recovering device holds only the new key; a recovery signed by any other key is
  // refused even where the Den grants the new identity again.
  auto recovery_signed_by = [](const char* key) {
    DenForge den = small_den();
    auto& alice = den.account("alice");
    const forge::SigningKey signer = std::string(key) == "previous" ? alice.identity_key : forge::SigningKey(key);
    den.recover_identity(alice, &signer);
    den.retire_old_devices(alice);
    den.add_device(alice);
    const auto approval = den.admission_approval(den.account("owner"), alice, "identity_generation_change");
    den.grant(den.account("owner").device(), alice, {"identity_generation_change", {approval}});
    return sealed(den);
  };
  add("a recovery signed by the previous generation's key", [&] { return recovery_signed_by("previous"); },
      "signature_verification_failed", "signature_verification_failed");
  add("a recovery signed by a key of neither generation", [&] { return recovery_signed_by("stranger"); },
      "signature_verification_failed", "signature_verification_failed");
  add("a recovered member removed from the Den", [&] {
    return recovered([](DenForge& den, DenAccount& alice) {
      den.govern(den.account("owner").device(), GovernanceAction::MembershipRevocation, alice, std::nullopt,
                 std::nullopt);
    });
  }, "ok");

  // ---- an account's grant to itself is never authority ----
  // Only members with a role that may grant sign grants. Nothing in the evidence proves which
  // Den policy was in force where a grant was logged (policies are not chained, and the service
  // chooses the entries), so a self-grant "under automatic admission" would rest on the
  // service's word; under automatic admission a member's client signs the grant instead.
  add("a self-grant under automatic admission", [] {
    DenForge den = small_den();
    den.grant(den.account("carol").device(), den.account("carol"));
    return sealed(den);
  }, "scoped governance signer role missing");
  add("the same Den with the grant signed by its owner", [] {
    DenForge den = small_den();
    den.grant(den.account("owner").device(), den.account("carol"));
    return sealed(den);
  }, "ok");
  // Automatic, then moderator approval, a self-grant, then automatic again.
  // Left out, the strict policy leaves the first one looking in force, and the service names
  // that one in carol's member state.
  auto strict_period = [](bool omit_strict_policy) {
    DenForge den = small_den();
    const std::string automatic = den.den_policy_hash;
    const auto strict = den.den_policy(den.account("owner"), controls(AS::ModeratorApproval));
    den.grant(den.account("carol").device(), den.account("carol"));
    den.den_policy(den.account("owner"), controls(AS::Automatic));
    if (omit_strict_policy) den.member("carol").admission_policy_hash = automatic;
    RoomAdmissionInput in = sealed(den);
    if (omit_strict_policy) {
      const std::string text = forge::record_text(strict);
      std::erase_if(in.log_entries, [&](const AdmissionLogEntry& e) { return e.canonical_entry == text; });
    }
    return in;
  };
  add("a self-grant made while moderator approval was in force", [&] { return strict_period(false); },
      "scoped governance signer role missing");
  add("the same with the stricter policy left out of the evidence", [&] { return strict_period(true); },
      "scoped governance signer role missing");
  add("a self-grant while the Den is automatic, the Den turned strict later", [] {
    DenForge den = small_den();
    den.grant(den.account("carol").device(), den.account("carol"));
    den.den_policy(den.account("owner"), controls(AS::MemberApproval));
    return sealed(den);
  }, "scoped governance signer role missing");
  add("a self-grant under member approval", [] {
    DenForge den = small_den(AS::MemberApproval);
    den.grant(den.account("carol").device(), den.account("carol"));
    return sealed(den);
  }, "scoped governance signer role missing");
  // Alice recovers while the Den lets generation changes through automatically; her
  // re-admission is signed by her own new device or by the owner.
  auto automatic_readmission = [](bool self_granted) {
    DenForge den = small_den();
    PolicyControls automatic = controls(AS::Automatic);
    automatic.identity_generation_change = AS::Automatic;
    den.den_policy(den.account("owner"), automatic);
    auto& alice = den.account("alice");
    den.recover_identity(alice);
    den.retire_old_devices(alice);
    den.add_device(alice);
    den.grant(self_granted ? alice.device(2) : den.account("owner").device(), alice, {"identity_generation_change", {}});
    return sealed(den);
  };
  add("a recovered member's self-grant while generation changes are automatic",
      [&] { return automatic_readmission(true); }, "scoped governance signer role missing");
  add("the same re-admission granted by the owner", [&] { return automatic_readmission(false); }, "ok");
  add("self-granted role", [] {
    DenForge den = small_den();
    den.govern(den.account("carol").device(), GovernanceAction::RoleGrant, den.account("carol"), "administrator",
               std::nullopt);
    return sealed(den);
  }, "scoped governance signer role missing");
  add("self-grant for another identity generation", [] {
    DenForge den = small_den();
    den.tamper_next_event = [](DenGovernanceEvent& e) { e.subject_identity_generation = 2; };
    den.grant(den.account("carol").device(), den.account("carol"));
    return sealed(den);
  }, "scoped governance signer role missing");
  add("non-member granting another account", [] {
    DenForge den = small_den();
    den.add_account("dave", 1);
    den.grant(den.account("carol").device(), den.account("dave"));
    return sealed(den);
  }, "scoped governance signer role missing");
  return out;
}

}  // namespace moxary::security::room_forgeries
