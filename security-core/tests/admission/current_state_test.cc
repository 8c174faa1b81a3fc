// The current identity, device and device index checks against a forged state map, with
// alice's third device onboarded through a two-link chain (phone, laptop).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "admission/current_state.h"
#include "admission/direct_admission.h"
#include "admission/state_keys.h"
#include "objects/canonical_json.h"
#include "tests/forge/direct_admission_forge.h"

namespace moxary::security {
namespace {

using forge::DirectAdmissionForge;

const std::string kDevice2 = "alice-device-2";

DirectAdmissionForge chained_world() {
  auto f = DirectAdmissionForge::valid(3);
  f.accounts[0].devices[2].authorized_by = 1;
  f.derive();
  f.seal();
  return f;
}

Result<CurrentDeviceState> device_of(const DirectAdmissionForge& f, const std::string& account,
                                     const std::string& device) {
  auto map = verify_state_proofs(f.input.state_proofs, f.transparency.checkpoint.security_state_root);
  if (!map) return map.error();
  return current_device(*map, f.input.log_entries, account, device, *parse_rfc3339(f.now));
}

// Changes device 2's state, re-signing an authorization where the case says so and logging it.
void change_state(DirectAdmissionForge& f, const std::function<void(DirectAdmissionForge&, CurrentDeviceState&)>& edit) {
  f.sign_records();
  f.build_current_state();
  edit(f, f.device_states[device_state_key("alice", kDevice2)]);
  f.state_values.clear();
  f.prove();
}

void relog(DirectAdmissionForge& f, SignedObject<DeviceAuthorization>& authorization, const forge::SigningKey& key) {
  authorization = forge::sign_record(authorization.payload, authorization.signer_id, key);
  f.logged.push_back({"device_authorization", forge::record_text(authorization)});
}

struct Case {
  const char* name;
  std::function<void(DirectAdmissionForge&, CurrentDeviceState&)> edit;
  ErrorKind kind;
  std::string detail;
};

TEST(CurrentDevice, ChainOfTwoLinksPasses) {
  const auto f = chained_world();
  const auto got = device_of(f, "alice", kDevice2);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->authorization_chain.size(), 2u);
}

TEST(CurrentDevice, ChainRefusals) {
  const std::vector<Case> cases = {
      {"second link authorized as recovery authority",
       [](auto& f, auto& s) {
         s.authorization_chain[1].authorization.payload.authorizer_kind = AuthorizationKind::RecoveryAuthority;
         relog(f, s.authorization_chain[1].authorization, f.accounts[0].devices[0].key);
       },
       ErrorKind::InvalidObject, "authorizer credential chain authority mismatch"},
      {"first link authorized as an existing device",
       [](auto& f, auto& s) {
         s.authorization_chain[0].authorization.payload.authorizer_kind = AuthorizationKind::ExistingDevice;
         relog(f, s.authorization_chain[0].authorization, f.accounts[0].identity_key);
       },
       ErrorKind::InvalidObject, "authorizer credential chain authority mismatch"},
      {"link key not the one before it",
       [](auto& f, auto& s) { s.authorization_chain[1].authorization_public_key = f.accounts[0].devices[1].key.public_key(); },
       ErrorKind::InvalidObject, "authorizer credential chain authority mismatch"},
      {"link hash not its credential's",
       [](auto&, auto& s) { s.authorization_chain[1].credential_hash = s.authorization_chain[0].credential_hash; },
       ErrorKind::InvalidObject, "authorizer credential chain binding mismatch"},
      {"link of another account",
       [](auto& f, auto& s) { s.authorization_chain[0] = DirectAdmissionForge(f).chain_of(1, 1)[0]; },
       ErrorKind::InvalidObject, "authorizer credential chain binding mismatch"},
      {"link credential not logged",
       [](auto& f, auto& s) {
         const auto text = forge::record_text(s.authorization_chain[0].credential);
         std::erase_if(f.logged, [&](const auto& e) { return e.canonical_entry == text; });
       },
       ErrorKind::InvalidObject, "current state object lacks append-log inclusion"},
      {"device's own authorization by another key than the last link's",
       [](auto& f, auto& s) { s.authorization_public_key = f.accounts[0].devices[0].key.public_key(); },
       ErrorKind::InvalidObject, "existing-device authorizer chain mismatch"},
      {"existing-device authorization with no chain",
       [](auto&, auto& s) { s.authorization_chain.clear(); },
       ErrorKind::InvalidObject, "existing-device authorizer chain missing"},
      {"authorization signed under another id",
       [](auto& f, auto& s) {
         s.authorization.signer_id = "alice-phone";
         relog(f, s.authorization, f.accounts[0].devices[1].key);
       },
       ErrorKind::InvalidObject, "current credential authorization binding mismatch"},
      {"nine links", [](auto&, auto& s) { s.authorization_chain.resize(9, s.authorization_chain[0]); },
       ErrorKind::LimitExceeded, "device authorization chain"},
  };
  const auto valid = chained_world();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = valid;
    change_state(f, c.edit);
    const auto got = device_of(f, "alice", kDevice2);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind(), c.kind);
    EXPECT_EQ(got.error().message(), c.detail);
  }
}

TEST(CurrentDevice, IdentityAuthorizedDeviceMustHaveNoChain) {
  auto f = chained_world();
  f.sign_records();
  f.build_current_state();
  f.device_states[device_state_key("alice", "alice-phone")].authorization_chain =
      f.device_states[device_state_key("alice", "alice-laptop")].authorization_chain;
  f.state_values.clear();
  f.prove();
  const auto got = device_of(f, "alice", "alice-phone");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "identity authorization key mismatch");
}

TEST(CurrentDevice, AuthorizerExpiringAtTheNextIssueWasInactive) {
  auto f = chained_world();
  // The laptop's credential ends exactly when device 2's is issued.
  f.accounts[0].devices[2].credential.issued_at = "2026-01-04T00:00:00.000Z";
  f.accounts[0].devices[1].credential.expires_at = "2026-01-04T00:00:00.000Z";
  f.derive();
  f.seal();
  auto got = device_of(f, "alice", kDevice2);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "authorizer credential was inactive at authorization");
  // A millisecond later it was still active then; its own expiry since does not matter here.
  f.accounts[0].devices[1].credential.expires_at = "2026-01-04T00:00:00.001Z";
  f.derive();
  f.seal();
  got = device_of(f, "alice", kDevice2);
  EXPECT_TRUE(got.ok()) << got.error().message();
}

// Eight links pass end to end; a ninth is over the limit.
TEST(CurrentDevice, ChainLengthLimitEndToEnd) {
  for (const std::size_t devices : {9u, 10u}) {
    SCOPED_TRACE(devices);
    auto f = DirectAdmissionForge::valid(devices);
    for (std::size_t i = 1; i < devices; ++i) f.accounts[0].devices[i].authorized_by = i - 1;
    f.derive();
    f.seal();
    const auto got = verify_direct_admission(f.input);
    if (devices == 9) {
      EXPECT_TRUE(got.ok()) << got.error().message();
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().kind(), ErrorKind::LimitExceeded);
      EXPECT_EQ(got.error().message(), "device authorization chain");
    }
  }
}

TEST(CurrentIdentity, BindingAndProofs) {
  const auto f = chained_world();
  auto map = verify_state_proofs(f.input.state_proofs, f.transparency.checkpoint.security_state_root);
  ASSERT_TRUE(map.ok());
  auto got = current_identity(*map, f.input.log_entries, "alice");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->payload.generation, 1u);
  // Bob's genesis under alice's key: proven and logged, but not alice's.
  auto g = f;
  g.state_values.clear();
  g.state_values[identity_state_key("alice")] = forge::record_text(g.signed_geneses[1]);
  g.prove();
  map = verify_state_proofs(g.input.state_proofs, g.transparency.checkpoint.security_state_root);
  EXPECT_EQ(current_identity(*map, g.input.log_entries, "alice").error().message(), "current identity binding mismatch");
  // Not a signed genesis at all.
  g.state_values.clear();
  g.state_values[identity_state_key("alice")] = R"({"generation":1})";
  g.prove();
  map = verify_state_proofs(g.input.state_proofs, g.transparency.checkpoint.security_state_root);
  EXPECT_EQ(current_identity(*map, g.input.log_entries, "alice").error().message(), "invalid current identity state");
  // No proof at all.
  EXPECT_EQ(current_identity(*map, g.input.log_entries, "carol").error().message(), "current identity proof missing");
}

// (An index of 4,097 devices cannot be proven at all: its value is over the state leaf's
// canonical size limit.)
TEST(CurrentDeviceIndex, StrictlyAscendingDeviceIds) {
  const std::vector<std::pair<const char*, std::function<void(CurrentDeviceIndex&)>>> cases = {
      {"a device twice", [](auto& index) { index.devices.push_back(index.devices.back()); }},
      {"descending", [](auto& index) { std::swap(index.devices[0], index.devices[1]); }},
      {"another account's index", [](auto& index) { index.account_id = "bob"; }},
      // Byte order: "alice-Z" (0x5a) sorts before "alice-a" (0x61), and U+00E9 (0xc3 0xa9) after both.
      {"not in byte order", [](auto& index) { index.devices = {{"alice-\xc3\xa9", "h"}, {"alice-a", "h"}}; }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    auto f = chained_world();
    f.sign_records();
    f.build_current_state();
    change(f.device_indexes[device_index_state_key("alice")]);
    f.state_values.clear();
    f.prove();
    auto map = verify_state_proofs(f.input.state_proofs, f.transparency.checkpoint.security_state_root);
    ASSERT_TRUE(map.ok());
    EXPECT_EQ(current_device_index(*map, "alice").error().message(), "device index binding mismatch");
    EXPECT_EQ(current_device_index(*map, "carol").error().message(), "device index proof missing");
  }
  auto f = chained_world();
  f.sign_records();
  f.build_current_state();
  f.device_indexes[device_index_state_key("alice")].devices = {{"alice-Z", "h"}, {"alice-a", "h"}, {"alice-\xc3\xa9", "h"}};
  f.state_values.clear();
  f.prove();
  auto map = verify_state_proofs(f.input.state_proofs, f.transparency.checkpoint.security_state_root);
  EXPECT_TRUE(current_device_index(*map, "alice").ok());
}

// A signed credential or authorization's canonical bytes are built around its payload's: they
// must be exactly what writing the whole object gives, escapes and size limit included.
TEST(SignedCanonicalJson, EqualsTheWholeObjectWritten) {
  const auto f = chained_world();
  const auto device = device_of(f, "alice", kDevice2);
  ASSERT_TRUE(device.ok());
  struct Case {
    const char* name;
    std::string signer_id;
    std::string signature;
  };
  const Case cases[] = {
      {"as logged", device->credential.signer_id, device->credential.signature},
      {"quote and backslash", "a\"b\\c", "s\"ig"},
      {"control characters", std::string("a\x01\n\x1f", 4), "\t"},
      {"non-ASCII", "d\xc3\xa9vice-\xe2\x82\xac", "\xf0\x9f\x94\x91"},
      {"empty texts", "", ""},
      {"just within the size limit", std::string(kMaxCanonicalSize - 1200, 'x'), "s"},
      {"over the size limit", std::string(kMaxCanonicalSize, 'x'), "s"},
      {"over the limit by its escapes", std::string(kMaxCanonicalSize / 2, '"'), "s"},
  };
  auto expect_same = [](const auto& object, const std::string& name) {
    SCOPED_TRACE(name);
    const auto payload = record_canonical_json(object.payload);
    ASSERT_TRUE(payload.ok());
    const auto built = signed_canonical_json(object, *payload);
    const auto written = canonical_json(write_record(object));
    ASSERT_EQ(built.ok(), written.ok());
    if (written.ok()) {
      EXPECT_EQ(*built, *written);
    } else {
      EXPECT_EQ(built.error().kind(), written.error().kind());
      EXPECT_EQ(built.error().message(), written.error().message());
    }
  };
  for (const auto& c : cases) {
    auto credential = device->credential;
    credential.signer_id = c.signer_id;
    credential.signature = c.signature;
    expect_same(credential, std::string("credential, ") + c.name);
    auto authorization = device->authorization;
    authorization.signer_id = c.signer_id;
    authorization.signature = c.signature;
    expect_same(authorization, std::string("authorization, ") + c.name);
  }
}

}  // namespace
}  // namespace moxary::security
