// Test-only direct conversation world: two accounts with their identities and devices, a
// logged history, the current state (identities, device states with their authorization
// chains, device indexes, the conversation's binding), a pinned and a current checkpoint, and
// the DirectAdmissionInput that carries all of it. Every step can be redone after a change:
//
//   auto f = forge::DirectAdmissionForge::valid();         // passes, decision known
//   f.accounts[1].devices[0].credential.expires_at = …;    // a payload change
//   f.derive(); f.seal();                                    // hashes follow, all re-signed
//
// derive() recomputes every field that names a hash (authorizations, index entries, the
// acceptance's establishment hash); skip it to leave one dangling. seal() runs the three
// stages sign_records(), build_current_state() and prove(); a test may stop after any stage,
// change what that stage built (`logged`, `device_states`, `state_values`, …) and run the rest.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "admission/admission_records.h"
#include "admission/state_keys.h"
#include "admission/state_records.h"
#include "objects/canonical_json.h"
#include "objects/merkle_proofs.h"
#include "objects/transparency_leaf.h"
#include "tests/forge/checkpoint_forge.h"
#include "tests/forge/merkle_forge.h"
#include "tests/forge/p256_signer.h"
#include "tests/forge/signed_records.h"
#include "tests/forge/state_map_forge.h"

namespace moxary::security::forge {

struct DirectForgeDevice {
  SigningKey key;
  SigningKey agreement_key;  // stands for the ECDH key: only its public point matters here
  DeviceCredential credential;
  std::string signer_id;  // of the credential; the device id unless a test changes it
  // Who authorized it: nothing for the identity key, else the index of a device of the same
  // account. The authorization payload follows from it in derive().
  std::optional<std::size_t> authorized_by;
  DeviceAuthorization authorization;
  std::optional<std::string> authorization_signer_id;  // default: the authorizer's id
};

struct DirectForgeAccount {
  std::string id;
  SigningKey identity_key;
  AccountIdentityGenesis genesis;
  std::vector<DirectForgeDevice> devices;
};

struct DirectForgeEntry {
  std::string entry_type;
  std::string canonical_entry;
};

struct DirectAdmissionForge {
  std::vector<DirectForgeAccount> accounts;
  std::string conversation_id = "conv-1";
  DirectConversationEstablishment establishment;
  DirectConversationAcceptance acceptance;
  std::pair<std::size_t, std::size_t> establishment_signer{0, 0};  // (account, device)
  std::pair<std::size_t, std::size_t> acceptance_signer{1, 0};
  std::string now = "2026-03-01T12:00:30.000Z";
  std::string generated_at = "2026-03-01T12:00:20.000Z";
  // Entries the log holds before the forge's own (the pinned checkpoint covers them).
  std::vector<DirectForgeEntry> earlier_entries;
  // Entries logged after the devices and before the establishment and acceptance.
  std::vector<DirectForgeEntry> before_binding;
  // Entries logged after the forge's own.
  std::vector<DirectForgeEntry> later_entries;

  // Products of sign_records().
  std::vector<SignedObject<AccountIdentityGenesis>> signed_geneses;             // per account
  std::vector<std::vector<SignedObject<DeviceCredential>>> signed_credentials;  // per device
  std::vector<std::vector<SignedObject<DeviceAuthorization>>> signed_authorizations;
  SignedObject<DirectConversationEstablishment> signed_establishment;
  SignedObject<DirectConversationAcceptance> signed_acceptance;
  std::vector<DirectForgeEntry> logged;

  // Products of build_current_state(), keyed by state key.
  std::map<std::string, CurrentDeviceState> device_states;
  std::map<std::string, CurrentDeviceIndex> device_indexes;
  std::optional<JsonValue> binding;  // the "direct:" value; nothing leaves the key absent

  // Products of prove().
  std::map<std::string, std::optional<std::string>> state_values;  // nullopt: proven absent
  BundleForge transparency = BundleForge::valid();
  DirectAdmissionInput input;

  // Accounts "alice" and "bob", each with a phone authorized by its identity key and a laptop
  // onboarded by the phone; alice's phone establishes, bob's phone accepts.
  static DirectAdmissionForge valid(std::size_t devices_per_account = 2) {
    DirectAdmissionForge f;
    for (const char* name : {"alice", "bob"}) {
      DirectForgeAccount account{name, SigningKey(std::string("identity:") + name), {}, {}};
      account.genesis.account_id = name;
      account.genesis.generation = 1;
      account.genesis.signing_public_key = account.identity_key.public_key();
      account.genesis.created_at = "2026-01-01T00:00:00.000Z";
      account.genesis.nonce = std::string("genesis-") + name;
      for (std::size_t i = 0; i < devices_per_account; ++i) {
        const std::string device_id =
            std::string(name) + (i == 0 ? "-phone" : i == 1 ? "-laptop" : "-device-" + std::to_string(i));
        f.add_device(account, device_id, i == 0 ? std::nullopt : std::optional<std::size_t>(0));
      }
      f.accounts.push_back(std::move(account));
    }
    f.establishment.conversation_id = f.conversation_id;
    f.establishment.participant_account_ids = {"alice", "bob"};
    f.establishment.participant_identity_generations = {1, 1};
    f.establishment.established_at = "2026-02-01T00:00:00.000Z";
    f.establishment.nonce = "establishment-nonce";
    f.acceptance.conversation_id = f.conversation_id;
    f.acceptance.participant_account_ids = {"alice", "bob"};
    f.acceptance.participant_identity_generations = {1, 1};
    f.acceptance.accepted_at = "2026-02-01T00:05:00.000Z";
    f.acceptance.nonce = "acceptance-nonce";
    f.earlier_entries.push_back({"service_note", R"({"note":"genesis of the log"})"});
    f.derive();
    f.seal();
    return f;
  }

  static void add_device(DirectForgeAccount& account, const std::string& device_id,
                         std::optional<std::size_t> authorized_by) {
    DirectForgeDevice d{SigningKey("device:" + device_id), SigningKey("agreement:" + device_id), {}, device_id,
                   authorized_by, {}, std::nullopt};
    d.credential.account_id = account.id;
    d.credential.identity_generation = account.genesis.generation;
    d.credential.device_id = device_id;
    d.credential.encryption_public_key = d.agreement_key.public_key();
    d.credential.signing_public_key = d.key.public_key();
    d.credential.issued_at = authorized_by ? "2026-01-03T00:00:00.000Z" : "2026-01-02T00:00:00.000Z";
    d.credential.expires_at = "2026-07-01T00:00:00.000Z";
    d.credential.capabilities = {"message_signing", "device_onboarding"};
    d.credential.nonce = "credential-" + device_id;
    account.devices.push_back(std::move(d));
  }

  // A logged revocation of device `device` of account `account`, signed by device `signer` of
  // the same account.
  DirectForgeEntry revocation(std::size_t account, std::size_t device, std::size_t signer,
                              const std::string& revoked_at) const {
    const DirectForgeDevice& revoked = accounts[account].devices[device];
    DeviceRevocation r;
    r.account_id = accounts[account].id;
    r.identity_generation = revoked.credential.identity_generation;
    r.device_id = revoked.credential.device_id;
    r.credential_hash = hash_of(revoked.credential);
    r.revoked_at = revoked_at;
    r.reason = "lost";
    r.nonce = "revoke-" + r.device_id;
    const DirectForgeDevice& by = accounts[account].devices[signer];
    return {"device_revocation", record_text(sign_record(r, by.credential.device_id, by.key))};
  }

  // Takes a device out of the current state (its state, its index entry) and the recipients,
  // after a seal: the state of a service that saw its revocation.
  void drop_from_current_state(std::size_t account, std::size_t device) {
    const std::string& account_id = accounts[account].id;
    const std::string device_id = accounts[account].devices[device].credential.device_id;
    sign_records();
    build_current_state();
    device_states.erase(device_state_key(account_id, device_id));
    std::erase_if(device_indexes[device_index_state_key(account_id)].devices,
                  [&](const CurrentDeviceIndexEntry& e) { return e.device_id == device_id; });
    state_values.clear();
    prove();
    std::erase_if(input.recipients, [&](const DirectAdmissionRecipient& r) {
      return r.account_id == account_id && r.device_id == device_id;
    });
  }

  static std::string hash_of(const DeviceCredential& c) {
    auto h = record_object_hash(c);
    return h ? *h : std::string();
  }

  // Recomputes the fields that name hashes or follow from `authorized_by`.
  void derive() {
    for (auto& account : accounts) {
      for (auto& d : account.devices) {
        d.authorization.credential_hash = hash_of(d.credential);
        if (d.authorized_by) {
          const DirectForgeDevice& by = account.devices[*d.authorized_by];
          d.authorization.authorizer_kind = AuthorizationKind::ExistingDevice;
          d.authorization.authorizer_id = by.credential.device_id;
          d.authorization.authorizer_credential_hash = hash_of(by.credential);
        } else {
          d.authorization.authorizer_kind = AuthorizationKind::AccountIdentity;
          d.authorization.authorizer_id = account.id;
          d.authorization.authorizer_credential_hash.reset();
        }
      }
    }
    auto h = record_object_hash(establishment);
    acceptance.establishment_hash = h ? *h : std::string();
  }

  const SigningKey& authorization_key(const DirectForgeAccount& account, const DirectForgeDevice& d) const {
    return d.authorized_by ? account.devices[*d.authorized_by].key : account.identity_key;
  }

  void sign_records() {
    signed_geneses.clear();
    signed_credentials.clear();
    signed_authorizations.clear();
    logged = earlier_entries;
    for (const auto& account : accounts) {
      signed_geneses.push_back(sign_record(account.genesis, account.id, account.identity_key));
      logged.push_back({"account_identity_genesis", record_text(signed_geneses.back())});
    }
    for (const auto& account : accounts) {
      signed_credentials.emplace_back();
      signed_authorizations.emplace_back();
      for (const auto& d : account.devices) {
        signed_credentials.back().push_back(sign_record(d.credential, d.signer_id, d.key));
        logged.push_back({"device_credential", record_text(signed_credentials.back().back())});
        signed_authorizations.back().push_back(
            sign_record(d.authorization, d.authorization_signer_id.value_or(d.authorization.authorizer_id),
                        authorization_key(account, d)));
        logged.push_back({"device_authorization", record_text(signed_authorizations.back().back())});
      }
    }
    const auto& [ea, ed] = establishment_signer;
    const auto& [aa, ad] = acceptance_signer;
    signed_establishment = sign_record(establishment, accounts[ea].devices[ed].credential.device_id,
                                       accounts[ea].devices[ed].key);
    signed_acceptance = sign_record(acceptance, accounts[aa].devices[ad].credential.device_id,
                                    accounts[aa].devices[ad].key);
    logged.insert(logged.end(), before_binding.begin(), before_binding.end());
    logged.push_back({"direct_conversation_establishment", record_text(signed_establishment)});
    logged.push_back({"direct_conversation_acceptance", record_text(signed_acceptance)});
    logged.insert(logged.end(), later_entries.begin(), later_entries.end());
  }

  // The authorization chain of a device: the devices that onboarded it, identity side first.
  std::vector<CurrentAuthorizationLink> chain_of(std::size_t a, std::size_t i) const {
    std::vector<CurrentAuthorizationLink> chain;
    std::optional<std::size_t> at = accounts[a].devices[i].authorized_by;
    while (at) {
      const DirectForgeDevice& d = accounts[a].devices[*at];
      chain.insert(chain.begin(), CurrentAuthorizationLink{hash_of(d.credential), signed_credentials[a][*at],
                                                           signed_authorizations[a][*at],
                                                           authorization_key(accounts[a], d).public_key()});
      at = d.authorized_by;
    }
    return chain;
  }

  void build_current_state() {
    device_states.clear();
    device_indexes.clear();
    for (std::size_t a = 0; a < accounts.size(); ++a) {
      const DirectForgeAccount& account = accounts[a];
      CurrentDeviceIndex index{account.id, {}};
      for (std::size_t i = 0; i < account.devices.size(); ++i) {
        const DirectForgeDevice& d = account.devices[i];
        CurrentDeviceState state;
        state.credential_hash = hash_of(d.credential);
        state.credential = signed_credentials[a][i];
        state.authorization = signed_authorizations[a][i];
        state.authorization_public_key = authorization_key(account, d).public_key();
        state.authorization_chain = chain_of(a, i);
        device_states[device_state_key(account.id, d.credential.device_id)] = std::move(state);
        index.devices.push_back({d.credential.device_id, hash_of(d.credential)});
      }
      std::sort(index.devices.begin(), index.devices.end(),
                [](const auto& x, const auto& y) { return x.device_id < y.device_id; });
      device_indexes[device_index_state_key(account.id)] = std::move(index);
    }
    JsonValue value = JsonValue::object();
    value.add("establishment", write_record(signed_establishment));
    value.add("acceptance", write_record(signed_acceptance));
    binding = std::move(value);
  }

  static std::string text_of(const JsonValue& v) {
    auto bytes = canonical_json(v);
    return bytes ? *bytes : std::string();
  }

  // State values from the structures, unless a test set a key's value itself beforehand.
  void write_state_values() {
    auto put = [&](const std::string& key, std::string text) { state_values.try_emplace(key, std::move(text)); };
    for (std::size_t a = 0; a < accounts.size(); ++a) {
      put(identity_state_key(accounts[a].id), record_text(signed_geneses[a]));
    }
    for (const auto& [key, state] : device_states) put(key, text_of(write_record(state)));
    for (const auto& [key, index] : device_indexes) put(key, text_of(write_record(index)));
    if (binding) put(direct_state_key(conversation_id), text_of(*binding));
  }

  // The log, the state map, both checkpoints and the input.
  void prove() {
    write_state_values();
    MerkleTreeForge tree;
    for (const auto& entry : logged) {
      auto leaf = canonical_transparency_leaf(entry.entry_type, entry.canonical_entry);
      tree.append(leaf ? *leaf : std::string());
    }
    StateMapForge state;
    for (const auto& [key, value] : state_values) {
      if (value) state.set(key, *value);
    }
    const std::size_t pinned_size = earlier_entries.size();
    transparency.checkpoint.tree_size = tree.size();
    transparency.checkpoint.root_hash = tree.root();
    transparency.checkpoint.security_state_root = state.root();
    transparency.sign_checkpoint();

    input = DirectAdmissionInput{};
    input.conversation_id = conversation_id;
    input.expected_account_ids = {};
    for (const auto& account : accounts) input.expected_account_ids.push_back(account.id);
    input.generated_at = generated_at;
    input.checkpoint = transparency.bundle;
    input.pinned_checkpoint = transparency.checkpoint;
    input.pinned_checkpoint.tree_size = pinned_size;
    input.pinned_checkpoint.root_hash = tree.root(pinned_size);
    input.pinned_checkpoint.timestamp = "2026-03-01T11:00:00.000Z";
    input.consistency_proof = tree.consistency(pinned_size, tree.size());
    for (std::size_t i = 0; i < logged.size(); ++i) {
      AdmissionLogEntry entry;
      entry.log_index = i + 1;
      entry.object_hash = object_hash_of_canonical(logged[i].canonical_entry);
      entry.entry_type = logged[i].entry_type;
      entry.canonical_entry = logged[i].canonical_entry;
      entry.leaf_hash = tree.leaf_hash(i);
      entry.proof = tree.inclusion(i, tree.size());
      input.log_entries.push_back(std::move(entry));
    }
    for (const auto& [key, value] : state_values) input.state_proofs.push_back(state.proof(key));
    for (const auto& account : accounts) {
      for (const auto& d : account.devices) {
        input.recipients.push_back({account.id, d.credential.device_id, account.id + "-user", "0001",
                                    d.credential.encryption_public_key, d.credential.signing_public_key,
                                    false, "automatic"});
      }
    }
    auto hash = record_object_hash(transparency.bundle.checkpoint);
    input.expected_checkpoint_hash = hash ? *hash : std::string();
    input.now = now;
  }

  void seal() {
    sign_records();
    build_current_state();
    state_values.clear();
    prove();
  }

  // Compact JSON in written order; unlike canonical JSON it has no size limit, and an admission
  // input is far larger than one signed object.
  static void append_json(std::string& out, const JsonValue& v) {
    switch (v.type()) {
      case JsonValue::Type::Null: out += "null"; break;
      case JsonValue::Type::Bool: out += v.as_bool() ? "true" : "false"; break;
      case JsonValue::Type::Integer:
        out += v.integer_is_negative() ? std::to_string(*v.as_i64()) : std::to_string(*v.as_u64());
        break;
      case JsonValue::Type::Float: out += v.as_string(); break;
      case JsonValue::Type::String: append_canonical_string(out, v.as_string()); break;
      case JsonValue::Type::Array: {
        out += '[';
        for (std::size_t i = 0; i < v.as_array().size(); ++i) {
          if (i > 0) out += ',';
          append_json(out, v.as_array()[i]);
        }
        out += ']';
        break;
      }
      case JsonValue::Type::Object: {
        out += '{';
        bool first = true;
        for (const auto& member : v.as_object()) {
          if (!first) out += ',';
          first = false;
          append_canonical_string(out, member.key);
          out += ':';
          append_json(out, member.value);
        }
        out += '}';
        break;
      }
    }
  }

  static std::string json_text(const JsonValue& v) {
    std::string out;
    append_json(out, v);
    return out;
  }

  std::string input_text() const { return json_text(write_record(input)); }

  // The decision the input must give, written out by hand: keys in their declared order.
  std::string expected_decision() const {
    std::string out = "{\"checkpointHash\":\"" + input.expected_checkpoint_hash + "\",\"authorizedRecipients\":[";
    bool first = true;
    for (const auto& account : accounts) {
      for (const auto& d : account.devices) {
        if (!first) out += ',';
        first = false;
        out += "{\"accountId\":\"" + account.id + "\",\"identityGeneration\":" +
               std::to_string(d.credential.identity_generation) + ",\"deviceId\":\"" + d.credential.device_id +
               "\",\"encryptionPublicKey\":\"" + d.credential.encryption_public_key +
               "\",\"signingPublicKey\":\"" + d.credential.signing_public_key + "\",\"credentialHash\":\"" +
               hash_of(d.credential) + "\"}";
      }
    }
    return out + "]}";
  }
};

}  // namespace moxary::security::forge
