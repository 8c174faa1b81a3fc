// Room admission: before a room key is encrypted to a set of devices, prove from logged,
// signed evidence that the set is exactly the devices admitted to the room now — the devices
// of the Den's current, lawfully admitted members, with logged and authorized current
// credentials, whose identity and device admissions meet the room's active policy — and answer
// them with the keys to use, in the caller's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "admission/admission_records.h"
#include "admission/identity_replay.h"
#include "admission/logged_evidence.h"
#include "admission/verified_state_map.h"
#include "objects/security_error.h"

namespace moxary::security {

// The checks run in a fixed order and the first failure ends the call: input bounds and the
// freshness window; the evidence bundle; the governance head; the Den's governance history;
// the room binding; the active policy's scope, state, claim and history (and, for a room
// policy, its Den parent); the approval checkpoints; every member and device; the recipients.
Result<RoomAdmissionDecision> verify_room_admission(const RoomAdmissionInput& input);

// What one call did, for tests and the benchmark: every signature the call checks is verified
// once, however many checks reach it.
struct RoomAdmissionStats {
  std::size_t signature_verifications = 0;  // P-256 verifications actually run
  std::size_t batched_inversions = 0;  // inversions of s values, each for a run of signatures
};

// The same call, reporting into `stats` (whatever the answer).
Result<RoomAdmissionDecision> verify_room_admission(const RoomAdmissionInput& input,
                                                    RoomAdmissionStats& stats);

// The room's current security binding: for this Den, room and key version, logged, made after
// the governance state it names and no earlier than the Den's latest membership revocation,
// and signed by a device of an owner or administrator as of the binding's log position.
Result<void> verify_room_binding(const VerifiedStateMap& state, const LoggedEvidence& evidence,
                                 const CredentialMap& credentials, std::string_view den_id,
                                 std::string_view room_id, std::uint32_t expected_key_version);

}  // namespace moxary::security
