/*
 * Rebuilds account identities and device credentials from the logged entries of one call, and
 * refuses the whole history at the first rule an entry breaks. A first pass over the ordered
 * entries fills the identity and credential maps, and the later passes work on those same records
 * in place: authorizations are attached, then checked, then each credential's end is pulled
 * earlier by renewals and revocations. The order matters because each pass relies on what the one
 * before it set: checking needs authorizations in place, and judging a revoker needs the renewal
 * ends. The last pass repeats the authorizer test, since ends set after the first test can change
 * its answer.
 */
#include "admission/identity_replay.h"

#include <algorithm>
#include <set>

#include "admission/device_credentials.h"
#include "admission/log_order.h"
#include "admission/signature_checks.h"
#include "objects/base64url.h"
#include "objects/json_reader.h"
#include "objects/sha256.h"

namespace moxary::security {
namespace {

SecurityError invalid(const char* detail) { return SecurityError::invalid_object(detail); }

constexpr const char* kMalformedEntry = "malformed typed transparency entry";
constexpr const char* kInvalidTimestamp = "invalid security timestamp";
constexpr const char* kAuthorizationInvalid = "existing-device authorization is invalid";

template <class T>
Result<SignedObject<T>> parse_entry(const AdmissionLogEntry& entry, EntryRecords* records) {
  // A kept record is moved out of `records` by this read, so a second read of the same entry would
  // parse its text again. Within one replay each entry type is read by a single pass, so a kept
  // record is used where it is first needed.
  auto read = read_entry_record<T>(entry, records);
  if (!read) return invalid(kMalformedEntry);
  return std::move(*read);
}

Result<Instant> parse_time(const std::string& text) {
  auto instant = parse_rfc3339(text);
  if (!instant) return invalid(kInvalidTimestamp);
  return *instant;
}

// The limit itself is allowed: with `now` at 12:00:00 and a skew of 300 seconds, 12:05:00 passes
// and 12:05:01 is refused.
bool after_skew(const Instant& t, const Instant& now) {
  return compare_instants(t, add_seconds(now, kMaxFutureSkewSeconds)) > 0;
}

// Returns a reference to one of its arguments, so the result must be copied before either of them
// goes away. On a tie it is `a`.
const Instant& earlier(const Instant& a, const Instant& b) {
  return compare_instants(a, b) <= 0 ? a : b;
}

// Ends the credential at `t` and at the log position `log_index`, unless it ended earlier.
void end_no_later_than(CredentialRecord& record, const Instant& t, std::uint64_t log_index) {
  // Instant and log index are lowered separately, so they can come from different entries. A
  // record ended at 10:00 by index 40 and then ended at 09:00 by index 55 holds 09:00 and 40.
  // Neither value ever moves later, so passes can call this repeatedly and in any order.
  record.end = record.end ? earlier(*record.end, t) : t;
  record.end_log_index = record.end_log_index ? std::min(*record.end_log_index, log_index) : log_index;
}

// Adds one identity generation. Generation 1 opens an account; a higher one must use up the
// pending recovery that replay_recovery left for exactly this account and generation.
Result<void> replay_genesis(const AdmissionLogEntry& entry, const Instant& now,
                            IdentityState& state, std::set<std::string>& accounts,
                            std::map<IdentityKey, PendingRecovery>& pending, SignatureChecks* checks,
                            EntryRecords* records) {
  auto parsed = parse_entry<AccountIdentityGenesis>(entry, records);
  if (!parsed) return parsed.error();
  const auto& genesis = parsed->payload;
  if (genesis.version != kRecordVersion || genesis.protocol_epoch != kProtocolEpoch ||
      genesis.generation < 1 || parsed->signer_id != genesis.account_id) {
    return invalid("invalid identity genesis");
  }
  auto created = parse_time(genesis.created_at);
  if (!created) return created.error();
  if (after_skew(*created, now)) return invalid("invalid identity genesis");
  // Verified under the key the genesis itself carries, so the signature shows possession of that
  // key and nothing about earlier generations. For generation 2 and up, the link to the recovery
  // is the key comparison below.
  if (auto ok = verify_signature(checks, *parsed, genesis.signing_public_key); !ok) return ok.error();

  IdentityKey key{genesis.account_id, genesis.generation};
  if (genesis.generation == 1) {
    if (accounts.contains(genesis.account_id)) return invalid("duplicate identity genesis");
  } else {
    auto it = pending.find(key);
    if (it == pending.end()) return invalid("identity genesis lacks recovery");
    // Compared before the erase, which invalidates `it`. The erase marks the recovery as
    // completed: whatever is still pending at the end of build_identity_state fails the replay.
    const bool bound = it->second.new_signing_public_key == genesis.signing_public_key;
    pending.erase(it);
    if (!bound) return invalid("recovery key binding mismatch");
  }
  if (state.identities.contains(key)) return invalid("duplicate identity generation");
  state.identities.emplace(key, IdentityRecord{genesis.signing_public_key, *created, std::nullopt, std::nullopt});
  accounts.insert(genesis.account_id);
  return {};
}

// Closes the previous generation and leaves a pending entry that the next generation's genesis
// must match. The previous generation must already have been replayed, so a recovery logged before
// that genesis is refused.
Result<void> replay_recovery(const AdmissionLogEntry& entry, const Instant& now,
                             IdentityState& state, std::map<IdentityKey, PendingRecovery>& pending,
                             SignatureChecks* checks, EntryRecords* records) {
  auto parsed = parse_entry<IdentityRecovery>(entry, records);
  if (!parsed) return parsed.error();
  const auto& recovery = parsed->payload;
  auto recovered = parse_time(recovery.recovered_at);
  if (!recovered) return recovered.error();
  // The sum is taken in 64 bits so that it cannot wrap: a 32-bit previous generation of 4294967295
  // gives 4294967296, which does not match a new generation of 0.
  if (recovery.version != kRecordVersion || recovery.protocol_epoch != kProtocolEpoch ||
      static_cast<std::uint64_t>(recovery.new_generation) !=
          static_cast<std::uint64_t>(recovery.previous_generation) + 1 ||
      parsed->signer_id != recovery.account_id || after_skew(*recovered, now)) {
    return invalid("invalid identity recovery");
  }
  auto previous = state.identities.find({recovery.account_id, recovery.previous_generation});
  if (previous == state.identities.end()) return invalid("recovery previous generation missing");
  // A generation can be superseded once, so a second recovery from it is refused even if it names
  // another key. A recovery at the very instant the generation was created is accepted.
  if (previous->second.superseded_at ||
      compare_instants(*recovered, previous->second.created_at) < 0) {
    return invalid("identity recovery replay or time reversal");
  }
  // Signed by the key it hands the account to: whoever recovers has lost the previous
  // generation's key, so only the new one can sign. The new genesis must carry this same key
  // (and is signed by it); trust in the new generation comes from the Dens' re-admission and
  // the peers' new direct bindings, never from this entry alone.
  if (auto ok = verify_signature(checks, *parsed, recovery.new_signing_public_key); !ok) {
    return ok.error();
  }
  // Written only after the signature holds. Both fields are set together, and later code reads the
  // log index whenever it finds the instant set.
  previous->second.superseded_at = *recovered;
  previous->second.superseded_log_index = entry.log_index;
  auto [it, added] = pending.try_emplace({recovery.account_id, recovery.new_generation},
                                         PendingRecovery{recovery.new_signing_public_key, *recovered});
  if (!added) return invalid("duplicate recovery transition");
  return {};
}

// Adds one credential to the three indexes of the CredentialMap. Whether its identity generation
// exists and who authorized it is left to validate_credentials, because those entries may come
// later in the log.
Result<void> replay_credential(const AdmissionLogEntry& entry, IdentityState& state, SignatureChecks* checks,
                               EntryRecords* records) {
  auto parsed = parse_entry<DeviceCredential>(entry, records);
  if (!parsed) return parsed.error();
  const auto& credential = parsed->payload;
  // One hash of the payload serves as the credential's hash and as its signature's digest.
  auto canonical = record_canonical_json(credential);
  if (!canonical) return canonical.error();
  const Sha256Digest digest = sha256(*canonical);
  std::string hash = base64url_encode(digest);
  // The signer is the device itself, under the key the credential carries. That proves the device
  // holds the key; the right to act for the account comes from the separate authorization.
  if (credential.version != kRecordVersion || credential.protocol_epoch != kProtocolEpoch ||
      credential.identity_generation < 1 || parsed->signer_id != credential.device_id ||
      credential.capabilities.size() > 32 || credential.nonce.empty()) {
    return invalid("invalid device credential");
  }
  auto issued = parse_time(credential.issued_at);
  if (!issued) return issued.error();
  auto expires = parse_time(credential.expires_at);
  if (!expires) return expires.error();
  // The lifetime must not be empty: a credential that expires at the instant it was issued is
  // refused.
  if (compare_instants(*issued, *expires) >= 0) return invalid("invalid device credential");
  if (auto ok = verify_signature_hashed(checks, *parsed, credential.signing_public_key, digest); !ok) {
    return ok.error();
  }

  CredentialMap& map = state.credentials;
  if (map.by_hash.contains(hash)) return invalid("duplicate device credential");
  CredentialRecord record;
  // From here on `credential` refers to a moved-from payload, so the fields are read through
  // `record`.
  record.credential = std::move(*parsed);
  record.credential_hash = hash;
  record.log_index = entry.log_index;
  record.issued_at = *issued;
  record.expires_at = *expires;
  // The order of these three lines matters: the device id is read before `record` is moved into
  // the map, and `hash` is copied twice before the last line moves it away. All three indexes must
  // gain the same hash, since other code looks hashes from the lists up with at().
  map.by_device[record.credential.payload.device_id].push_back(hash);
  map.by_hash.emplace(hash, std::move(record));
  map.log_order.push_back(std::move(hash));
  return {};
}

bool has_capability(const DeviceCredential& credential, std::string_view capability) {
  return std::find(credential.capabilities.begin(), credential.capabilities.end(), capability) !=
         credential.capabilities.end();
}

// The authorizer an existing-device authorization names, when it may have authorized the
// credential: same account, generation and device, able to onboard, active at the issue, and
// not yet ended where the authorization was logged.
Result<const CredentialRecord*> existing_device_authorizer(const CredentialMap& credentials,
                                                           const CredentialRecord& record) {
  // The record must already have its authorization attached. This is asked twice: by
  // validate_credentials, when only identity supersessions have set ends, and by
  // verify_authorizer_activity, when renewals and revocations have set theirs too.
  const auto& authorization = record.authorization->payload;
  if (!authorization.authorizer_credential_hash) return invalid("authorizer credential hash missing");
  const CredentialRecord* authorizer = credentials.find(*authorization.authorizer_credential_hash);
  if (authorizer == nullptr) return invalid("authorizer credential missing");
  const auto& by = authorizer->credential.payload;
  const auto& of = record.credential.payload;
  // Activity is judged at the new credential's issue time, while the log position tested is that
  // of the authorization. The end index itself is excluded: if the authorizer ended at index 50,
  // an authorization logged at 49 counts and one at 50 does not.
  if (by.device_id != authorization.authorizer_id || by.account_id != of.account_id ||
      by.identity_generation != of.identity_generation ||
      !has_capability(by, kDeviceOnboardingCapability) ||
      !credential_active_at(*authorizer, record.issued_at) ||
      (authorizer->end_log_index && record.authorization_log_index >= *authorizer->end_log_index)) {
    return invalid(kAuthorizationInvalid);
  }
  // Points into the credential map, so it lasts as long as the map keeps that record.
  return authorizer;
}

// Following existing-device authorizers from every credential must reach a credential that
// the identity key authorized. Each credential is walked once.
Result<void> require_rooted_authorizations(const CredentialMap& credentials) {
  // Walking marks the path being followed now, Rooted a path already known to end at an identity
  // key. If A names B and the identity key authorized B, the walk from A marks both Rooted, and
  // the later start at B stops at once. If A names B and B names A, the walk meets A still Walking
  // and is refused.
  enum class Mark : std::uint8_t { Walking, Rooted };
  // The keys are views of hash strings held in `credentials`, which must not change during the
  // walk.
  std::unordered_map<std::string_view, Mark> marks;
  for (const auto& start : credentials.log_order) {
    std::vector<std::string_view> path;
    std::string_view at = start;
    for (;;) {
      auto mark = marks.find(at);
      if (mark != marks.end()) {
        if (mark->second == Mark::Walking) return invalid(kAuthorizationInvalid);
        break;
      }
      // Neither the record nor its authorization is tested here. validate_credentials has by then
      // found an authorization for each credential and a record for each authorizer named, and
      // calling this earlier would dereference null.
      const CredentialRecord* record = credentials.find(at);
      marks.emplace(at, Mark::Walking);
      path.push_back(at);
      const auto& authorization = record->authorization->payload;
      if (authorization.authorizer_kind != AuthorizationKind::ExistingDevice) break;
      at = *authorization.authorizer_credential_hash;
    }
    // Finished paths are rewritten before the next start, so a Walking mark can only belong to the
    // current path.
    for (auto hash : path) marks[hash] = Mark::Rooted;
  }
  return {};
}

}  // namespace

// The map is keyed by std::string, so the view is copied into one for the lookup. An unknown hash
// gives null.
const CredentialRecord* CredentialMap::find(std::string_view hash) const {
  auto it = by_hash.find(std::string(hash));
  return it == by_hash.end() ? nullptr : &it->second;
}

CredentialRecord* CredentialMap::find(std::string_view hash) {
  auto it = by_hash.find(std::string(hash));
  return it == by_hash.end() ? nullptr : &it->second;
}

// Includes credentials that have expired or ended; callers must pick by time and log position. An
// unknown device gives an empty list.
std::vector<const CredentialRecord*> CredentialMap::of_device(std::string_view device_id) const {
  std::vector<const CredentialRecord*> out;
  auto it = by_device.find(std::string(device_id));
  if (it == by_device.end()) return out;
  for (const auto& hash : it->second) out.push_back(&by_hash.at(hash));
  return out;
}

const IdentityRecord* IdentityState::identity(const std::string& account_id,
                                              std::uint32_t generation) const {
  auto it = identities.find({account_id, generation});
  return it == identities.end() ? nullptr : &it->second;
}

// Makes one pass over the ordered entries, then applies supersessions to the credentials.
Result<IdentityState> build_identity_state(std::span<const AdmissionLogEntry> entries,
                                           const Instant& now, SignatureChecks* checks,
                                           EntryRecords* records) {
  auto ordered = entries_in_log_order(entries);
  if (!ordered) return std::move(ordered).error();
  IdentityState state;
  std::set<std::string> accounts;  // accounts with a genesis of any generation
  std::map<IdentityKey, PendingRecovery> pending;
  for (const AdmissionLogEntry* at : *ordered) {
    // Kept as a reference to the caller's entry: EntryRecords finds a slot by address, so a copy
    // would miss its kept record.
    const AdmissionLogEntry& entry = *at;
    // Starts as success, so an entry of a type not handled here passes through untouched.
    Result<void> step;
    if (entry.entry_type == kEntryType<AccountIdentityGenesis>) {
      step = replay_genesis(entry, now, state, accounts, pending, checks, records);
    } else if (entry.entry_type == kEntryType<IdentityRecovery>) {
      step = replay_recovery(entry, now, state, pending, checks, records);
    } else if (entry.entry_type == kEntryType<DeviceCredential>) {
      step = replay_credential(entry, state, checks, records);
    }
    if (!step) return std::move(step).error();
  }
  // A recovery without the genesis of its new generation would leave the account with no current
  // key.
  if (!pending.empty()) return invalid("incomplete identity recovery");
  // Done after the pass so that it reaches credentials logged on either side of the recovery. Each
  // record is handled on its own, so the map's unordered iteration does not affect the result. A
  // credential whose generation is missing is passed over here and refused by
  // validate_credentials.
  for (auto& [hash, record] : state.credentials.by_hash) {
    const auto& credential = record.credential.payload;
    const IdentityRecord* identity = state.identity(credential.account_id, credential.identity_generation);
    if (identity != nullptr && identity->superseded_at) {
      end_no_later_than(record, *identity->superseded_at, *identity->superseded_log_index);
    }
  }
  return state;
}

// Matches authorizations to credentials without verifying their signatures: the key that must have
// signed depends on the kind of authorizer, which validate_credentials resolves. Until that has
// passed, an attached authorization is only a claim.
Result<void> attach_authorizations(std::span<const AdmissionLogEntry> entries,
                                   CredentialMap& credentials, EntryRecords* records) {
  auto ordered = entries_in_log_order(entries);
  if (!ordered) return std::move(ordered).error();
  for (const AdmissionLogEntry* at : *ordered) {
    const AdmissionLogEntry& entry = *at;
    if (entry.entry_type != kEntryType<DeviceAuthorization>) continue;
    auto parsed = parse_entry<DeviceAuthorization>(entry, records);
    if (!parsed) return parsed.error();
    const auto& authorization = parsed->payload;
    if (authorization.version != kRecordVersion || authorization.protocol_epoch != kProtocolEpoch ||
        parsed->signer_id != authorization.authorizer_id) {
      return invalid("invalid device authorization scope");
    }
    // All credentials are already in the map, so the match does not depend on which of the two
    // entries was logged first.
    CredentialRecord* record = credentials.find(authorization.credential_hash);
    if (record == nullptr) return invalid("authorization credential missing");
    if (record->authorization) return invalid("duplicate device authorization");
    record->authorization = std::move(*parsed);
    record->authorization_log_index = entry.log_index;
  }
  return {};
}

// Takes each credential through its generation's time window, its authorization's log position,
// and the signature under the authorizer's key. The state is only read; ends are set by the other
// passes.
Result<void> validate_credentials(const IdentityState& state, SignatureChecks* checks) {
  const CredentialMap& credentials = state.credentials;
  for (const auto& hash : credentials.log_order) {
    const CredentialRecord& record = credentials.by_hash.at(hash);
    const auto& credential = record.credential.payload;
    const IdentityRecord* identity = state.identity(credential.account_id, credential.identity_generation);
    if (identity == nullptr) return invalid("credential identity generation missing");
    // The window includes its start and excludes its end: for a generation created at 10:00 and
    // superseded at 12:00, a credential issued at 10:00 is accepted and one issued at 12:00 is
    // refused.
    if (compare_instants(record.issued_at, identity->created_at) < 0 ||
        (identity->superseded_at && compare_instants(record.issued_at, *identity->superseded_at) >= 0)) {
      return invalid("credential was issued outside its identity generation");
    }
    if (!record.authorization) return invalid("credential authorization missing");
    // A generation's key speaks for it only until its recovery was logged.
    if (identity->superseded_log_index && record.authorization_log_index >= *identity->superseded_log_index &&
        record.authorization->payload.authorizer_kind != AuthorizationKind::ExistingDevice) {
      return invalid("credential was issued outside its identity generation");
    }
    const auto& authorization = record.authorization->payload;
    if (authorization.credential_hash != record.credential_hash) {
      return invalid("credential authorization hash mismatch");
    }
    if (authorization.authorizer_kind == AuthorizationKind::ExistingDevice) {
      auto authorizer = existing_device_authorizer(credentials, record);
      if (!authorizer) return authorizer.error();
      if (auto ok = verify_signature(checks, *record.authorization, (*authorizer)->credential.payload.signing_public_key);
          !ok) {
        return ok.error();
      }
    } else {
      // attach_authorizations has checked that the signer id equals the authorizer id, so this
      // also ties the signer to the account. A credential hash is refused because no device
      // credential stands behind an identity authorization.
      if (authorization.authorizer_id != credential.account_id || authorization.authorizer_credential_hash) {
        return invalid("identity authorization binding mismatch");
      }
      if (auto ok = verify_signature(checks, *record.authorization, identity->signing_public_key); !ok) {
        return ok.error();
      }
    }
  }
  // Runs last because the walk follows authorizers without checking that they exist. The tests
  // above look one step back; this one rules out chains that never reach an identity key.
  return require_rooted_authorizations(credentials);
}

Result<void> replay_credential_renewals(CredentialMap& credentials) {
  // Grouped by account as well as device id, since two accounts may use the same device id and
  // must not end each other's credentials. The pointers stay valid because nothing is added to the
  // map here.
  std::map<std::pair<std::string, std::string>, std::vector<CredentialRecord*>> devices;
  for (const auto& hash : credentials.log_order) {
    CredentialRecord& record = credentials.by_hash.at(hash);
    devices[{record.credential.payload.account_id, record.credential.payload.device_id}].push_back(&record);
  }
  for (auto& [device, group] : devices) {
    // Issue time decides what counts as newer, not the log order in which the records were
    // collected.
    std::sort(group.begin(), group.end(), [](const CredentialRecord* a, const CredentialRecord* b) {
      return compare_instants(a->issued_at, b->issued_at) < 0;
    });
    for (std::size_t i = 1; i < group.size(); ++i) {
      // Two credentials issued at the same instant have no newer one, so the history is refused
      // instead of letting the sort pick.
      if (compare_instants(group[i - 1]->issued_at, group[i]->issued_at) == 0) {
        return invalid("ambiguous device credential renewal");
      }
      // Issues on 1 May, 1 June and 1 July, logged at 10, 20 and 30, end the first credential on 1
      // June at index 20 and the second on 1 July at index 30. The third gets no end here.
      end_no_later_than(*group[i - 1], group[i]->issued_at, group[i]->log_index);
    }
  }
  return {};
}

// Applies revocations in log order, so the ends set by earlier ones are in place when a later
// revocation's signer is looked up.
Result<void> replay_device_revocations(std::span<const AdmissionLogEntry> entries,
                                       CredentialMap& credentials, const Instant& now,
                                       SignatureChecks* checks, EntryRecords* records) {
  auto ordered = entries_in_log_order(entries);
  if (!ordered) return std::move(ordered).error();
  for (const AdmissionLogEntry* at : *ordered) {
    const AdmissionLogEntry& entry = *at;
    if (entry.entry_type != kEntryType<DeviceRevocation>) continue;
    auto parsed = parse_entry<DeviceRevocation>(entry, records);
    if (!parsed) return parsed.error();
    const auto& revocation = parsed->payload;
    auto revoked_at = parse_time(revocation.revoked_at);
    if (!revoked_at) return revoked_at.error();
    if (revocation.version != kRecordVersion || revocation.protocol_epoch != kProtocolEpoch ||
        after_skew(*revoked_at, now)) {
      return invalid("invalid device revocation");
    }
    CredentialRecord* revoked = credentials.find(revocation.credential_hash);
    if (revoked == nullptr) return invalid("revoked credential missing");
    const auto& credential = revoked->credential.payload;
    if (revocation.account_id != credential.account_id || revocation.device_id != credential.device_id ||
        revocation.identity_generation != credential.identity_generation) {
      return invalid("device revocation binding mismatch");
    }
    // The signer id names only a device, so the revocation's claimed time and log position are
    // passed along to settle which of its credentials is meant.
    auto signer = credential_for_signature(credentials, parsed->signer_id, *revoked_at, entry.log_index);
    if (!signer) return signer.error();
    // Device ids are not unique across accounts, so the credential found may belong to another
    // account, and its valid signature would not be enough.
    if ((*signer)->credential.payload.account_id != revocation.account_id) {
      return invalid("cross-account device revocation");
    }
    if (auto ok = verify_signature(checks, *parsed, (*signer)->credential.payload.signing_public_key); !ok) {
      return ok.error();
    }
    // Set only after the signer has been looked up and verified, so a credential that signs its
    // own revocation is not judged against the end this entry sets.
    end_no_later_than(*revoked, *revoked_at, entry.log_index);
    // Keeps the first revocation, which in log order has the lowest index. A later one can still
    // move the end instant: 12:00 at index 70 followed by 11:00 at index 80 leaves an end of
    // 11:00, with both indexes at 70.
    if (!revoked->revocation_log_index) revoked->revocation_log_index = entry.log_index;
  }
  return {};
}

// Repeats the authorizer test over the final ends. If A's authorization of B was logged at 65 and
// A's revocation at 60, validate_credentials saw no end on A, but here 65 is not below 60 and the
// history is refused. Signatures are not verified again, as ends do not affect them.
Result<void> verify_authorizer_activity(const CredentialMap& credentials) {
  for (const auto& hash : credentials.log_order) {
    const CredentialRecord& record = credentials.by_hash.at(hash);
    if (!record.authorization ||
        record.authorization->payload.authorizer_kind != AuthorizationKind::ExistingDevice) {
      continue;
    }
    if (auto authorizer = existing_device_authorizer(credentials, record); !authorizer) {
      return authorizer.error();
    }
  }
  return {};
}

// Runs all passes over one state, changed in place. A failure in any of them returns the error
// alone, so callers never receive a partly replayed state.
Result<IdentityState> replay_account_history(std::span<const AdmissionLogEntry> entries,
                                             const Instant& now, SignatureChecks* checks,
                                             EntryRecords* records) {
  auto state = build_identity_state(entries, now, checks, records);
  if (!state) return state;
  if (auto ok = attach_authorizations(entries, state->credentials, records); !ok) return std::move(ok).error();
  if (auto ok = validate_credentials(*state, checks); !ok) return std::move(ok).error();
  // Must come before the revocations: a revoker's credential that had already been renewed away
  // needs its end set before it is judged as a signer.
  if (auto ok = replay_credential_renewals(state->credentials); !ok) return std::move(ok).error();
  if (auto ok = replay_device_revocations(entries, state->credentials, now, checks, records); !ok) {
    return std::move(ok).error();
  }
  if (auto ok = verify_authorizer_activity(state->credentials); !ok) return std::move(ok).error();
  return state;
}

}  // namespace moxary::security
