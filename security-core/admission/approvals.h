// Approvals and admission policy: that a current member was admitted lawfully under a logged
// Den policy with the approvals it required, that the room-level approvals the active policy
// requires exist, that every approval is bound to a checkpoint the client verified itself and
// that already held the approval's authority evidence, and that a policy was logged exactly as
// presented and signed by an owner of the Den at its activation.
//
// Member-level approvals are strict: any defect of a listed approval refuses the admission.
// Room-level approvals are lenient about statements that do not apply (they are skipped), but
// a listed key without proof, a malformed or unlogged statement, a broken signature or
// causality, or one approver twice refuses it.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "admission/admission_records.h"
#include "admission/identity_replay.h"
#include "admission/logged_evidence.h"
#include "admission/state_records.h"
#include "admission/verified_state_map.h"
#include "objects/rfc3339.h"
#include "objects/security_error.h"
#include "objects/security_records.h"

namespace moxary::security {

// An approval may name at most this many approvals (member state) or approval keys (index).
inline constexpr std::size_t kMaxApprovals = 16;

// The historical checkpoints the client verified itself, by checkpoint hash.
using ApprovalCheckpoints = std::map<std::string, VerifiedApprovalCheckpoint, std::less<>>;

// Whether approvals are needed at all: only under member or moderator approval.
bool strength_requires_approval(AdmissionStrength strength);

// What the room-level check reads besides the subject.
struct ApprovalContext {
  const VerifiedStateMap& state;
  const LoggedEvidence& evidence;
  std::string_view den_id;
  std::string_view scope_kind;  // the active policy's scope
  std::string_view scope_id;
  std::string_view policy_hash;  // the active policy's
  std::string_view governance_head_hash;
  const ApprovalCheckpoints& checkpoints;
  const CredentialMap& credentials;
  const Instant& now;
};

// The member's current governance event and, unless it is the Den's founder, the logged
// membership grant with the Den policy and approvals it was admitted under.
Result<void> verify_member_governance_and_admission(const LoggedEvidence& evidence,
                                                    std::string_view den_id,
                                                    const CurrentMemberState& member,
                                                    const ApprovalCheckpoints& checkpoints,
                                                    const CredentialMap& credentials);

// True when the strength needs no approval or at least one applicable, valid approval of the
// subject is indexed under the active policy's scope; false when none is (an index proven
// absent included). A device is (account, device id): for subject kind "device",
// `device_account_id` names the account, and an approval counts only if, where it was logged,
// the device id named a logged credential of that account and of no other.
Result<bool> current_approval_is_satisfied(const ApprovalContext& context,
                                           std::string_view subject_kind,
                                           std::string_view subject_id, std::string_view action,
                                           AdmissionStrength strength,
                                           std::string_view device_account_id = {});

// The log indexes an approval's authority rests on.
struct ApprovalEvidenceIndexes {
  std::uint64_t policy = 0;
  std::uint64_t governance_event = 0;
  std::uint64_t signer_credential = 0;
  std::uint64_t signer_authorization = 0;
};

// The approval's checkpoint is one the client verified, its tree already held every piece of
// authority evidence, it was published before the approval was logged, and it is not dated
// after the approval's issue.
Result<void> require_approval_checkpoint_causality(const ApprovalCheckpoints& checkpoints,
                                                   const ApprovalStatement& approval,
                                                   std::uint64_t approval_log_index,
                                                   const ApprovalEvidenceIndexes& evidence);

// The policy's logged copy is byte for byte the given one, and its signer's account was an
// owner of the Den just before it was logged. Answers the policy's log index.
Result<std::uint64_t> verify_policy_from_scoped_history(
    const SignedObject<SecurityPolicyEnvelope>& policy, const LoggedEvidence& evidence,
    const CredentialMap& credentials, std::string_view den_id);

}  // namespace moxary::security
