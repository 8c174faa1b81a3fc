// The logged objects that Den governance, approvals, policies and room bindings are looked up
// by, read once per admission call. Every later check asks this index instead of walking and
// re-reading the entries: a call may look an object up hundreds of times (one approval per
// device), and each walk would parse and hash every entry again.
//
// The lookups keep the meaning of a walk over the entries in log order (ascending log index,
// whatever the input's order): by payload hash, the
// first entry of the type whose payload hashes to it wins, and entries that do not read as
// their type are passed over. The index assumes the entries passed the scoped-entry checks of
// the evidence bundle (each `objectHash` is the hash of its `canonicalEntry`), so a text is
// logged exactly when it equals some entry's `canonicalEntry`. Room admission asks with the
// entry type, as the evidence bundle's own lookup does: an object logged under another type is
// one the replays never saw.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "admission/admission_records.h"
#include "admission/entry_records.h"
#include "admission/signature_checks.h"
#include "objects/security_error.h"
#include "objects/security_records.h"
#include "objects/sha256.h"

namespace moxary::security {

inline constexpr std::string_view kGovernanceEntryType = "den_governance_event";
inline constexpr std::string_view kPolicyEntryType = "security_policy_version";
inline constexpr std::string_view kApprovalEntryType = "security_approval";
inline constexpr std::string_view kBindingEntryType = "room_security_binding";

inline constexpr std::string_view kNotLogged = "current state object lacks append-log inclusion";
inline constexpr std::string_view kReferenceNotLogged =
    "referenced current-state evidence is not logged";
inline constexpr std::string_view kMalformedTypedEntry = "malformed typed transparency entry";

template <class T>
struct LoggedObject {
  std::uint64_t log_index = 0;
  SignedObject<T> object;
  std::string payload_hash;  // object hash of the payload
  Sha256Digest payload_digest{};  // the same hash as bytes: what the signature is checked against
};

// One "den_governance_event" entry, of any Den. `event` is empty when the entry does not read
// as a signed DenGovernanceEvent: the governance replay refuses it where it meets it.
struct GovernanceLogEntry {
  std::uint64_t log_index = 0;
  std::optional<LoggedObject<DenGovernanceEvent>> event;
};

class LoggedEvidence {
 public:
  // The lookups point into the index's own lists: it moves, never copies.
  LoggedEvidence() = default;
  LoggedEvidence(LoggedEvidence&&) = default;
  LoggedEvidence& operator=(LoggedEvidence&&) = default;
  LoggedEvidence(const LoggedEvidence&) = delete;
  LoggedEvidence& operator=(const LoggedEvidence&) = delete;

  // Reads the four typed entry kinds once (taking the records the scoped-entry checks read from
  // `records`, when given). Never fails: what does not read is remembered as such (governance)
  // or passed over (the others), as the walks it replaces would do.
  static LoggedEvidence index(std::span<const AdmissionLogEntry> entries, EntryRecords* records = nullptr);

  // Every governance entry in log order, the unreadable ones included.
  const std::vector<GovernanceLogEntry>& governance_log() const { return governance_; }

  // The first logged object of the type whose payload hash is `payload_hash`, or
  // "referenced current-state evidence is not logged".
  Result<const LoggedObject<DenGovernanceEvent>*> governance_event(std::string_view payload_hash) const;
  Result<const LoggedObject<SecurityPolicyEnvelope>*> policy(std::string_view payload_hash) const;
  Result<const LoggedObject<ApprovalStatement>*> approval(std::string_view payload_hash) const;
  Result<const LoggedObject<RoomSecurityBinding>*> binding(std::string_view payload_hash) const;

  // Succeeds when `text` is the canonical text of some entry of `entry_type`, else "current
  // state object lacks append-log inclusion".
  Result<void> require_logged(std::string_view text, std::string_view entry_type) const;
  // The same under any entry type.
  Result<void> require_logged(std::string_view text) const;

  // Verifies a logged object's signature under `public_key`, once per call: a Den policy that
  // admitted a hundred members is checked once, not a hundred times. Only successes are
  // remembered; a failure ends the admission anyway.
  template <class T>
  Result<void> verify_logged_signature(const LoggedObject<T>& logged,
                                       std::string_view public_key) const {
    auto key = std::make_pair(static_cast<const void*>(&logged), std::string(public_key));
    if (verified_.contains(key)) return {};
    if (auto ok = signatures_.verify_hashed(logged.object, public_key, logged.payload_digest); !ok) {
      return ok;
    }
    verified_.insert(std::move(key));
    return {};
  }

  // The call's signature checks, shared with the replays and the current-state checks so that
  // an object reached by several roads is verified once.
  SignatureChecks& signatures() const { return signatures_; }

  // The current identities the call's current-state checks read (current_state.cc), by state
  // map and account: every device of an account asks for the account's identity, which is
  // read, verified and found logged once. Only identities that passed are kept.
  using CurrentIdentities =
      std::map<std::pair<const void*, std::string>, SignedObject<AccountIdentityGenesis>>;
  CurrentIdentities& current_identities() const { return current_identities_; }

 private:
  template <class T>
  using ByHash = std::unordered_map<std::string_view, const LoggedObject<T>*>;

  std::vector<GovernanceLogEntry> governance_;
  std::vector<LoggedObject<SecurityPolicyEnvelope>> policies_;
  std::vector<LoggedObject<ApprovalStatement>> approvals_;
  std::vector<LoggedObject<RoomSecurityBinding>> bindings_;
  ByHash<DenGovernanceEvent> governance_by_hash_;
  ByHash<SecurityPolicyEnvelope> policies_by_hash_;
  ByHash<ApprovalStatement> approvals_by_hash_;
  ByHash<RoomSecurityBinding> bindings_by_hash_;
  // Views into the caller's entries, which outlive the index.
  std::unordered_multimap<std::string_view, std::string_view> canonical_texts_;  // text → type
  mutable std::set<std::pair<const void*, std::string>> verified_;
  mutable SignatureChecks signatures_;
  mutable CurrentIdentities current_identities_;
};

}  // namespace moxary::security
