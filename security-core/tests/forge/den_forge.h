// Test-only Den world for room admission: accounts with devices, a governance chain, Den and
// room policies, approvals and a room binding, all signed and logged in the order a test
// scripts them; then the log tree, the state map and the checkpoints, sealed into one
// RoomAdmissionInput that verifies. A test changes one thing before `input()` (to keep
// everything consistent) or in the input it answers (to break one link).
//
//   forge::DenForge den;                       // "den-1", room "room-1", key version 1
//   auto& owner = den.add_account("owner", 2);
//   den.genesis(owner);
//   den.den_policy(owner, controls);
//   ...
//   RoomAdmissionInput input = den.input();
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "admission/admission_records.h"
#include "admission/state_records.h"
#include "cedar/policy_evaluation.h"
#include "objects/canonical_json.h"
#include "objects/security_records.h"
#include "objects/transparency_leaf.h"
#include "tests/forge/merkle_forge.h"
#include "tests/forge/p256_signer.h"
#include "tests/forge/signed_records.h"
#include "tests/forge/state_map_forge.h"

namespace moxary::security::forge {

struct DenDevice {
  std::string id;
  SigningKey key;
  std::string encryption_public_key;
  SignedObject<DeviceCredential> credential;
  SignedObject<DeviceAuthorization> authorization;
  std::string credential_hash;
  bool current = true;  // false once revoked: out of the device index and the recipients
};

struct DenAccount {
  std::string id;
  SigningKey identity_key;
  SignedObject<AccountIdentityGenesis> genesis;
  std::deque<DenDevice> devices;  // deque: references stay valid as devices are added
  std::uint32_t generation = 1;   // the current identity generation: its key is `identity_key`
  const DenDevice& device(std::size_t i = 0) const { return devices.at(i); }
};

// One membership grant's evidence, as the member state will carry it.
struct AdmissionEvidence {
  std::string action = "den_identity_admission";
  std::vector<std::string> approval_hashes;
};

// Sparse state map proofs for many keys at once: each leaf hashed once and the tree walked
// once, where proving key by key would rehash every leaf per proof (the bench's Dens hold
// thousands of keys). Built from the same definitions as StateMapForge.
class BulkStateProofs {
 public:
  explicit BulkStateProofs(const std::map<std::string, std::string>& values) {
    for (const auto& [key, value] : values) {
      auto leaf = state_leaf_digest(key, value);
      items_.push_back({state_path(key), leaf ? *leaf : Sha256Digest{}, key, value, {}});
    }
    std::sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) { return a.path < b.path; });
    for (std::size_t i = 0; i < items_.size(); ++i) {
      items_[i].siblings.resize(kStateMapDepth);
      index_[items_[i].key] = i;
    }
    root_ = base64url_encode(digest(0, 0, items_.size(), true));
  }

  const std::string& root() const { return root_; }

  SecurityStateProof proof(const std::string& key) const {
    SecurityStateProof proof;
    proof.key = key;
    if (auto it = index_.find(key); it != index_.end()) {
      const Item& item = items_[it->second];
      proof.value = item.value;
      std::vector<std::string> siblings;
      for (const auto& s : item.siblings) siblings.push_back(base64url_encode(s));
      proof.siblings = TextList(siblings);
      return proof;
    }
    // Absent: the far side's digest at each level along the key's path.
    const Sha256Digest path = state_path(key);
    std::size_t lo = 0, hi = items_.size();
    std::vector<std::string> siblings(kStateMapDepth);
    for (std::size_t level = 0; level < kStateMapDepth; ++level) {
      const std::size_t mid = split(level, lo, hi);
      const bool right = state_path_bit(path, level);
      const auto [far_lo, far_hi] = right ? std::pair{lo, mid} : std::pair{mid, hi};
      siblings[kStateMapDepth - 1 - level] = base64url_encode(digest(level + 1, far_lo, far_hi, false));
      if (right) lo = mid; else hi = mid;
    }
    proof.siblings = TextList(siblings);
    return proof;
  }

 private:
  struct Item {
    Sha256Digest path;
    Sha256Digest leaf;
    std::string key;
    std::string value;
    std::vector<Sha256Digest> siblings;  // [0] beside the leaf
  };

  // First index in [lo, hi) whose path bit at `level` is 1 (items are sorted by path).
  std::size_t split(std::size_t level, std::size_t lo, std::size_t hi) const {
    std::size_t mid = lo;
    while (mid < hi && !state_path_bit(items_[mid].path, level)) ++mid;
    return mid;
  }

  // Digest of the subtree at `level` holding items [lo, hi); with `record`, each item's
  // sibling at every level below is noted on the way.
  Sha256Digest digest(std::size_t level, std::size_t lo, std::size_t hi, bool record) const {
    const auto& empty = sparse_empty_digests();
    if (lo == hi) return empty[level];
    if (hi - lo == 1) {
      Item& item = const_cast<Item&>(items_[lo]);
      Sha256Digest d = item.leaf;
      for (std::size_t l = kStateMapDepth; l-- > level;) {
        if (record) item.siblings[kStateMapDepth - 1 - l] = empty[l + 1];
        d = state_path_bit(item.path, l) ? node_hash_digest(empty[l + 1], d) : node_hash_digest(d, empty[l + 1]);
      }
      return d;
    }
    const std::size_t mid = split(level, lo, hi);
    const Sha256Digest left = digest(level + 1, lo, mid, record);
    const Sha256Digest right = digest(level + 1, mid, hi, record);
    if (record) {
      for (std::size_t i = lo; i < hi; ++i) {
        const_cast<Item&>(items_[i]).siblings[kStateMapDepth - 1 - level] = i < mid ? right : left;
      }
    }
    return node_hash_digest(left, right);
  }

  std::vector<Item> items_;
  std::map<std::string, std::size_t> index_;
  std::string root_;
};

// RFC 9162 tree hashes with every subtree hash computed once (the recursion's ranges form one
// fixed tree), for logs of thousands of entries.
class BulkMerkleTree {
 public:
  void append(std::string_view leaf_bytes) { leaves_.push_back(leaf_hash_digest(leaf_bytes)); }
  std::string leaf_hash(std::size_t i) const { return base64url_encode(leaves_[i]); }
  std::string root(std::size_t size) const { return base64url_encode(mth(0, size)); }

  InclusionProof inclusion(std::size_t index, std::size_t size) const {
    InclusionProof proof{index, size, {}};
    path(index, 0, size, proof.audit_path);
    return proof;
  }

  ConsistencyProof consistency(std::size_t first, std::size_t second) const {
    ConsistencyProof proof{first, second, {}};
    if (first > 0 && first < second) subproof(first, 0, second, true, proof.audit_path);
    return proof;
  }

 private:
  static std::size_t largest_power_below(std::size_t n) {
    std::size_t k = 1;
    while (k * 2 < n) k *= 2;
    return k;
  }

  Sha256Digest mth(std::size_t begin, std::size_t end) const {
    if (end - begin == 0) return sha256(std::string_view());
    if (end - begin == 1) return leaves_[begin];
    auto it = memo_.find({begin, end});
    if (it != memo_.end()) return it->second;
    const std::size_t k = largest_power_below(end - begin);
    const Sha256Digest d = node_hash_digest(mth(begin, begin + k), mth(begin + k, end));
    memo_.emplace(std::pair{begin, end}, d);
    return d;
  }

  void path(std::size_t m, std::size_t begin, std::size_t end, TextList& out) const {
    if (end - begin <= 1) return;
    const std::size_t k = largest_power_below(end - begin);
    if (m < k) {
      path(m, begin, begin + k, out);
      out.push_back(base64url_encode(mth(begin + k, end)));
    } else {
      path(m - k, begin + k, end, out);
      out.push_back(base64url_encode(mth(begin, begin + k)));
    }
  }

  void subproof(std::size_t m, std::size_t begin, std::size_t end, bool complete,
                TextList& out) const {
    if (m == end - begin) {
      if (!complete) out.push_back(base64url_encode(mth(begin, end)));
      return;
    }
    const std::size_t k = largest_power_below(end - begin);
    if (m <= k) {
      subproof(m, begin, begin + k, complete, out);
      out.push_back(base64url_encode(mth(begin + k, end)));
    } else {
      subproof(m - k, begin + k, end, false, out);
      out.push_back(base64url_encode(mth(begin, begin + k)));
    }
  }

  std::vector<Sha256Digest> leaves_;
  mutable std::map<std::pair<std::size_t, std::size_t>, Sha256Digest> memo_;
};

class DenForge {
 public:
  std::string den_id = "den-1";
  std::string room_id = "room-1";
  std::uint32_t key_version = 1;
  std::string now = "2026-03-01T12:00:00Z";
  std::uint32_t manifest_generation = 3;
  std::string manifest_hash = "bWFuaWZlc3QtaGFzaC1mb3ItdGhlLWRlbi1mb3JnZQ";
  SigningKey log_key{"den-forge-log"};

  // ---- accounts and devices ----

  DenAccount& add_account(const std::string& name, std::size_t devices) {
    DenAccount& account = accounts_.emplace_back(DenAccount{name, SigningKey("identity:" + name), {}, {}});
    AccountIdentityGenesis genesis;
    genesis.account_id = name;
    genesis.generation = 1;
    genesis.signing_public_key = account.identity_key.public_key();
    genesis.created_at = "2026-01-01T00:00:00Z";
    genesis.nonce = "nonce-" + name;
    account.genesis = sign_record(genesis, name, account.identity_key);
    log("account_identity_genesis", account.genesis);
    set_state("identity:" + name, record_text(account.genesis));
    for (std::size_t i = 0; i < devices; ++i) add_device(account);
    return account;
  }

  // `id` defaults to the account's name and a number ("alice-d1").
  DenDevice& add_device(DenAccount& account, std::optional<std::string> device_id = std::nullopt) {
    const std::string id = device_id.value_or(account.id + "-d" + std::to_string(account.devices.size() + 1));
    DenDevice& device = account.devices.emplace_back(
        DenDevice{id, SigningKey("device:" + id), SigningKey("enc:" + id).public_key(), {}, {}, {}});
    DeviceCredential credential;
    credential.account_id = account.id;
    credential.identity_generation = account.generation;
    credential.device_id = id;
    credential.encryption_public_key = device.encryption_public_key;
    credential.signing_public_key = device.key.public_key();
    // A later generation's devices are issued within it, after its recovery.
    credential.issued_at = account.generation == 1 ? std::string("2026-01-02T00:00:00Z") : stamp();
    credential.expires_at = "2027-01-01T00:00:00Z";
    credential.capabilities = {"device_onboarding"};
    credential.nonce = "nonce-" + id;
    device.credential = sign_record(credential, id, device.key);
    device.credential_hash = hash_of(credential);
    DeviceAuthorization authorization;
    authorization.credential_hash = device.credential_hash;
    authorization.authorizer_kind = AuthorizationKind::AccountIdentity;
    authorization.authorizer_id = account.id;
    device.authorization = sign_record(authorization, account.id, account.identity_key);
    log("device_credential", device.credential);
    log("device_authorization", device.authorization);
    publish_device(account, device);
    return device;
  }

  // Logs the revocation of `account`'s device `device`, signed by `signer`. The current state
  // follows (the device leaves its index and the recipients) unless `stale_state`, which keeps
  // reporting the device as current.
  void revoke_device(const DenDevice& signer, DenAccount& account, std::size_t device,
                     bool stale_state = false) {
    DenDevice& revoked = account.devices.at(device);
    DeviceRevocation revocation;
    revocation.account_id = account.id;
    revocation.identity_generation = revoked.credential.payload.identity_generation;
    revocation.device_id = revoked.id;
    revocation.credential_hash = revoked.credential_hash;
    revocation.revoked_at = stamp();
    revocation.reason = "lost";
    revocation.nonce = "revoke-" + revoked.id;
    log("device_revocation", sign_record(revocation, signer.id, signer.key));
    if (stale_state) return;
    revoked.current = false;
    state_.erase("device:" + account.id + ":" + revoked.id);
    state_keys_.erase("device:" + account.id + ":" + revoked.id);
    publish_index(account);
  }

  // Logs a recovery of `account`'s identity to generation 2, signed as the recovering device
  // signs it (with the new identity key: the old one is what was lost), and its new genesis,
  // which becomes the current identity. Its devices and memberships stay of generation 1;
  // devices added and grants made afterwards are of generation 2. `recovery_signer`, when set,
  // signs the recovery instead of the new key (a forged recovery).
  void recover_identity(DenAccount& account, const SigningKey* recovery_signer = nullptr) {
    const SigningKey next("identity2:" + account.id);
    IdentityRecovery recovery;
    recovery.account_id = account.id;
    recovery.previous_generation = 1;
    recovery.new_generation = 2;
    recovery.new_signing_public_key = next.public_key();
    recovery.recovered_at = stamp();
    recovery.nonce = "recovery-" + account.id;
    log("identity_recovery", sign_record(recovery, account.id, recovery_signer ? *recovery_signer : next));
    AccountIdentityGenesis genesis = account.genesis.payload;
    genesis.generation = 2;
    genesis.signing_public_key = next.public_key();
    genesis.created_at = recovery.recovered_at;
    auto signed_genesis = sign_record(genesis, account.id, next);
    log("account_identity_genesis", signed_genesis);
    set_state("identity:" + account.id, record_text(signed_genesis));
    account.identity_key = next;
    account.generation = 2;
  }

  // Drops the devices of `account`'s replaced identity generations from the current state, as
  // the service does when a recovery completes (nothing is logged for them).
  void retire_old_devices(DenAccount& account) {
    for (auto& d : account.devices) {
      if (d.credential.payload.identity_generation == account.generation || !d.current) continue;
      d.current = false;
      state_.erase("device:" + account.id + ":" + d.id);
      state_keys_.erase("device:" + account.id + ":" + d.id);
    }
    publish_index(account);
  }

  // ---- governance ----

  // Changes the next event before it is signed (the member states follow the script, not it).
  std::function<void(DenGovernanceEvent&)> tamper_next_event;

  std::string genesis(const DenAccount& owner) {
    return govern(owner.device(), GovernanceAction::DenGenesis, owner, "owner", "Owner");
  }

  // Logs one event signed by `signer`; the member states follow it (a grant takes `evidence`).
  std::string govern(const DenDevice& signer, GovernanceAction action, const DenAccount& subject,
                     std::optional<std::string> role, std::optional<std::string> display_name,
                     const AdmissionEvidence& evidence = {}) {
    DenGovernanceEvent event;
    event.den_id = den_id;
    event.sequence = ++sequence_;
    event.action = action;
    event.subject_account_id = subject.id;
    event.subject_identity_generation = subject.generation;
    event.role = std::move(role);
    event.display_name = std::move(display_name);
    event.prior_state_hash = head_hash.empty() ? std::string(kDenGovernanceGenesisLabel) : head_hash;
    event.occurred_at = stamp();
    event.nonce = "gov-" + std::to_string(sequence_);
    if (tamper_next_event) {
      tamper_next_event(event);
      tamper_next_event = nullptr;
    }
    auto signed_event = sign_record(event, signer.id, signer.key);
    const std::string hash = hash_of(event);
    log("den_governance_event", signed_event);
    switch (action) {
      case GovernanceAction::DenGenesis:
      case GovernanceAction::MembershipGrant: {
        CurrentMemberState member;
        member.account_id = subject.id;
        member.identity_generation = subject.generation;
        member.role = *event.role;
        member.governance_event_hash = hash;
        if (action == GovernanceAction::MembershipGrant) {
          member.admission_approval_hashes = evidence.approval_hashes;
          member.admission_policy_hash = den_policy_hash;
          member.admission_governance_hash = event.prior_state_hash;
          member.admission_event_hash = hash;
          member.admission_action = evidence.action;
        }
        members_[subject.id] = member;
        break;
      }
      case GovernanceAction::MembershipRevocation:
        members_.erase(subject.id);
        break;
      case GovernanceAction::RoleGrant:
        members_[subject.id].role = *event.role;
        members_[subject.id].governance_event_hash = hash;
        break;
      case GovernanceAction::RoleRevocation:
        members_[subject.id].role = "member";
        members_[subject.id].governance_event_hash = hash;
        break;
    }
    head_hash = hash;
    head_text = record_text(signed_event);
    return hash;
  }

  std::string grant(const DenDevice& signer, const DenAccount& subject,
                    const AdmissionEvidence& evidence = {}) {
    return govern(signer, GovernanceAction::MembershipGrant, subject, "member", subject.id, evidence);
  }

  // ---- policies ----

  SecurityPolicyEnvelope policy_payload(const std::string& scope_kind, const std::string& scope_id,
                                        const PolicyControls& controls, const DenAccount& signer) {
    SecurityPolicyEnvelope policy;
    policy.scope_kind = scope_kind;
    policy.scope_id = scope_id;
    policy.cedar_language_version = "4.0";
    policy.controls = controls;
    policy.override_mode = RoomOverrideMode::RoomsMayOverride;
    policy.cedar_policy = std::string(kDenPolicyTemplate);
    policy.signer_identity = signer.id;
    policy.activation_time = stamp();
    policy.nonce = "policy-" + std::to_string(log_.size());
    return policy;
  }

  // Changes the next policy or room binding before it is signed.
  std::function<void(SecurityPolicyEnvelope&)> tamper_next_policy;
  std::function<void(RoomSecurityBinding&)> tamper_next_binding;

  // Logs a Den policy signed by `signer`'s first device (or `device`); later grants are admitted
  // under it.
  SignedObject<SecurityPolicyEnvelope> den_policy(const DenAccount& signer, const PolicyControls& controls,
                                                  const DenDevice* device = nullptr) {
    if (device == nullptr) device = &signer.device();
    auto payload = policy_payload("den", den_id, controls, signer);
    if (tamper_next_policy) {
      tamper_next_policy(payload);
      tamper_next_policy = nullptr;
    }
    auto policy = sign_record(payload, device->id, device->key);
    log("security_policy_version", policy);
    den_policy_hash = hash_of(policy.payload);
    den_policy_signed = policy;
    active_policy = policy;
    active_policy_log_index = log_.size();
    set_state("policy:den:" + den_id, record_text(policy));
    return policy;
  }

  // Logs a room policy under the current Den policy and makes it the active one.
  SignedObject<SecurityPolicyEnvelope> room_policy(const DenAccount& signer, const PolicyControls& controls) {
    auto payload = policy_payload("room", room_id, controls, signer);
    payload.parent_policy_hash = den_policy_hash;
    payload.override_mode = RoomOverrideMode::Inherit;
    auto policy = sign_record(payload, signer.device().id, signer.device().key);
    log("security_policy_version", policy);
    active_policy = policy;
    active_policy_log_index = log_.size();
    set_state("policy:room:" + room_id, record_text(policy));
    return policy;
  }

  std::string active_policy_hash() const { return hash_of(active_policy.payload); }

  // ---- approvals ----

  // A historical checkpoint over the log as it stands, as the client would have verified it.
  VerifiedApprovalCheckpoint approval_checkpoint() {
    VerifiedApprovalCheckpoint cp;
    cp.tree_size = log_.size();
    cp.timestamp = stamp();
    cp.manifest_generation = manifest_generation;
    cp.manifest_hash = manifest_hash;
    cp.checkpoint_hash = object_hash_of_canonical("approval-checkpoint-" + std::to_string(cp.tree_size));
    approval_checkpoints.push_back(cp);
    return cp;
  }

  ApprovalStatement approval_payload(const DenDevice& signer, const DenAccount& signer_account,
                                     const std::string& subject_kind, const std::string& subject_id,
                                     const std::string& action, const std::string& scope_kind,
                                     const std::string& scope_id, const std::string& policy_hash,
                                     const std::string& governance_hash,
                                     const VerifiedApprovalCheckpoint& cp) {
    ApprovalStatement s;
    s.signer_account_id = signer_account.id;
    s.signer_identity_generation = signer_account.generation;
    s.signer_device_id = signer.id;
    s.subject_kind = subject_kind;
    s.subject_id = subject_id;
    s.action = action;
    s.scope_kind = scope_kind;
    s.scope_id = scope_id;
    s.policy_hash = policy_hash;
    s.governance_state_hash = governance_hash;
    s.checkpoint_hash = cp.checkpoint_hash;
    s.issued_at = stamp();
    s.expires_at = "2026-12-31T00:00:00Z";
    s.nonce = "approval-" + std::to_string(log_.size());
    return s;
  }

  // Logs a signed approval and answers its payload hash.
  std::string log_approval(const DenDevice& signer, const ApprovalStatement& payload) {
    auto signed_approval = sign_record(payload, signer.id, signer.key);
    log("security_approval", signed_approval);
    approval_texts[hash_of(payload)] = record_text(signed_approval);
    return hash_of(payload);
  }

  // A member-level approval of `subject`'s next admission to the Den, by `approver`.
  std::string admission_approval(const DenAccount& approver, const DenAccount& subject,
                                 const std::string& action = "den_identity_admission") {
    auto cp = approval_checkpoint();
    return log_approval(approver.device(),
                        approval_payload(approver.device(), approver, "identity", subject.id, action,
                                         "den", den_id, den_policy_hash, head_hash, cp));
  }

  // A room-level approval under the active policy and the current governance head, listed in
  // the approval index of its subject.
  std::string room_approval(const DenAccount& approver, const std::string& subject_kind,
                            const std::string& subject_id) {
    const std::string action = subject_kind == "identity" ? "room_identity_admission" : "device_admission";
    auto cp = approval_checkpoint();
    const std::string hash = log_approval(
        approver.device(), approval_payload(approver.device(), approver, subject_kind, subject_id, action,
                                            active_policy.payload.scope_kind,
                                            active_policy.payload.scope_id, active_policy_hash(),
                                            head_hash, cp));
    index_approval(subject_kind, subject_id, action, "approval:" + hash, hash);
    return hash;
  }

  void index_approval(const std::string& subject_kind, const std::string& subject_id,
                      const std::string& action, const std::string& key, const std::string& hash) {
    set_state(key, approval_texts.at(hash));
    approval_indexes_[approval_index_key(subject_kind, subject_id, action)].push_back(key);
  }

  std::string approval_index_key(const std::string& subject_kind, const std::string& subject_id,
                                 const std::string& action) const {
    return "admission-index:" + active_policy.payload.scope_kind + ":" + active_policy.payload.scope_id +
           ":" + subject_kind + ":" + subject_id + ":" + action;
  }

  // ---- room binding ----

  std::string bind_room(const DenDevice& signer) {
    RoomSecurityBinding binding;
    binding.room_id = room_id;
    binding.den_id = den_id;
    binding.key_version = key_version;
    binding.governance_state_hash = head_hash;
    binding.bound_at = stamp();
    binding.nonce = "binding-" + std::to_string(log_.size());
    if (tamper_next_binding) {
      tamper_next_binding(binding);
      tamper_next_binding = nullptr;
    }
    auto signed_binding = sign_record(binding, signer.id, signer.key);
    log("room_security_binding", signed_binding);
    set_state("room:" + room_id, record_text(signed_binding));
    return hash_of(binding);
  }

  // ---- sealing ----

  // Keys whose proofs the input leaves out (to show a missing proof).
  std::vector<std::string> omit_proofs;
  // Keys the input proves absent.
  std::vector<std::string> prove_absent;
  // Members of the state map the input reports, beside the forge's own (overrides win).
  std::map<std::string, std::string> state_overrides;

  CurrentMemberState& member(const std::string& account) { return members_.at(account); }
  const std::map<std::string, CurrentMemberState>& members() const { return members_; }
  DenAccount& account(const std::string& id) {
    for (auto& a : accounts_) if (a.id == id) return a;
    return accounts_.front();
  }
  const DenAccount& account(const std::string& id) const { return find_account(id); }
  std::size_t log_size() const { return log_.size(); }
  std::uint64_t log_index_of(const std::string& canonical) const {
    for (std::size_t i = 0; i < log_.size(); ++i) if (log_[i].second == canonical) return i + 1;
    return 0;
  }

  // The whole input: every entry, proofs for every state key (absence for an inherited room
  // policy), checkpoints over the log, and every current member's devices as recipients in
  // member-index order (callers drop devices that lack an approval).
  RoomAdmissionInput input() const {
    BulkMerkleTree tree;
    for (const auto& [type, text] : log_) {
      auto leaf = canonical_transparency_leaf(type, text);
      tree.append(leaf ? *leaf : std::string());
    }
    const std::size_t size = log_.size();
    RoomAdmissionInput in;
    in.den_id = den_id;
    in.room_id = room_id;
    in.expected_key_version = key_version;
    in.generated_at = "2026-03-01T11:59:00Z";
    in.now = now;
    for (std::size_t i = 0; i < size; ++i) {
      AdmissionLogEntry e;
      e.log_index = i + 1;
      e.entry_type = log_[i].first;
      e.canonical_entry = log_[i].second;
      e.object_hash = object_hash_of_canonical(e.canonical_entry);
      e.leaf_hash = tree.leaf_hash(i);
      e.proof = tree.inclusion(i, size);
      in.log_entries.push_back(std::move(e));
    }

    std::map<std::string, std::string> values = state_;
    std::set<std::string> keys = state_keys_;
    auto put = [&](const std::string& key, const std::string& value) {
      values[key] = value;
      keys.insert(key);
    };
    CurrentMemberIndex index{den_id, {}};
    for (const auto& [id, m] : members_) {
      index.accounts.push_back(id);
      put("member:" + den_id + ":" + id, record_text(m));
    }
    put("member-index:" + den_id, record_text(index));
    if (!head_text.empty()) put("governance-head:" + den_id, head_text);
    for (const auto& [key, keys] : approval_indexes_) {
      CurrentApprovalIndex ai;
      const auto parts = split(key.substr(std::string("admission-index:").size()));
      ai.scope_kind = parts[0];
      ai.scope_id = parts[1];
      ai.subject_kind = parts[2];
      ai.subject_id = parts[3];
      ai.action = parts[4];
      ai.approval_keys = keys;
      put(key, record_text(ai));
    }
    for (const auto& [key, value] : state_overrides) put(key, value);
    if (active_policy.payload.scope_kind == "den") keys.insert("policy:room:" + room_id);
    keys.insert(prove_absent.begin(), prove_absent.end());
    const BulkStateProofs state(values);
    for (const auto& key : keys) {
      if (std::find(omit_proofs.begin(), omit_proofs.end(), key) != omit_proofs.end()) continue;
      in.state_proofs.push_back(state.proof(key));
    }

    Checkpoint cp;
    cp.manifest_generation = manifest_generation;
    cp.manifest_hash = manifest_hash;
    cp.tree_size = size;
    cp.root_hash = tree.root(size);
    cp.security_state_root = state.root();
    cp.timestamp = "2026-03-01T11:59:30Z";
    in.checkpoint.checkpoint = sign_record(cp, "moxary-log", log_key);
    in.expected_checkpoint_hash = object_hash_of_canonical(record_text(in.checkpoint.checkpoint));
    const std::size_t pinned_size = size > 1 ? size / 2 : size;
    in.pinned_checkpoint = cp;
    in.pinned_checkpoint.tree_size = pinned_size;
    in.pinned_checkpoint.root_hash = tree.root(pinned_size);
    in.consistency_proof = tree.consistency(pinned_size, size);

    in.policy.policy = active_policy;
    in.policy.policy_hash = active_policy_hash();
    in.policy.state = "active";
    in.policy.log_index = active_policy_log_index;
    in.verified_approval_checkpoints = approval_checkpoints;
    for (const auto& [id, m] : members_) {
      for (const auto& d : find_account(id).devices) {
        if (!d.current) continue;
        in.recipients.push_back({id, d.id, id, d.encryption_public_key,
                                 d.credential.payload.signing_public_key, false, "automatic"});
      }
    }
    return in;
  }

  // Compact JSON text of an input of any size (canonical JSON stops at 128 KiB; inputs may
  // reach 12 MiB), members in the writer's order.
  static std::string text(const RoomAdmissionInput& in) {
    std::string out;
    append_json(out, write_record(in));
    return out;
  }

  static void append_json(std::string& out, const JsonValue& v) {
    switch (v.type()) {
      case JsonValue::Type::Null: out += "null"; break;
      case JsonValue::Type::Bool: out += v.as_bool() ? "true" : "false"; break;
      case JsonValue::Type::Integer:
        out += v.integer_is_negative() ? std::to_string(*v.as_i64()) : std::to_string(*v.as_u64());
        break;
      case JsonValue::Type::Float: out += v.as_string(); break;
      case JsonValue::Type::String: append_canonical_string(out, v.as_string()); break;
      case JsonValue::Type::Array:
        out += '[';
        for (std::size_t i = 0; i < v.as_array().size(); ++i) {
          if (i > 0) out += ',';
          append_json(out, v.as_array()[i]);
        }
        out += ']';
        break;
      case JsonValue::Type::Object:
        out += '{';
        for (std::size_t i = 0; i < v.as_object().size(); ++i) {
          if (i > 0) out += ',';
          append_canonical_string(out, v.as_object()[i].key);
          out += ':';
          append_json(out, v.as_object()[i].value);
        }
        out += '}';
        break;
    }
  }

  // Public for tests that forge by hand.
  std::string head_hash;
  std::string head_text;
  std::string den_policy_hash;
  SignedObject<SecurityPolicyEnvelope> den_policy_signed;
  SignedObject<SecurityPolicyEnvelope> active_policy;
  std::uint64_t active_policy_log_index = 0;
  std::vector<VerifiedApprovalCheckpoint> approval_checkpoints;
  std::map<std::string, std::string> approval_texts;  // payload hash → signed text

  template <class T>
  static std::string hash_of(const T& record) {
    auto h = record_object_hash(record);
    return h ? *h : std::string();
  }

  // Logs any signed record under an entry type (for tests that add their own entries).
  template <class T>
  void log(const std::string& type, const T& signed_record) {
    log_.emplace_back(type, record_text(signed_record));
  }
  void log_text(const std::string& type, const std::string& text) { log_.emplace_back(type, text); }
  // Puts an entry at a log position (from 0) that is already taken, moving the later ones on.
  void insert_log_text(std::size_t position, const std::string& type, const std::string& text) {
    log_.insert(log_.begin() + static_cast<std::ptrdiff_t>(position), {type, text});
  }

  // A fresh time for each logged object, one second apart from 10:00:00, so log order and time
  // order agree.
  std::string stamp() {
    const int t = 10 * 3600 + static_cast<int>(++clock_);
    char buf[32];
    std::snprintf(buf, sizeof buf, "2026-03-01T%02d:%02d:%02dZ", t / 3600, (t / 60) % 60, t % 60);
    return buf;
  }

 private:
  void set_state(const std::string& key, const std::string& value) {
    state_[key] = value;
    state_keys_.insert(key);
  }

  void publish_device(const DenAccount& account, const DenDevice& device) {
    CurrentDeviceState ds;
    ds.credential_hash = device.credential_hash;
    ds.credential = device.credential;
    ds.authorization = device.authorization;
    ds.authorization_public_key = account.identity_key.public_key();
    set_state("device:" + account.id + ":" + device.id, record_text(ds));
    publish_index(account);
  }

  void publish_index(const DenAccount& account) {
    CurrentDeviceIndex index{account.id, {}};
    for (const auto& d : account.devices) {
      if (d.current) index.devices.push_back({d.id, d.credential_hash});
    }
    std::sort(index.devices.begin(), index.devices.end(),
              [](const auto& a, const auto& b) { return a.device_id < b.device_id; });
    set_state("device-index:" + account.id, record_text(index));
  }

  const DenAccount& find_account(const std::string& id) const {
    for (const auto& a : accounts_) if (a.id == id) return a;
    return accounts_.front();
  }

  static std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out(1);
    for (char c : s) {
      if (c == ':') out.emplace_back();
      else out.back() += c;
    }
    return out;
  }

  std::deque<DenAccount> accounts_;
  std::vector<std::pair<std::string, std::string>> log_;
  std::map<std::string, std::string> state_;  // key → value text
  std::set<std::string> state_keys_;
  std::map<std::string, CurrentMemberState> members_;
  std::map<std::string, std::vector<std::string>> approval_indexes_;
  std::uint64_t sequence_ = 0;
  std::uint64_t clock_ = 0;
};

}  // namespace moxary::security::forge
