// The current identity of an account, the current credential of a device with its
// authorization chain, and an account's device index, as the verified state map reports them
// at the current checkpoint. These checks stand on the state proofs and the log alone (not on
// the replay): every signed object they accept must also be logged under its own entry type.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "admission/admission_records.h"
#include "admission/identity_replay.h"
#include "admission/logged_evidence.h"
#include "admission/state_records.h"
#include "admission/verified_state_map.h"
#include "objects/rfc3339.h"
#include "objects/security_error.h"
#include "objects/security_records.h"

namespace moxary::security {

inline constexpr std::size_t kMaxAuthorizationChainLinks = 8;
inline constexpr std::size_t kMaxIndexedDevices = 4096;

// What the checks below ask of the log (defined with them).
class CurrentStateLog;

// "identity:" accountId: the signed genesis of the account's current generation.
Result<SignedObject<AccountIdentityGenesis>> current_identity(const VerifiedStateMap& state,
                                                              const std::vector<AdmissionLogEntry>& entries,
                                                              std::string_view account_id);
// The same against an admission call's index of its verified entries, sharing the call's
// signature checks: an identity asked for by every device of its account is verified once.
Result<SignedObject<AccountIdentityGenesis>> current_identity(const VerifiedStateMap& state,
                                                              const LoggedEvidence& evidence,
                                                              std::string_view account_id);
Result<SignedObject<AccountIdentityGenesis>> current_identity(const VerifiedStateMap& state,
                                                              const CurrentStateLog& log,
                                                              std::string_view account_id);

// "device:" accountId ":" deviceId: a credential that is unrevoked, of the current identity
// generation, active at `now`, logged with its authorization, and authorized through a chain
// that leads back to the current identity key.
Result<CurrentDeviceState> current_device(const VerifiedStateMap& state,
                                          const std::vector<AdmissionLogEntry>& entries,
                                          std::string_view account_id, std::string_view device_id,
                                          const Instant& now);
Result<CurrentDeviceState> current_device(const VerifiedStateMap& state, const LoggedEvidence& evidence,
                                          std::string_view account_id, std::string_view device_id,
                                          const Instant& now);
Result<CurrentDeviceState> current_device(const VerifiedStateMap& state, const CurrentStateLog& log,
                                          std::string_view account_id, std::string_view device_id,
                                          const Instant& now);

// At most 8 links; link 1 authorized by the identity key, each later link by the device of the
// link before it, the device itself by the last link's device (or the identity key when there
// are no links). Every authorizer was active when it authorized.
Result<void> verify_device_authorization_chain(const CurrentDeviceState& device,
                                               const AccountIdentityGenesis& identity,
                                               const std::vector<AdmissionLogEntry>& entries);
Result<void> verify_device_authorization_chain(const CurrentDeviceState& device,
                                               const AccountIdentityGenesis& identity,
                                               const CurrentStateLog& log);

// The canonical bytes of a signed credential or authorization (canonical_json of its written
// form), built around `payload`, the canonical bytes of its payload, without writing the payload
// again.
Result<std::string> signed_canonical_json(const SignedObject<DeviceCredential>& object, std::string_view payload);
Result<std::string> signed_canonical_json(const SignedObject<DeviceAuthorization>& object,
                                          std::string_view payload);

// "device-index:" accountId: at most 4,096 devices, strictly ascending by device id bytes.
Result<CurrentDeviceIndex> current_device_index(const VerifiedStateMap& state, std::string_view account_id);

// A device is (account, device id). The current devices an admission reads must not share a
// device id between accounts, or an approval, a recipient or a signature naming the id could
// mean either: "current device id shared by two accounts".
class CurrentDeviceOwners {
 public:
  Result<void> claim(std::string_view account_id, std::string_view device_id);

 private:
  std::map<std::string, std::string, std::less<>> owner_;  // device id → account
};

// The state map may lag the log, but a current device whose credential the verified log has
// revoked is not current: the replayed end wins over a stale state entry, and the evidence does
// not hang together ("current device state contradicts a logged revocation").
Result<void> require_not_revoked_in_log(const CredentialMap& credentials, const CurrentDeviceState& device);

}  // namespace moxary::security
