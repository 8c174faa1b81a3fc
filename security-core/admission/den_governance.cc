/*
 * Rebuilds who belongs to a Den, and in which role, by replaying its governance events in log
 * order, then holds the result against the verified state map. Each event passes chain, field,
 * signature and authority checks before it changes the shared MemberMap, so every signer is judged
 * by the seats that earlier events left behind. Full verification replays account history first,
 * because the signer credentials come from there. Lookups of a member's state at an earlier log
 * index reuse only the step that applies events, without the checks before it.
 */
#include "admission/den_governance.h"

#include <utility>

#include "admission/den_membership.h"
#include "admission/device_credentials.h"

namespace moxary::security {
namespace {

SecurityError invalid(std::string_view detail) {
  return SecurityError::invalid_object(std::string(detail));
}

// An absent role equals no name, so an event without a role fails every rule that asks for one.
bool role_is(const std::optional<std::string>& role, std::string_view want) {
  return role && *role == want;
}

// Field rules by action; none of them is about the signer.
Result<void> check_event_fields(const DenGovernanceEvent& event) {
  const bool has_role = event.role.has_value();
  const bool has_name = event.display_name.has_value();
  switch (event.action) {
    case GovernanceAction::DenGenesis:
      // Ties the genesis action to sequence 1; check_authority holds the other direction, that
      // sequence 1 must be a genesis. Together they allow one genesis per chain, at its start.
      if (event.sequence != 1 || !role_is(event.role, kRoleOwner) || !has_name) {
        return invalid("invalid Den genesis fields");
      }
      return {};
    case GovernanceAction::MembershipGrant:
      if (!role_is(event.role, kRoleMember) || !has_name) return invalid("invalid membership grant fields");
      return {};
    case GovernanceAction::MembershipRevocation:
      // A revocation removes the whole seat, so a role or name on it would claim something that
      // apply_governance never reads.
      if (has_role || has_name) return invalid("invalid membership revocation fields");
      return {};
    case GovernanceAction::RoleGrant:
    case GovernanceAction::RoleRevocation:
      // The plain member role is refused here: it comes from a membership grant, or is what
      // remains after a role revocation, and is never granted or revoked by itself.
      if (!(role_is(event.role, kRoleOwner) || role_is(event.role, kRoleAdministrator) ||
            role_is(event.role, kRoleModerator)) ||
          has_name) {
        return invalid("invalid role event fields");
      }
      return {};
  }
  // Reached only when the action holds a value outside the enumerators above.
  return invalid("invalid role event fields");
}

// Authority is the signer's role in the chain so far; a signer who is not a member (of its
// credential's identity generation) has none, whatever it signs, its own admission included:
// nothing in the evidence proves which Den policy was in force where a grant was logged, so a
// grant "under automatic admission" is signed by a member's client, never by the joiner.
Result<void> check_authority(const DenGovernanceEvent& event, const CredentialRecord& signer,
                             const MemberMap& members) {
  const DeviceCredential& credential = signer.credential.payload;
  // At sequence 1 the map is still empty, so no role can vouch for the signer. The founder must
  // instead name its own account and identity generation as the subject.
  if (event.sequence == 1) {
    if (event.action != GovernanceAction::DenGenesis ||
        event.subject_account_id != credential.account_id ||
        event.subject_identity_generation != credential.identity_generation ||
        !role_is(event.role, kRoleOwner)) {
      return invalid("invalid scoped Den genesis authority");
    }
    return {};
  }
  // The seat must match the credential's generation as well as its account. If an account sits at
  // generation 1 and signs with a generation 2 credential, it is refused until a grant for
  // generation 2 has been applied.
  auto it = members.find(credential.account_id);
  if (it == members.end() || it->second.identity_generation != credential.identity_generation) {
    return invalid("scoped governance signer role missing");
  }
  if (!governance_role_may_sign(it->second.role, event.action, event.role)) {
    return invalid("scoped governance signer role denied");
  }
  return {};
}

}  // namespace

bool is_member_role(std::string_view role) {
  return role == kRoleOwner || role == kRoleAdministrator || role == kRoleModerator ||
         role == kRoleMember;
}

bool governance_role_may_sign(std::string_view signer_role, GovernanceAction action,
                              const std::optional<std::string>& event_role) {
  // Must come before the owner test, which would otherwise let an owner sign a second genesis.
  if (action == GovernanceAction::DenGenesis) return false;
  const bool membership = action == GovernanceAction::MembershipGrant ||
                          action == GovernanceAction::MembershipRevocation;
  if (signer_role == kRoleOwner) return true;
  // Beyond membership events, an administrator may grant or revoke the moderator role only; events
  // about the owner or administrator role need an owner.
  if (signer_role == kRoleAdministrator) return membership || role_is(event_role, kRoleModerator);
  if (signer_role == kRoleModerator) return membership;
  return false;
}

// Changes the map by one event and checks only that the event fits the current seats. Signature,
// sequence and authority are the caller's concern. On an error that this function returns, the map
// is left as it was.
Result<void> apply_governance(MemberMap& members, const DenGovernanceEvent& event,
                              std::string_view event_hash) {
  const std::string& subject = event.subject_account_id;
  auto it = members.find(subject);
  const bool same_generation =
      it != members.end() && it->second.identity_generation == event.subject_identity_generation;
  switch (event.action) {
    case GovernanceAction::DenGenesis:
    case GovernanceAction::MembershipGrant:
      // A grant to a member of another identity generation replaces it (re-admission after
      // recovery); the genesis only ever finds an empty seat.
      if (event.action == GovernanceAction::DenGenesis ? it != members.end() : same_generation) {
        return invalid("duplicate active membership grant");
      }
      // The whole seat is overwritten, so an earlier role does not survive re-admission: a
      // moderator at generation 1 who is granted membership at generation 2 is a plain member
      // again.
      members.insert_or_assign(subject, MemberState{event.role.value_or(std::string()),
                                                    std::string(event_hash),
                                                    event.subject_identity_generation});
      return {};
    case GovernanceAction::MembershipRevocation:
      if (it == members.end()) return invalid("membership revocation target missing");
      members.erase(it);
      return {};
    case GovernanceAction::RoleGrant:
      if (!same_generation) return invalid("role grant target missing");
      // Roles do not stack or change directly. Turning a moderator into an administrator takes two
      // events, a revocation of moderator and then a grant of administrator.
      if (it->second.role != kRoleMember) return invalid("role grant state mismatch");
      it->second.role = event.role.value_or(std::string());
      it->second.governance_event_hash = std::string(event_hash);
      return {};
    case GovernanceAction::RoleRevocation:
      if (!same_generation) return invalid("role revocation target missing");
      // The event must name the role actually held, so revoking administrator from a moderator is
      // refused instead of silently demoting it.
      if (!event.role || it->second.role != *event.role) {
        return invalid("role revocation state mismatch");
      }
      it->second.role = std::string(kRoleMember);
      // The seat keeps the hash of the last event that changed it, here the revocation and not the
      // original grant; the state map entry is later compared with this value.
      it->second.governance_event_hash = std::string(event_hash);
      return {};
  }
  return invalid("governance chain binding is invalid");
}

Result<MemberMap> replay_den_governance(const LoggedEvidence& evidence, std::string_view den_id,
                                        std::string_view head_hash,
                                        const CredentialMap& credentials) {
  MemberMap members;
  std::uint64_t expected_sequence = 1;
  std::string_view previous_hash = kDenGovernanceGenesisLabel;
  for (const auto& entry : evidence.governance_log()) {
    // An unreadable entry does not show which Den it belongs to, so it refuses the replay instead
    // of being passed over as another Den's.
    if (!entry.event) return invalid(kMalformedTypedEntry);
    const DenGovernanceEvent& event = entry.event->object.payload;
    // Skipped events advance neither the sequence nor the previous hash, so chains of several Dens
    // may interleave in one log.
    if (event.den_id != den_id) continue;
    if (event.version != kRecordVersion || event.protocol_epoch != kProtocolEpoch ||
        event.sequence != expected_sequence || event.subject_identity_generation < 1 ||
        event.nonce.empty() || event.prior_state_hash != previous_hash) {
      return invalid("governance chain binding is invalid");
    }
    if (auto ok = check_event_fields(event); !ok) return std::move(ok).error();
    auto occurred_at = parse_rfc3339(event.occurred_at);
    if (!occurred_at) return invalid("invalid security timestamp");
    auto signer = credential_for_signature(credentials, entry.event->object.signer_id, *occurred_at,
                                           entry.log_index);
    if (!signer) return std::move(signer).error();
    if (auto ok = evidence.verify_logged_signature(*entry.event,
                                                   (*signer)->credential.payload.signing_public_key);
        !ok) {
      return std::move(ok).error();
    }
    // Runs before the event is applied: a member who revokes its own membership still has its seat
    // when its authority is looked up.
    if (auto ok = check_authority(event, **signer, members); !ok) {
      return std::move(ok).error();
    }
    if (auto ok = apply_governance(members, event, entry.event->payload_hash); !ok) {
      return std::move(ok).error();
    }
    // The next event of this Den must carry this hash as its prior state. After events 1, 2 and 3,
    // expected_sequence is 4 and this is the hash of event 3, which must equal the head.
    previous_hash = entry.event->payload_hash;
    ++expected_sequence;
  }
  // With no event of this Den, previous_hash is still the genesis label, never a payload hash.
  if (expected_sequence == 1 || previous_hash != head_hash) {
    return invalid("scoped governance chain does not reach current head");
  }
  return members;
}

Result<GovernanceReplay> verify_scoped_governance_history(std::span<const AdmissionLogEntry> entries,
                                                          const LoggedEvidence& evidence,
                                                          std::string_view den_id,
                                                          std::string_view head_hash,
                                                          const VerifiedStateMap& state,
                                                          const Instant& now,
                                                          EntryRecords* records) {
  auto accounts = replay_account_history(entries, now, &evidence.signatures(), records);
  if (!accounts) return std::move(accounts).error();
  auto members = replay_den_governance(evidence, den_id, head_hash, accounts->credentials);
  if (!members) return std::move(members).error();

  auto index = current_member_index(state, den_id);
  if (!index) return std::move(index).error();
  // Equal sizes, plus the lookup of each indexed account below, make both sets the same when the
  // index repeats no account. The lookup alone would not notice a replayed member that the index
  // leaves out.
  if (index->accounts.size() != members->size()) return invalid("scoped governance member omission");
  for (const auto& account : index->accounts) {
    auto replayed = members->find(account);
    if (replayed == members->end()) return invalid("scoped current member missing from governance chain");
    auto current = current_member(state, den_id, account);
    if (!current) return std::move(current).error();
    // Comparing the event hash too catches a state entry whose role matches but which rests on a
    // different event, such as an earlier grant of the same role.
    if (current->identity_generation != replayed->second.identity_generation ||
        current->role != replayed->second.role ||
        current->governance_event_hash != replayed->second.governance_event_hash) {
      return invalid("scoped governance/current-state mismatch");
    }
  }
  return GovernanceReplay{std::move(*members), std::move(accounts->credentials),
                          std::string(head_hash)};
}

// Tells whether this Den seated the account under any other identity generation before log_index.
// With grants for generation 1 at index 5 and generation 2 at index 9, asking for generation 2
// before 9 gives true, and for generation 1 before 9 gives false.
bool identity_changed_before(const LoggedEvidence& evidence, std::string_view den_id,
                             std::string_view account_id, std::uint32_t identity_generation,
                             std::uint64_t log_index) {
  for (const auto& entry : evidence.governance_log()) {
    if (entry.log_index >= log_index) break;
    if (!entry.event) continue;
    const DenGovernanceEvent& e = entry.event->object.payload;
    if (e.den_id == den_id && e.subject_account_id == account_id &&
        (e.action == GovernanceAction::DenGenesis || e.action == GovernanceAction::MembershipGrant) &&
        e.subject_identity_generation != identity_generation) {
      return true;
    }
  }
  return false;
}

// Replays the Den's events strictly before log_index and answers the seat as it stood then. It
// repeats no signature, sequence or authority check, so its answer is only as sound as a log that
// replay_den_governance has accepted. If an administrator role is revoked at index 8, asking with
// 8 still gives administrator, and asking with 9 gives member.
Result<MemberState> derived_member_before(const LoggedEvidence& evidence, std::string_view den_id,
                                          std::string_view account_id,
                                          std::uint32_t identity_generation,
                                          std::uint64_t log_index) {
  MemberMap members;
  for (const auto& entry : evidence.governance_log()) {
    if (entry.log_index >= log_index) break;  // the log is in log order
    if (!entry.event) return invalid(kMalformedTypedEntry);
    const DenGovernanceEvent& event = entry.event->object.payload;
    if (event.den_id != den_id) continue;
    if (auto ok = apply_governance(members, event, entry.event->payload_hash); !ok) {
      return std::move(ok).error();
    }
  }
  auto it = members.find(account_id);
  // A seat held under another identity generation counts as no evidence, the same as no seat at
  // all.
  if (it == members.end() || it->second.identity_generation != identity_generation) {
    return invalid("historical governance role evidence missing");
  }
  return it->second;
}

}  // namespace moxary::security
