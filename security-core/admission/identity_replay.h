// The replay of account identities and device credentials from the logged entries of an
// admission input: identity generations (genesis and recovery), credentials with their
// authorizations, renewals and revocations. Every later check of a device's signature asks this
// state which credential was active when the device signed.
//
// Order of use: build_identity_state, attach_authorizations, validate_credentials; room
// admission then runs replay_credential_renewals, replay_device_revocations and
// verify_authorizer_activity (replay_account_history does all six). Direct admission stops after
// validate_credentials.
//
// The replays walk the entries in log order (ascending log index, log_order.h), whatever order
// the input lists them in: a genesis, recovery or revocation only means something in the order
// the log committed it.
//
// A credential ends twice over: at an instant (the times its signers wrote) and at a log
// position (the entry that recovered its identity, renewed it or revoked it). What a device or
// identity key signs counts only when it was active at the time the object claims and the
// object was logged before that position: times are the signer's own word, so a backdated
// object from a revoked device is still refused by where the log put it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "admission/admission_records.h"
#include "admission/entry_records.h"
#include "admission/signature_checks.h"
#include "objects/rfc3339.h"
#include "objects/security_error.h"
#include "objects/security_records.h"

namespace moxary::security {

struct IdentityRecord {
  std::string signing_public_key;
  Instant created_at;
  std::optional<Instant> superseded_at;  // set by the recovery that replaced this generation
  std::optional<std::uint64_t> superseded_log_index;  // that recovery's log index
};

struct PendingRecovery {
  std::string new_signing_public_key;
  Instant recovered_at;
};

struct CredentialRecord {
  SignedObject<DeviceCredential> credential;
  std::string credential_hash;  // object hash of the credential payload
  std::uint64_t log_index = 0;
  // The credential's own times, read once when the credential was replayed.
  Instant issued_at;
  Instant expires_at;
  std::optional<SignedObject<DeviceAuthorization>> authorization;
  std::uint64_t authorization_log_index = 0;
  // Earliest of: its identity generation's supersession, a newer credential of the same
  // device, its revocation; as an instant and as the log index of the entry that ended it
  // (nothing it signs may be logged at or after that index).
  std::optional<Instant> end;
  std::optional<std::uint64_t> end_log_index;
  // The log index of the first logged revocation of this credential, if any.
  std::optional<std::uint64_t> revocation_log_index;
};

// (accountId, generation)
using IdentityKey = std::pair<std::string, std::uint32_t>;

struct CredentialMap {
  std::unordered_map<std::string, CredentialRecord> by_hash;
  std::vector<std::string> log_order;  // hashes in the order their entries were replayed
  // Device id → hashes of its credentials in log order, of any account (a signer id names a
  // device, and two accounts may name devices alike).
  std::unordered_map<std::string, std::vector<std::string>> by_device;

  const CredentialRecord* find(std::string_view hash) const;
  CredentialRecord* find(std::string_view hash);
  // The credentials of a device id, in log order.
  std::vector<const CredentialRecord*> of_device(std::string_view device_id) const;
};

struct IdentityState {
  std::map<IdentityKey, IdentityRecord> identities;
  CredentialMap credentials;

  const IdentityRecord* identity(const std::string& account_id, std::uint32_t generation) const;
};

// Capability that lets a device authorize another device of its account.
inline constexpr std::string_view kDeviceOnboardingCapability = "device_onboarding";
// Times of logged records may lie at most this far after `now`.
inline constexpr std::int64_t kMaxFutureSkewSeconds = 300;

// Identity geneses, recoveries and credentials, each verified under the key that must have
// signed it (a recovery: the new identity key it names, which the new genesis must carry).
// Fails on the first entry that breaks a rule; other entry types are skipped.
// The replays verify through `checks` when given one (room admission shares its call's), and
// take each entry's record from `records` when it holds one (entry_records.h).
Result<IdentityState> build_identity_state(std::span<const AdmissionLogEntry> entries,
                                           const Instant& now, SignatureChecks* checks = nullptr,
                                           EntryRecords* records = nullptr);

// Attaches each logged DeviceAuthorization to the credential it names (at most one each).
Result<void> attach_authorizations(std::span<const AdmissionLogEntry> entries,
                                   CredentialMap& credentials, EntryRecords* records = nullptr);

// Every credential lies inside its identity generation and carries an authorization signed by
// its identity key or by an onboarding device of the same account and generation that was
// active when it was issued. Every credential's authorizations must lead back to its identity
// key: a credential that vouches for itself, or two that vouch for each other, are refused.
Result<void> validate_credentials(const IdentityState& state, SignatureChecks* checks = nullptr);

// Ends every credential but the newest of its device at the next one's issue.
Result<void> replay_credential_renewals(CredentialMap& credentials);

// Ends each revoked credential at its revocation time, checking the revoker's own credential
// over the ends set so far.
Result<void> replay_device_revocations(std::span<const AdmissionLogEntry> entries,
                                       CredentialMap& credentials, const Instant& now,
                                       SignatureChecks* checks = nullptr, EntryRecords* records = nullptr);

// After renewals and revocations have set every end: each existing-device authorization was
// made while its authorizer's credential was still active and logged before the entry that
// ended it, so a device renewed away or revoked cannot have onboarded another device after.
Result<void> verify_authorizer_activity(const CredentialMap& credentials);

// The whole replay, for callers that act on renewals and revocations (room admission).
Result<IdentityState> replay_account_history(std::span<const AdmissionLogEntry> entries,
                                             const Instant& now, SignatureChecks* checks = nullptr,
                                             EntryRecords* records = nullptr);

}  // namespace moxary::security
