#include "admission/current_state.h"

#include "admission/evidence_bundle.h"
#include "admission/logged_evidence.h"
#include "admission/scoped_entries.h"
#include "admission/state_keys.h"
#include "objects/base64url.h"
#include "objects/canonical_json.h"
#include "objects/sha256.h"

namespace moxary::security {
namespace {

// The member names are plain and already in byte order ("payload" < "signature" < "signerId"),
// so only the two texts need escaping, and these flat payloads cannot reach the depth limit one
// level deeper. Past the size limit the object is written as before, which refuses it the same way.
template <class T>
Result<std::string> signed_canonical_json_of(const SignedObject<T>& object, std::string_view payload) {
  std::string text;
  text.reserve(payload.size() + object.signature.size() + object.signer_id.size() + 40);
  text.append("{\"payload\":").append(payload).append(",\"signature\":");
  append_canonical_string(text, object.signature);
  text.append(",\"signerId\":");
  append_canonical_string(text, object.signer_id);
  text.push_back('}');
  if (text.size() > kMaxCanonicalSize) return canonical_json(write_record(object));
  return text;
}

}  // namespace

Result<std::string> signed_canonical_json(const SignedObject<DeviceCredential>& object, std::string_view payload) {
  return signed_canonical_json_of(object, payload);
}

Result<std::string> signed_canonical_json(const SignedObject<DeviceAuthorization>& object,
                                          std::string_view payload) {
  return signed_canonical_json_of(object, payload);
}

namespace {

SecurityError invalid(const char* detail) { return SecurityError::invalid_object(detail); }

constexpr const char* kInactive = "current credential is inactive or substituted";
constexpr const char* kChainBinding = "authorizer credential chain binding mismatch";
constexpr const char* kChainAuthority = "authorizer credential chain authority mismatch";

Result<Instant> parse_time(const std::string& text) {
  auto instant = parse_rfc3339(text);
  if (!instant) return invalid("invalid security timestamp");
  return *instant;
}

// The value text of a key, or nothing when the key is unproven or proven absent.
const std::string* value_of(const VerifiedStateMap& state, const std::string& key) {
  const auto lookup = state.find(key);
  return lookup.presence == VerifiedStateMap::Presence::Value ? lookup.value : nullptr;
}

}  // namespace

// What the checks ask of the log: whether a text is logged under an entry type, and a signature
// check. Either a walk over the entries as given, or, inside an admission call whose entries
// passed the scoped-entry checks, that call's index and signature checks.
class CurrentStateLog {
 public:
  explicit CurrentStateLog(const std::vector<AdmissionLogEntry>& entries) : entries_(&entries) {}
  explicit CurrentStateLog(const LoggedEvidence& evidence)
      : evidence_(&evidence), checks_(&evidence.signatures()) {}

  Result<void> require_logged(std::string_view text, std::string_view entry_type) const {
    if (evidence_ != nullptr) return evidence_->require_logged(text, entry_type);
    return security::require_logged(*entries_, text, entry_type);
  }

  // `payload` is the canonical bytes of object.payload (see signed_canonical_json).
  template <class T>
  Result<void> require_signed_logged(const SignedObject<T>& object, std::string_view payload) const {
    if (evidence_ != nullptr) {
      // The index holds entry texts that each read as JSON in the scoped-entry checks: a
      // canonical text equal to one of them reads the same way, so canonical_string's read-back
      // (its UTF-8 check) can only succeed. Any other text takes the full way below.
      auto text = signed_canonical_json(object, payload);
      if (!text) return text.error();
      if (evidence_->require_logged(*text)) return evidence_->require_logged(*text, kEntryType<T>);
    }
    auto text = canonical_string(object);
    if (!text) return text.error();
    return require_logged(*text, kEntryType<T>);
  }

  template <class T>
  Result<void> verify(const SignedObject<T>& object, std::string_view public_key) const {
    return verify_signature(checks_, object, public_key);
  }

  // The same over the payload's canonical bytes, `payload`, which the caller already wrote.
  template <class T>
  Result<void> verify_canonical(const SignedObject<T>& object, std::string_view public_key,
                                std::string_view payload) const {
    if (checks_ == nullptr) return verify_signed_object(object, public_key);
    return checks_->verify_canonical(public_key, object.signature, payload);
  }

  // The same for an object whose payload digest the caller computed (verify_signature_hashed).
  template <class T>
  Result<void> verify_hashed(const SignedObject<T>& object, std::string_view public_key,
                             const Sha256Digest& payload_digest) const {
    return verify_signature_hashed(checks_, object, public_key, payload_digest);
  }

  // The identities this call already read and checked, when the log is a call's index.
  LoggedEvidence::CurrentIdentities* identities() const {
    return evidence_ != nullptr ? &evidence_->current_identities() : nullptr;
  }

 private:
  const std::vector<AdmissionLogEntry>* entries_ = nullptr;
  const LoggedEvidence* evidence_ = nullptr;
  SignatureChecks* checks_ = nullptr;
};

namespace {

// A credential payload's object hash, as text and as the digest its signature is checked
// against, and its canonical bytes: the payload is written and hashed once for its hash check,
// its signature and its log entry.
struct PayloadHash {
  std::string text;
  Sha256Digest digest{};
  std::string canonical;
};

Result<PayloadHash> payload_hash(const DeviceCredential& credential) {
  auto canonical = record_canonical_json(credential);
  if (!canonical) return canonical.error();
  PayloadHash out;
  out.digest = sha256(*canonical);
  out.text = base64url_encode(out.digest);
  out.canonical = std::move(*canonical);
  return out;
}

// The credential's own signature (over its payload's hash), then its and its authorization's log
// entries. Answers the authorization payload's canonical bytes, for its signature check later.
Result<std::string> check_logged_credential(const CurrentStateLog& log,
                                            const SignedObject<DeviceCredential>& credential,
                                            const PayloadHash& payload,
                                            const SignedObject<DeviceAuthorization>& authorization) {
  if (auto ok = log.verify_hashed(credential, credential.payload.signing_public_key, payload.digest); !ok) {
    return ok.error();
  }
  if (auto ok = log.require_signed_logged(credential, payload.canonical); !ok) return ok.error();
  // Only the size limit refuses a flat payload, and the whole object then for the same reason.
  auto authorization_payload = record_canonical_json(authorization.payload);
  if (!authorization_payload) return authorization_payload.error();
  if (auto ok = log.require_signed_logged(authorization, *authorization_payload); !ok) return ok.error();
  return authorization_payload;
}

Result<void> verify_authorization_chain(const CurrentDeviceState& device,
                                        const AccountIdentityGenesis& identity,
                                        const CurrentStateLog& log,
                                        const std::string* authorization_payload);

}  // namespace

Result<SignedObject<AccountIdentityGenesis>> current_identity(const VerifiedStateMap& state,
                                                              const CurrentStateLog& log,
                                                              std::string_view account_id) {
  // Within one call the state map and the log are fixed: an identity that passed below passes
  // again, unchanged.
  LoggedEvidence::CurrentIdentities* known = log.identities();
  std::pair<const void*, std::string> key{&state, std::string(account_id)};
  if (known != nullptr) {
    auto it = known->find(key);
    if (it != known->end()) return it->second;
  }
  const std::string* value = value_of(state, identity_state_key(account_id));
  if (value == nullptr) return invalid("current identity proof missing");
  auto identity = read_state_value<SignedObject<AccountIdentityGenesis>>(*value);
  if (!identity) return invalid("invalid current identity state");
  const auto& genesis = identity->payload;
  if (genesis.account_id != account_id || genesis.version != kRecordVersion ||
      genesis.protocol_epoch != kProtocolEpoch || identity->signer_id != account_id) {
    return invalid("current identity binding mismatch");
  }
  if (auto ok = log.verify(*identity, genesis.signing_public_key); !ok) return ok.error();
  if (auto ok = log.require_logged(*value, kEntryType<AccountIdentityGenesis>); !ok) return ok.error();
  if (known != nullptr) known->emplace(std::move(key), *identity);
  return *std::move(identity);
}

Result<CurrentDeviceState> current_device(const VerifiedStateMap& state, const CurrentStateLog& log,
                                          std::string_view account_id, std::string_view device_id,
                                          const Instant& now) {
  const std::string* value = value_of(state, device_state_key(account_id, device_id));
  if (value == nullptr) return invalid("current device proof missing");
  auto device = read_state_value<CurrentDeviceState>(*value);
  if (!device) return invalid("invalid current device state");
  auto identity = current_identity(state, log, account_id);
  if (!identity) return identity.error();

  const auto& credential = device->credential.payload;
  if (device->revocation) return invalid(kInactive);
  auto hash = payload_hash(credential);
  if (!hash) return hash.error();
  if (hash->text != device->credential_hash || credential.account_id != account_id || credential.device_id != device_id ||
      credential.identity_generation != identity->payload.generation || credential.version != kRecordVersion ||
      credential.protocol_epoch != kProtocolEpoch || device->credential.signer_id != credential.device_id) {
    return invalid(kInactive);
  }
  auto issued = parse_time(credential.issued_at);
  if (!issued) return issued.error();
  if (compare_instants(*issued, now) > 0) return invalid(kInactive);
  auto expires = parse_time(credential.expires_at);
  if (!expires) return expires.error();
  if (compare_instants(*expires, now) <= 0) return invalid(kInactive);

  auto authorization_payload = check_logged_credential(log, device->credential, *hash, device->authorization);
  if (!authorization_payload) return authorization_payload.error();
  const auto& authorization = device->authorization;
  if (authorization.payload.credential_hash != device->credential_hash ||
      authorization.signer_id != authorization.payload.authorizer_id) {
    return invalid("current credential authorization binding mismatch");
  }
  if (auto ok = verify_authorization_chain(*device, identity->payload, log, &*authorization_payload); !ok) {
    return ok.error();
  }
  return *std::move(device);
}

namespace {

// verify_device_authorization_chain; `authorization_payload`, when given, is the canonical bytes
// of device.authorization.payload.
Result<void> verify_authorization_chain(const CurrentDeviceState& device,
                                        const AccountIdentityGenesis& identity,
                                        const CurrentStateLog& log,
                                        const std::string* authorization_payload) {
  const auto& chain = device.authorization_chain;
  if (chain.size() > kMaxAuthorizationChainLinks) {
    return SecurityError::limit_exceeded("device authorization chain");
  }
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const CurrentAuthorizationLink& link = chain[i];
    const auto& credential = link.credential.payload;
    const auto& authorization = link.authorization.payload;
    auto hash = payload_hash(credential);
    if (!hash) return hash.error();
    if (hash->text != link.credential_hash || credential.account_id != identity.account_id ||
        credential.identity_generation != identity.generation || link.credential.signer_id != credential.device_id ||
        authorization.credential_hash != link.credential_hash ||
        link.authorization.signer_id != authorization.authorizer_id) {
      return invalid(kChainBinding);
    }
    auto link_authorization_payload = check_logged_credential(log, link.credential, *hash, link.authorization);
    if (!link_authorization_payload) return link_authorization_payload.error();

    // Link 1 speaks for the identity key; every later link for the device before it.
    const bool first = i == 0;
    const std::string& expected_key = first ? identity.signing_public_key : chain[i - 1].credential.payload.signing_public_key;
    const std::string& expected_id = first ? identity.account_id : chain[i - 1].credential.payload.device_id;
    const std::optional<std::string> expected_hash =
        first ? std::nullopt : std::optional<std::string>(chain[i - 1].credential_hash);
    const bool kind_ok = first ? authorization.authorizer_kind != AuthorizationKind::ExistingDevice
                               : authorization.authorizer_kind == AuthorizationKind::ExistingDevice;
    if (link.authorization_public_key != expected_key || authorization.authorizer_id != expected_id ||
        authorization.authorizer_credential_hash != expected_hash || !kind_ok) {
      return invalid(kChainAuthority);
    }
    if (auto ok = log.verify_canonical(link.authorization, expected_key, *link_authorization_payload); !ok) {
      return ok;
    }

    // The link's device was active when it issued the next credential.
    const std::string& next_issued_text =
        i + 1 < chain.size() ? chain[i + 1].credential.payload.issued_at : device.credential.payload.issued_at;
    auto next_issued = parse_time(next_issued_text);
    if (!next_issued) return next_issued.error();
    auto issued = parse_time(credential.issued_at);
    if (!issued) return issued.error();
    auto expires = parse_time(credential.expires_at);
    if (!expires) return expires.error();
    if (compare_instants(*issued, *next_issued) > 0 || compare_instants(*expires, *next_issued) <= 0) {
      return invalid("authorizer credential was inactive at authorization");
    }
  }

  const auto& authorization = device.authorization.payload;
  if (authorization.authorizer_kind != AuthorizationKind::ExistingDevice) {
    if (authorization.authorizer_id != identity.account_id || authorization.authorizer_credential_hash) {
      return invalid("identity authorization binding mismatch");
    }
    if (!chain.empty() || device.authorization_public_key != identity.signing_public_key) {
      return invalid("identity authorization key mismatch");
    }
  } else {
    if (chain.empty()) return invalid("existing-device authorizer chain missing");
    const CurrentAuthorizationLink& last = chain.back();
    if (authorization.authorizer_credential_hash != last.credential_hash ||
        authorization.authorizer_id != last.credential.payload.device_id ||
        device.authorization_public_key != last.credential.payload.signing_public_key) {
      return invalid("existing-device authorizer chain mismatch");
    }
  }
  if (authorization_payload == nullptr) return log.verify(device.authorization, device.authorization_public_key);
  return log.verify_canonical(device.authorization, device.authorization_public_key, *authorization_payload);
}

}  // namespace

Result<void> verify_device_authorization_chain(const CurrentDeviceState& device,
                                               const AccountIdentityGenesis& identity,
                                               const CurrentStateLog& log) {
  return verify_authorization_chain(device, identity, log, nullptr);
}

Result<SignedObject<AccountIdentityGenesis>> current_identity(const VerifiedStateMap& state,
                                                              const std::vector<AdmissionLogEntry>& entries,
                                                              std::string_view account_id) {
  return current_identity(state, CurrentStateLog(entries), account_id);
}

Result<SignedObject<AccountIdentityGenesis>> current_identity(const VerifiedStateMap& state,
                                                              const LoggedEvidence& evidence,
                                                              std::string_view account_id) {
  return current_identity(state, CurrentStateLog(evidence), account_id);
}

Result<CurrentDeviceState> current_device(const VerifiedStateMap& state,
                                          const std::vector<AdmissionLogEntry>& entries,
                                          std::string_view account_id, std::string_view device_id,
                                          const Instant& now) {
  return current_device(state, CurrentStateLog(entries), account_id, device_id, now);
}

Result<CurrentDeviceState> current_device(const VerifiedStateMap& state, const LoggedEvidence& evidence,
                                          std::string_view account_id, std::string_view device_id,
                                          const Instant& now) {
  return current_device(state, CurrentStateLog(evidence), account_id, device_id, now);
}

Result<void> verify_device_authorization_chain(const CurrentDeviceState& device,
                                               const AccountIdentityGenesis& identity,
                                               const std::vector<AdmissionLogEntry>& entries) {
  return verify_device_authorization_chain(device, identity, CurrentStateLog(entries));
}

Result<CurrentDeviceIndex> current_device_index(const VerifiedStateMap& state, std::string_view account_id) {
  const std::string* value = value_of(state, device_index_state_key(account_id));
  if (value == nullptr) return invalid("device index proof missing");
  auto index = read_state_value<CurrentDeviceIndex>(*value);
  if (!index) return invalid("invalid device index state");
  bool ascending = true;
  for (std::size_t i = 1; i < index->devices.size(); ++i) {
    ascending = ascending && index->devices[i - 1].device_id < index->devices[i].device_id;
  }
  if (index->account_id != account_id || index->devices.size() > kMaxIndexedDevices || !ascending) {
    return invalid("device index binding mismatch");
  }
  return *std::move(index);
}

Result<void> CurrentDeviceOwners::claim(std::string_view account_id, std::string_view device_id) {
  auto [it, added] = owner_.try_emplace(std::string(device_id), std::string(account_id));
  if (!added && it->second != account_id) return invalid("current device id shared by two accounts");
  return {};
}

Result<void> require_not_revoked_in_log(const CredentialMap& credentials, const CurrentDeviceState& device) {
  const CredentialRecord* replayed = credentials.find(device.credential_hash);
  if (replayed != nullptr && replayed->revocation_log_index) {
    return invalid("current device state contradicts a logged revocation");
  }
  return {};
}

}  // namespace moxary::security
