// Den governance: the replay of a Den's hash-chained governance events into its members and
// roles, the rule of who may sign what, and the membership as it stood before a log position
// (used to judge the signers of policies, room bindings and approvals when they signed).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "admission/admission_records.h"
#include "admission/identity_replay.h"
#include "admission/logged_evidence.h"
#include "admission/verified_state_map.h"
#include "objects/rfc3339.h"
#include "objects/security_error.h"
#include "objects/security_records.h"

namespace moxary::security {

inline constexpr std::string_view kRoleOwner = "owner";
inline constexpr std::string_view kRoleAdministrator = "administrator";
inline constexpr std::string_view kRoleModerator = "moderator";
inline constexpr std::string_view kRoleMember = "member";

bool is_member_role(std::string_view role);

struct MemberState {
  std::string role;
  std::string governance_event_hash;  // payload hash of the event that last set this state
  std::uint32_t identity_generation = 0;
  friend bool operator==(const MemberState&, const MemberState&) = default;
};

// accountId → state, ordered so a replay's result never depends on hashing.
using MemberMap = std::map<std::string, MemberState, std::less<>>;

struct GovernanceReplay {
  MemberMap members;
  CredentialMap credentials;  // every end set: renewals and revocations replayed
  std::string head_hash;
};

// Whether a member holding `signer_role` may sign an event of `action` granting or revoking
// `event_role` (the genesis is never signed under a role: it founds the Den).
bool governance_role_may_sign(std::string_view signer_role, GovernanceAction action,
                              const std::optional<std::string>& event_role);

// The effect of one event on the member map; `event_hash` is the object hash of its payload.
// The map is left unchanged when the event does not apply.
Result<void> apply_governance(MemberMap& members, const DenGovernanceEvent& event,
                              std::string_view event_hash);

// The chain of `den_id` from the governance log, against credentials whose ends are all set:
// chain binding, field rules, signatures by the credential active when each event occurred, the
// signer's authority at that point, and the chain's end at `head_hash`. Every governance entry
// must read, whatever its Den. Answers the member map. Authority is the role table's alone: an
// account that is not a member signs nothing, not even its own admission.
Result<MemberMap> replay_den_governance(const LoggedEvidence& evidence, std::string_view den_id,
                                        std::string_view head_hash,
                                        const CredentialMap& credentials);

// The whole check: the account and credential replay, the Den's chain, then the member index
// and every indexed member state must agree with the replay. The replay takes the entries'
// records from `records` when given.
Result<GovernanceReplay> verify_scoped_governance_history(std::span<const AdmissionLogEntry> entries,
                                                          const LoggedEvidence& evidence,
                                                          std::string_view den_id,
                                                          std::string_view head_hash,
                                                          const VerifiedStateMap& state,
                                                          const Instant& now,
                                                          EntryRecords* records = nullptr);

// Whether `account_id` was admitted to the Den under another identity generation than
// `identity_generation` by a genesis or grant logged below `log_index` (so its admission now is
// an identity generation change). Unreadable entries are passed over.
bool identity_changed_before(const LoggedEvidence& evidence, std::string_view den_id,
                             std::string_view account_id, std::uint32_t identity_generation,
                             std::uint64_t log_index);

// The account's state from this Den's events logged below `log_index`. Signatures, sequence
// and authority are not checked again: callers run after the full replay. The account must be
// a member of `identity_generation` then, else "historical governance role evidence missing".
Result<MemberState> derived_member_before(const LoggedEvidence& evidence, std::string_view den_id,
                                          std::string_view account_id,
                                          std::uint32_t identity_generation,
                                          std::uint64_t log_index);

}  // namespace moxary::security
