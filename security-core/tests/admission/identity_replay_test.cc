// The identity and credential replay over forged log histories: one account with a phone, a
// laptop the phone onboarded, a recovery to generation 2 and a tablet of that generation.
// Each case changes one thing in the history.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "admission/device_credentials.h"
#include "admission/identity_replay.h"
#include "tests/forge/p256_signer.h"
#include "tests/forge/signed_records.h"

namespace moxary::security {
namespace {

using forge::record_text;
using forge::sign_record;
using forge::SigningKey;

Instant at(const char* text) { return *parse_rfc3339(text); }

struct Device {
  DeviceCredential credential;
  SigningKey key;
  std::optional<std::size_t> onboarded_by;  // a device index; none: the identity key
  std::optional<DeviceAuthorization> authorization;  // set to keep a test's own payload
  std::string credential_signer;  // default: the device id
  bool authorized = true;
};

struct Revocation {
  DeviceRevocation payload;
  std::size_t signer;  // a device index
};

struct History {
  SigningKey identity_keys[2] = {SigningKey("replay:id1"), SigningKey("replay:id2")};
  AccountIdentityGenesis genesis[2];
  IdentityRecovery recovery;
  // The device that recovers holds only the new identity key (the old one is what was lost).
  SigningKey recovery_signer = identity_keys[1];
  bool recovered = true;
  bool genesis_before_recovery = false;
  std::vector<Device> devices;
  std::vector<Revocation> revocations;
  std::string now = "2026-03-01T12:00:00.000Z";

  History() {
    for (std::uint32_t g = 1; g <= 2; ++g) {
      auto& genesis_g = genesis[g - 1];
      genesis_g.account_id = "alice";
      genesis_g.generation = g;
      genesis_g.signing_public_key = identity_keys[g - 1].public_key();
      genesis_g.created_at = g == 1 ? "2026-01-01T00:00:00Z" : "2026-02-15T00:00:00Z";
      genesis_g.nonce = "genesis";
    }
    recovery.account_id = "alice";
    recovery.previous_generation = 1;
    recovery.new_generation = 2;
    recovery.new_signing_public_key = identity_keys[1].public_key();
    recovery.recovered_at = "2026-02-15T00:00:00Z";
    recovery.nonce = "recovery";
    add("phone", 1, "2026-01-02T00:00:00Z", std::nullopt);
    add("laptop", 1, "2026-01-03T00:00:00Z", 0);
    add("tablet", 2, "2026-02-16T00:00:00Z", std::nullopt);
  }

  Device& add(const std::string& id, std::uint32_t generation, const char* issued,
              std::optional<std::size_t> by) {
    Device d{{}, SigningKey("replay:" + id + std::to_string(devices.size())), by, std::nullopt, id, true};
    d.credential.account_id = "alice";
    d.credential.identity_generation = generation;
    d.credential.device_id = id;
    d.credential.encryption_public_key = SigningKey("agree:" + id).public_key();
    d.credential.signing_public_key = d.key.public_key();
    d.credential.issued_at = issued;
    d.credential.expires_at = "2026-07-01T00:00:00Z";
    d.credential.capabilities = {"message_signing", "device_onboarding"};
    d.credential.nonce = "n-" + id + std::to_string(devices.size());
    devices.push_back(std::move(d));
    return devices.back();
  }

  static std::string hash(const DeviceCredential& c) { return *record_object_hash(c); }

  DeviceAuthorization authorization_of(const Device& d) const {
    if (d.authorization) return *d.authorization;
    DeviceAuthorization a;
    a.credential_hash = hash(d.credential);
    if (d.onboarded_by) {
      a.authorizer_kind = AuthorizationKind::ExistingDevice;
      a.authorizer_id = devices[*d.onboarded_by].credential.device_id;
      a.authorizer_credential_hash = hash(devices[*d.onboarded_by].credential);
    } else {
      a.authorizer_kind = AuthorizationKind::AccountIdentity;
      a.authorizer_id = "alice";
    }
    return a;
  }

  std::vector<AdmissionLogEntry> entries() const {
    std::vector<AdmissionLogEntry> out;
    auto log = [&](std::string_view type, std::string text) {
      AdmissionLogEntry e;
      e.log_index = out.size() + 1;
      e.entry_type = type;
      e.canonical_entry = std::move(text);
      out.push_back(std::move(e));
    };
    // As a log would hold them: each generation's devices and the revocations its devices sign
    // are logged while it is current, before the recovery that ends it.
    // (Devices of a generation never founded go with generation 1.)
    auto of_generation = [](const Device& d, std::uint32_t generation) {
      return (d.credential.identity_generation == 2) == (generation == 2);
    };
    auto log_generation = [&](std::uint32_t generation) {
      for (const auto& d : devices) {
        if (!of_generation(d, generation)) continue;
        log("device_credential", record_text(sign_record(d.credential, d.credential_signer, d.key)));
        if (!d.authorized) continue;
        const auto a = authorization_of(d);
        const SigningKey& key = d.onboarded_by ? devices[*d.onboarded_by].key
                                               : identity_keys[d.credential.identity_generation == 2 ? 1 : 0];
        log("device_authorization", record_text(sign_record(a, a.authorizer_id, key)));
      }
      for (const auto& r : revocations) {
        const Device& signer = devices[r.signer];
        if (!of_generation(signer, generation)) continue;
        log("device_revocation", record_text(sign_record(r.payload, signer.credential.device_id, signer.key)));
      }
    };
    log("account_identity_genesis", record_text(sign_record(genesis[0], "alice", identity_keys[0])));
    log_generation(1);
    if (recovered) {
      const auto g2 = record_text(sign_record(genesis[1], "alice", identity_keys[1]));
      if (genesis_before_recovery) log("account_identity_genesis", g2);
      log("identity_recovery", record_text(sign_record(recovery, "alice", recovery_signer)));
      if (!genesis_before_recovery) log("account_identity_genesis", g2);
      log_generation(2);
    }
    return out;
  }

  DeviceRevocation revocation_of(std::size_t device, const char* revoked_at) const {
    DeviceRevocation r;
    r.account_id = "alice";
    r.identity_generation = devices[device].credential.identity_generation;
    r.device_id = devices[device].credential.device_id;
    r.credential_hash = hash(devices[device].credential);
    r.revoked_at = revoked_at;
    r.reason = "lost";
    r.nonce = "revoke-" + r.device_id;
    return r;
  }
};

// build_identity_state, attach_authorizations and validate_credentials: what direct admission
// runs.
Result<IdentityState> replay_without_ends(const History& h) {
  const auto entries = h.entries();
  auto state = build_identity_state(entries, at(h.now.c_str()));
  if (!state) return state;
  if (auto ok = attach_authorizations(entries, state->credentials); !ok) return ok.error();
  if (auto ok = validate_credentials(*state); !ok) return ok.error();
  return state;
}

Result<IdentityState> full_replay(const History& h) {
  return replay_account_history(h.entries(), at(h.now.c_str()));
}

struct Case {
  const char* name;
  std::function<void(History&)> change;
  std::string detail;  // "" = passes
};

void expect_cases(const std::vector<Case>& cases,
                  const std::function<Result<IdentityState>(const History&)>& replay) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    History h;
    c.change(h);
    const auto got = replay(h);
    if (c.detail.empty()) {
      EXPECT_TRUE(got.ok()) << got.error().message();
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().kind(), ErrorKind::InvalidObject);
      EXPECT_EQ(got.error().message(), c.detail);
    }
  }
}

TEST(IdentityReplay, ValidHistorySetsGenerationsAndEnds) {
  const History h;
  const auto state = full_replay(h);
  ASSERT_TRUE(state.ok()) << state.error().message();
  ASSERT_EQ(state->identities.size(), 2u);
  const IdentityRecord* first = state->identity("alice", 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->superseded_at, at("2026-02-15T00:00:00Z"));
  EXPECT_FALSE(state->identity("alice", 2)->superseded_at.has_value());
  // Generation 1 devices end with their generation; the tablet has no end.
  const auto& credentials = state->credentials;
  EXPECT_EQ(credentials.find(History::hash(h.devices[0].credential))->end, at("2026-02-15T00:00:00Z"));
  EXPECT_FALSE(credentials.find(History::hash(h.devices[2].credential))->end.has_value());
  EXPECT_EQ(credentials.find(History::hash(h.devices[1].credential))->authorization_log_index, 5u);
}

TEST(IdentityReplay, IdentityFailures) {
  expect_cases(
      {
          {"genesis of generation 2 before its recovery", [](History& h) { h.genesis_before_recovery = true; },
           "identity genesis lacks recovery"},
          {"recovery at the genesis instant",
           [](History& h) {
             h.recovery.recovered_at = "2026-01-01T00:00:00Z";
             h.devices.erase(h.devices.begin(), h.devices.begin() + 2);
           },
           ""},
          {"recovery a second before the genesis",
           [](History& h) { h.recovery.recovered_at = "2025-12-31T23:59:59Z"; },
           "identity recovery replay or time reversal"},
          {"genesis key differs from the recovered key",
           [](History& h) {
             h.identity_keys[1] = SigningKey("other");
             h.genesis[1].signing_public_key = h.identity_keys[1].public_key();
           },
           "recovery key binding mismatch"},
          {"generation skipped", [](History& h) { h.recovery.new_generation = 3; }, "invalid identity recovery"},
          {"recovery more than 300 s ahead of now",
           [](History& h) { h.recovery.recovered_at = "2026-03-01T12:05:00.000000001Z"; }, "invalid identity recovery"},
          {"genesis more than 300 s ahead of now",
           [](History& h) { h.genesis[0].created_at = "2026-03-01T12:05:01Z"; }, "invalid identity genesis"},
          {"genesis 300 s ahead of now",
           [](History& h) {
             h.genesis[0].created_at = "2026-03-01T12:05:00Z";
             h.recovered = false;
             h.devices.clear();
           },
           ""},
          {"genesis signed for another account", [](History& h) { h.genesis[0].account_id = "bob"; },
           "invalid identity genesis"},
          {"genesis of generation 0", [](History& h) { h.genesis[0].generation = 0; }, "invalid identity genesis"},
          {"recovery from a generation never founded", [](History& h) { h.recovery.previous_generation = 5; h.recovery.new_generation = 6; },
           "recovery previous generation missing"},
          {"genesis time not a timestamp", [](History& h) { h.genesis[0].created_at = "yesterday"; },
           "invalid security timestamp"},
      },
      replay_without_ends);
}

// A recovery proves possession of the key it hands the account to; the previous generation's
// key, lost by whoever recovers, cannot be asked for.
TEST(IdentityReplay, RecoveryIsSignedByItsNewKey) {
  struct SignerCase {
    const char* name;
    std::function<SigningKey(const History&)> signer;
    bool passes;
  };
  const std::vector<SignerCase> cases = {
      {"the new identity key", [](const History& h) { return h.identity_keys[1]; }, true},
      {"the previous generation's key only", [](const History& h) { return h.identity_keys[0]; }, false},
      {"a key of neither generation", [](const History&) { return SigningKey("replay:stranger"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    History h;
    h.recovery_signer = c.signer(h);
    const auto got = full_replay(h);
    if (c.passes) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got->identity("alice", 1)->superseded_at, at("2026-02-15T00:00:00Z"));
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().kind(), ErrorKind::SignatureVerificationFailed);
    }
  }
}

TEST(IdentityReplay, RepeatedTransitionsAreRefused) {
  History h;
  auto entries = h.entries();
  // A second copy of the recovery: the generation it replaces is already superseded.
  AdmissionLogEntry again = entries[5];
  again.log_index = entries.size() + 1;
  entries.push_back(again);
  auto got = build_identity_state(entries, at(h.now.c_str()));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "identity recovery replay or time reversal");

  // A second generation 1 genesis (another nonce).
  entries = h.entries();
  h.genesis[0].nonce = "again";
  AdmissionLogEntry second{entries.size() + 1, "", "account_identity_genesis",
                           record_text(sign_record(h.genesis[0], "alice", h.identity_keys[0])), "", {}};
  entries.push_back(second);
  got = build_identity_state(entries, at(h.now.c_str()));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "duplicate identity genesis");

  // A recovery whose genesis never comes.
  entries = h.entries();
  entries.erase(entries.begin() + 6);
  got = build_identity_state(entries, at(h.now.c_str()));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "incomplete identity recovery");
}

TEST(IdentityReplay, CredentialFailures) {
  expect_cases(
      {
          {"33 capabilities", [](History& h) { h.devices[0].credential.capabilities.resize(33, "x"); },
           "invalid device credential"},
          {"32 capabilities",
           [](History& h) {
             h.devices[2].credential.capabilities.resize(30, "x");
             h.devices[2].credential.capabilities.resize(32, "device_onboarding");
           },
           ""},
          {"empty nonce", [](History& h) { h.devices[0].credential.nonce.clear(); }, "invalid device credential"},
          {"issued at its expiry",
           [](History& h) { h.devices[2].credential.issued_at = h.devices[2].credential.expires_at; },
           "invalid device credential"},
          {"signed under another id", [](History& h) { h.devices[0].credential_signer = "phone-2"; },
           "invalid device credential"},
          {"issued exactly when its generation was superseded",
           [](History& h) { h.devices[1].credential.issued_at = "2026-02-15T00:00:00Z"; },
           "credential was issued outside its identity generation"},
          {"issued before its generation began",
           [](History& h) { h.devices[2].credential.issued_at = "2026-02-14T23:59:59.999Z"; },
           "credential was issued outside its identity generation"},
          {"generation never founded",
           [](History& h) {
             h.devices[0].credential.identity_generation = 3;
           },
           "credential identity generation missing"},
          {"not authorized", [](History& h) { h.devices[2].authorized = false; }, "credential authorization missing"},
          {"onboarded by a device whose credential expired a second earlier",
           [](History& h) { h.devices[0].credential.expires_at = "2026-01-02T23:59:59Z"; },
           "existing-device authorization is invalid"},
          {"onboarded by a device without the onboarding capability",
           [](History& h) { h.devices[0].credential.capabilities = {"message_signing"}; },
           "existing-device authorization is invalid"},
          {"onboarded by a device of the other generation",
           [](History& h) {
             h.devices[2].onboarded_by = 0;
           },
           "existing-device authorization is invalid"},
          {"existing-device authorization without the authorizer's hash",
           [](History& h) {
             auto a = h.authorization_of(h.devices[1]);
             a.authorizer_credential_hash.reset();
             h.devices[1].authorization = a;
           },
           "authorizer credential hash missing"},
          {"existing-device authorization naming an unknown credential",
           [](History& h) {
             auto a = h.authorization_of(h.devices[1]);
             a.authorizer_credential_hash = History::hash(h.devices[2].credential).substr(1) + "A";
             h.devices[1].authorization = a;
           },
           "authorizer credential missing"},
          {"identity authorization naming an authorizer credential",
           [](History& h) {
             auto a = h.authorization_of(h.devices[0]);
             a.authorizer_credential_hash = History::hash(h.devices[2].credential);
             h.devices[0].authorization = a;
           },
           "identity authorization binding mismatch"},
          {"recovery authority for another account",
           [](History& h) {
             auto a = h.authorization_of(h.devices[0]);
             a.authorizer_kind = AuthorizationKind::RecoveryAuthority;
             a.authorizer_id = "bob";
             h.devices[0].authorization = a;
           },
           "identity authorization binding mismatch"},
          {"authorization of an unlogged credential",
           [](History& h) {
             auto a = h.authorization_of(h.devices[0]);
             a.credential_hash = History::hash(h.devices[1].credential).substr(2) + "AA";
             h.devices[0].authorization = a;
           },
           "authorization credential missing"},
      },
      replay_without_ends);
}

TEST(IdentityReplay, AuthorizationSignedByTheWrongKeyFailsItsSignature) {
  History h;
  auto entries = h.entries();
  // The laptop's authorization re-signed by the identity key instead of the phone's.
  auto a = h.authorization_of(h.devices[1]);
  entries[4].canonical_entry = record_text(sign_record(a, a.authorizer_id, h.identity_keys[0]));
  auto state = build_identity_state(entries, at(h.now.c_str()));
  ASSERT_TRUE(state.ok());
  ASSERT_TRUE(attach_authorizations(entries, state->credentials).ok());
  const auto got = validate_credentials(*state);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), ErrorKind::SignatureVerificationFailed);
}

// A credential may not vouch for itself, nor two for each other: every chain of existing-device
// authorizations must end at the identity key.
TEST(IdentityReplay, AuthorizationsMustLeadBackToTheIdentity) {
  History h;
  h.recovered = false;
  h.devices.resize(1);
  Device& rogue = h.add("rogue", 1, "2026-01-05T00:00:00Z", std::nullopt);
  rogue.onboarded_by = 1;  // itself
  auto got = replay_without_ends(h);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "existing-device authorization is invalid");

  h.devices[1].onboarded_by = 2;
  h.add("accomplice", 1, "2026-01-05T00:00:00Z", 1);
  got = replay_without_ends(h);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "existing-device authorization is invalid");
}

TEST(CredentialRenewal, SameInstantIsAmbiguousANanosecondApartEndsTheOlder) {
  History h;
  h.recovered = false;
  h.devices.resize(2);
  Device& renewed = h.add("phone", 1, "2026-01-02T00:00:00.000000001Z", std::nullopt);
  renewed.credential.nonce = "renewed";
  h.devices[1].onboarded_by = 2;  // the laptop, by the renewed phone
  auto state = full_replay(h);
  ASSERT_TRUE(state.ok()) << state.error().message();
  const auto& credentials = state->credentials;
  const CredentialRecord* old_phone = credentials.find(History::hash(h.devices[0].credential));
  EXPECT_EQ(old_phone->end, at("2026-01-02T00:00:00.000000001Z"));
  EXPECT_EQ(old_phone->end_log_index, 6u);  // the renewed credential's entry
  // At the renewal instant only the newer credential is active.
  auto signer = credential_for_signature(credentials, "phone", at("2026-01-02T00:00:00.000000001Z"), 8);
  ASSERT_TRUE(signer.ok());
  EXPECT_EQ((*signer)->credential_hash, History::hash(h.devices[2].credential));
  signer = credential_for_signature(credentials, "phone", at("2026-01-02T00:00:00Z"), 5);
  ASSERT_TRUE(signer.ok());
  EXPECT_EQ((*signer)->credential_hash, old_phone->credential_hash);
  // The same claimed time, but logged once the renewal was: the old credential had ended there.
  signer = credential_for_signature(credentials, "phone", at("2026-01-02T00:00:00Z"), 6);
  ASSERT_FALSE(signer.ok());
  EXPECT_EQ(signer.error().message(), "active signer credential missing");

  h.devices[2].credential.issued_at = "2026-01-02T00:00:00+00:00";  // the same instant, written otherwise
  state = full_replay(h);
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error().message(), "ambiguous device credential renewal");
}

TEST(CredentialForSignature, OverlapAndAbsence) {
  History h;
  h.recovered = false;
  h.devices.resize(2);
  h.add("phone", 1, "2026-01-04T00:00:00Z", std::nullopt).credential.nonce = "second";
  const auto state = replay_without_ends(h);  // no renewal replay: both phone credentials open
  ASSERT_TRUE(state.ok());
  auto got = credential_for_signature(state->credentials, "phone", at("2026-01-05T00:00:00Z"), 100);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "overlapping active device credentials");
  got = credential_for_signature(state->credentials, "phone", at("2026-07-01T00:00:00Z"), 100);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "active signer credential missing");
  got = credential_for_signature(state->credentials, "alice", at("2026-01-05T00:00:00Z"), 100);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "active signer credential missing");
}

TEST(DeviceRevocation, ReplayCases) {
  expect_cases(
      {
          {"the phone revokes the laptop",
           [](History& h) { h.revocations.push_back({h.revocation_of(1, "2026-02-01T00:00:00Z"), 0}); }, ""},
          {"a device revokes itself",
           [](History& h) { h.revocations.push_back({h.revocation_of(1, "2026-02-01T00:00:00Z"), 1}); }, ""},
          {"revocation more than 300 s ahead",
           [](History& h) { h.revocations.push_back({h.revocation_of(2, "2026-03-01T12:05:01Z"), 2}); },
           "invalid device revocation"},
          {"revocation of an unknown credential",
           [](History& h) {
             auto r = h.revocation_of(1, "2026-02-01T00:00:00Z");
             r.credential_hash = r.credential_hash.substr(1) + "A";
             h.revocations.push_back({r, 0});
           },
           "revoked credential missing"},
          {"revocation naming another device",
           [](History& h) {
             auto r = h.revocation_of(1, "2026-02-01T00:00:00Z");
             r.device_id = "phone";
             h.revocations.push_back({r, 0});
           },
           "device revocation binding mismatch"},
          {"signed by a device with no active credential then",
           [](History& h) { h.revocations.push_back({h.revocation_of(1, "2026-02-20T00:00:00Z"), 0}); },
           "active signer credential missing"},
          {"signed by another account's device",
           [](History& h) {
             h.add("mallory-phone", 1, "2026-01-02T00:00:00Z", std::nullopt).credential.account_id = "mallory";
             h.revocations.push_back({h.revocation_of(1, "2026-02-01T00:00:00Z"), 3});
           },
           "credential identity generation missing"},
      },
      full_replay);
}

TEST(DeviceRevocation, EndsTheCredentialAndCrossAccountIsRefused) {
  History h;
  h.revocations.push_back({h.revocation_of(1, "2026-02-01T00:00:00Z"), 0});
  const auto state = full_replay(h);
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->credentials.find(History::hash(h.devices[1].credential))->end, at("2026-02-01T00:00:00Z"));

  // Another account's device (with its own identity) revoking alice's laptop.
  auto entries = h.entries();
  const SigningKey mallory_identity("mallory"), mallory_device("mallory-device");
  AccountIdentityGenesis genesis = h.genesis[0];
  genesis.account_id = "mallory";
  genesis.signing_public_key = mallory_identity.public_key();
  DeviceCredential credential = h.devices[0].credential;
  credential.account_id = "mallory";
  credential.device_id = "mallory-phone";
  credential.signing_public_key = mallory_device.public_key();
  DeviceAuthorization authorization;
  authorization.credential_hash = History::hash(credential);
  authorization.authorizer_id = "mallory";
  std::vector<std::pair<std::string, std::string>> extra = {
      {"account_identity_genesis", record_text(sign_record(genesis, "mallory", mallory_identity))},
      {"device_credential", record_text(sign_record(credential, "mallory-phone", mallory_device))},
      {"device_authorization", record_text(sign_record(authorization, "mallory", mallory_identity))},
      {"device_revocation",
       record_text(sign_record(h.revocation_of(1, "2026-02-01T00:00:00Z"), "mallory-phone", mallory_device))},
  };
  for (auto& [type, text] : extra) entries.push_back({entries.size() + 1, "", type, text, "", {}});
  const auto got = replay_account_history(entries, at(h.now.c_str()));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "cross-account device revocation");
}

// A device revoked or renewed away before it onboarded another device: the onboarding looks
// valid while only generation ends are known, and must fail once every end is set.
TEST(AuthorizerActivity, CheckedAgainAfterRenewalsAndRevocations) {
  History revoked;
  revoked.revocations.push_back({revoked.revocation_of(0, "2026-01-02T12:00:00Z"), 0});
  History renewed;
  renewed.recovered = false;
  renewed.devices.resize(2);
  renewed.add("phone", 1, "2026-01-02T12:00:00Z", std::nullopt).credential.nonce = "renewed";
  for (const History* h : {&revoked, &renewed}) {
    EXPECT_TRUE(replay_without_ends(*h).ok());
    const auto got = full_replay(*h);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "existing-device authorization is invalid");
  }
  // Revoked after the onboarding: the laptop stays valid.
  History later;
  later.revocations.push_back({later.revocation_of(0, "2026-01-03T00:00:00.001Z"), 0});
  EXPECT_TRUE(full_replay(later).ok());
}

// The input's order is the service's; the replays walk the log's order (ascending index).
TEST(LogOrder, EntriesInAnyOrderReplayAsLogged) {
  History h;
  h.revocations.push_back({h.revocation_of(1, "2026-02-01T00:00:00Z"), 0});
  const auto entries = h.entries();
  const auto logged = replay_account_history(entries, at(h.now.c_str()));
  ASSERT_TRUE(logged.ok()) << logged.error().message();
  auto shuffled = entries;
  std::reverse(shuffled.begin(), shuffled.end());
  std::swap(shuffled[1], shuffled[5]);
  const auto got = replay_account_history(shuffled, at(h.now.c_str()));
  ASSERT_TRUE(got.ok()) << got.error().message();
  for (const auto& hash : logged->credentials.log_order) {
    const CredentialRecord* want = logged->credentials.find(hash);
    const CredentialRecord* have = got->credentials.find(hash);
    ASSERT_NE(have, nullptr);
    EXPECT_EQ(have->end, want->end);
    EXPECT_EQ(have->end_log_index, want->end_log_index);
    EXPECT_EQ(have->log_index, want->log_index);
  }
  EXPECT_EQ(got->credentials.log_order, logged->credentials.log_order);

  // One index for two entries is still refused, by every replay.
  auto repeated = entries;
  repeated[3].log_index = repeated[2].log_index;
  const auto twice = build_identity_state(repeated, at(h.now.c_str()));
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().message(), "invalid transparency entry bounds");
  CredentialMap empty;
  EXPECT_EQ(attach_authorizations(repeated, empty).error().message(), "invalid transparency entry bounds");
  EXPECT_EQ(replay_device_revocations(repeated, empty, at(h.now.c_str())).error().message(),
            "invalid transparency entry bounds");
}

// A credential ends where the log put its revocation, renewal or recovery, whatever time a later
// object claims: a revoked device that backdates what it signs is refused.
TEST(LogPosition, AnEndedCredentialSignsNothingLoggedAfterItsEnd) {
  auto append = [](std::vector<AdmissionLogEntry>& entries, const char* type, std::string text) {
    entries.push_back({entries.back().log_index + 1, "", type, std::move(text), "", {}});
  };
  // A device of generation 1: its credential and an authorization by `by` (the identity key when
  // none), issued at `issued`.
  auto device_entries = [&](const History& h, std::vector<AdmissionLogEntry>& entries, const char* issued,
                            std::optional<std::size_t> by) {
    const SigningKey key("replay:late");
    DeviceCredential c = h.devices[0].credential;
    c.device_id = "late";
    c.signing_public_key = key.public_key();
    c.issued_at = issued;
    c.nonce = "late";
    DeviceAuthorization a;
    a.credential_hash = History::hash(c);
    a.authorizer_id = "alice";
    if (by) {
      a.authorizer_kind = AuthorizationKind::ExistingDevice;
      a.authorizer_id = h.devices[*by].credential.device_id;
      a.authorizer_credential_hash = History::hash(h.devices[*by].credential);
    }
    append(entries, "device_credential", record_text(sign_record(c, "late", key)));
    append(entries, "device_authorization",
           record_text(sign_record(a, a.authorizer_id, by ? h.devices[*by].key : h.identity_keys[0])));
  };
  History h;
  h.recovered = false;
  h.revocations.push_back({h.revocation_of(1, "2026-02-01T00:00:00Z"), 0});  // the phone revokes the laptop
  struct Case {
    const char* name;
    std::function<void(std::vector<AdmissionLogEntry>&)> add;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"the revoked laptop revokes the phone, backdated before its own revocation",
       [&](auto& entries) {
         append(entries, "device_revocation",
                record_text(sign_record(h.revocation_of(0, "2026-01-20T00:00:00Z"), "laptop", h.devices[1].key)));
       },
       "active signer credential missing"},
      {"the phone revokes itself, backdated (its own device may)",
       [&](auto& entries) {
         append(entries, "device_revocation",
                record_text(sign_record(h.revocation_of(0, "2026-01-20T00:00:00Z"), "phone", h.devices[0].key)));
       },
       ""},
      {"the revoked laptop onboards a device, backdated before its revocation",
       [&](auto& entries) { device_entries(h, entries, "2026-01-10T00:00:00Z", 1); },
       "existing-device authorization is invalid"},
      {"the phone onboards the same device", [&](auto& entries) { device_entries(h, entries, "2026-01-10T00:00:00Z", 0); },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = h.entries();
    c.add(entries);
    const auto got = replay_account_history(entries, at(h.now.c_str()));
    if (c.detail.empty()) {
      EXPECT_TRUE(got.ok()) << got.error().message();
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.detail);
    }
  }

  // The identity key of a generation whose recovery is logged authorizes nothing after it, even a
  // device dated before the recovery.
  History recovered;
  auto entries = recovered.entries();
  device_entries(recovered, entries, "2026-02-10T00:00:00Z", std::nullopt);
  const auto got = replay_account_history(entries, at(recovered.now.c_str()));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "credential was issued outside its identity generation");
  // Logged before the recovery, the same device is fine.
  History before = recovered;
  Device& late = before.add("late", 1, "2026-02-10T00:00:00Z", std::nullopt);
  late.credential.nonce = "late";
  EXPECT_TRUE(replay_account_history(before.entries(), at(before.now.c_str())).ok());
}

TEST(LogOrder, MalformedTypedEntry) {
  const History h;
  auto entries = h.entries();
  entries[4].canonical_entry = entries[0].canonical_entry;  // a genesis logged as an authorization
  auto state = build_identity_state(entries, at(h.now.c_str()));
  ASSERT_TRUE(state.ok());
  const auto got = attach_authorizations(entries, state->credentials);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "malformed typed transparency entry");
}

}  // namespace
}  // namespace moxary::security
