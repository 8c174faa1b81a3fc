#include "objects/p256.h"

#include <wolfssl/wolfcrypt/settings.h>
#include <wolfssl/wolfcrypt/ecc.h>
#include <wolfssl/wolfcrypt/sp.h>
#include <wolfssl/wolfcrypt/wolfmath.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "p256_key_table.h"

#include "objects/base64url.h"
#include "objects/canonical_json.h"
#include "objects/sha256.h"
#include "objects/verification_memo.h"

namespace moxary::security {
namespace {

// The field prime p and the group order n of P-256, big-endian.
constexpr std::array<std::uint8_t, 32> kFieldPrime = {
    0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};

// Big-endian 32-byte comparison: a < b.
bool less_than(const std::uint8_t* a, const std::array<std::uint8_t, 32>& b) {
  return std::memcmp(a, b.data(), 32) < 0;
}

bool is_zero(const std::uint8_t* a) {
  return std::all_of(a, a + 32, [](std::uint8_t x) { return x == 0; });
}

// An ecc_key that frees itself.
class EccKey {
 public:
  EccKey() { ok_ = wc_ecc_init(&key_) == 0; }
  ~EccKey() {
    if (ok_) wc_ecc_free(&key_);
  }
  EccKey(const EccKey&) = delete;
  EccKey& operator=(const EccKey&) = delete;
  bool ok() const { return ok_; }
  ecc_key* get() { return &key_; }

 private:
  ecc_key key_;
  bool ok_ = false;
};

// Imports a SEC1 point into `key`, refusing anything but a P-256 point on the curve.
bool import_public_key(std::span<const std::uint8_t> sec1, EccKey& key) {
  if (!key.ok()) return false;
  if (sec1.size() == 65) {
    if (sec1[0] != 0x04 || !less_than(&sec1[1], kFieldPrime) || !less_than(&sec1[33], kFieldPrime)) {
      return false;
    }
  } else if (sec1.size() == 33) {
    if ((sec1[0] != 0x02 && sec1[0] != 0x03) || !less_than(&sec1[1], kFieldPrime)) return false;
  } else {
    return false;
  }
  if (wc_ecc_import_x963_ex(sec1.data(), static_cast<word32>(sec1.size()), key.get(),
                            ECC_SECP256R1) != 0) {
    return false;  // includes a compressed x with no point on the curve
  }
  // On the curve. P-256 has cofactor 1 and an affine SEC1 point is never infinity, so a point
  // on the curve has order n: the library's full key check (a scalar multiplication by n, as
  // costly as the verification itself) would add nothing.
  return sp_ecc_is_point_256(key.get()->pubkey.x, key.get()->pubkey.y) == MP_OKAY;
}

// Keys that verify often get wolfCrypt's precomputed table (p256_key_table.c): with it the
// public key's multiple costs 31 doublings and 32 additions instead of about 270 doublings and
// 60 additions. A table costs about two verifications to build, so a key gets one on its
// kKeyTableUses-th verification (a Den's administrator signs most governance events; an account
// key signs about four entries, a device key one). Kept across calls beside the verification memo and switched with it;
// like the memo, it changes time, never an answer.
struct KeyTables {
  std::mutex lock;  // the native host may verify from more than one thread
  using Table = std::vector<std::uint8_t>;
  struct Key {
    std::uint32_t uses = 0;
    std::shared_ptr<const Table> table;
    std::list<Bytes>::iterator position;
  };
  std::list<Bytes> order;  // most recently used first
  std::map<Bytes, Key> keys;  // ordered: the keys are chosen by whoever wrote the input
  std::size_t tables = 0;
  P256KeyTableStats stats;

  void drop(std::map<Bytes, Key>::iterator it) {
    if (it->second.table) --tables;
    order.erase(it->second.position);
    keys.erase(it);
  }
  void clear() {
    keys.clear();
    order.clear();
    tables = 0;
    stats = {};
  }
};

KeyTables& key_tables() {
  static KeyTables instance;
  return instance;
}

// Counts a verification by `sec1` and returns the key's table, building it on the use that
// reaches kKeyTableUses. Nothing while the verification memo is off.
std::shared_ptr<const KeyTables::Table> key_table_for_use(const Bytes& sec1, EccKey& key) {
  if (!verification_memo_enabled()) return nullptr;
  KeyTables& k = key_tables();
  {
    std::lock_guard guard(k.lock);
    auto it = k.keys.find(sec1);
    if (it == k.keys.end()) {
      if (k.keys.size() >= kCountedKeyCapacity) {
        k.drop(k.keys.find(k.order.back()));
      }
      k.order.push_front(sec1);
      it = k.keys.emplace(sec1, KeyTables::Key{0, nullptr, k.order.begin()}).first;
    } else {
      k.order.splice(k.order.begin(), k.order, it->second.position);
    }
    KeyTables::Key& entry = it->second;
    ++entry.uses;
    if (entry.table) {
      ++k.stats.tabled_verifications;
      return entry.table;
    }
    if (entry.uses != kKeyTableUses) return nullptr;
  }
  // Built outside the lock; another thread's verifications meanwhile take the plain path.
  auto table = std::make_shared<KeyTables::Table>(moxary_p256_table_size());
  if (moxary_p256_table_make(key.get()->pubkey.x, key.get()->pubkey.y, table->data()) != 0) {
    return nullptr;
  }
  std::lock_guard guard(k.lock);
  auto it = k.keys.find(sec1);
  if (it == k.keys.end() || it->second.table) return nullptr;  // forgotten or built meanwhile
  if (k.tables >= kKeyTableCapacity) {
    // The least recently used key with a table goes, count and all: it earns a new one with
    // kKeyTableUses more verifications, so a rebuilt table always follows that many uses.
    for (auto r = k.order.rbegin(); r != k.order.rend(); ++r) {
      auto victim = k.keys.find(*r);
      if (victim->second.table) {
        k.drop(victim);
        break;
      }
    }
  }
  it->second.table = std::move(table);
  ++k.tables;
  ++k.stats.tables_built;
  ++k.stats.tabled_verifications;
  return it->second.table;
}

// Verifies r||s over a SHA-256 digest with an imported key (whose SEC1 bytes are `sec1`).
bool verify_digest(EccKey& key, const Bytes& sec1, const std::uint8_t* rs,
                   const Sha256Digest& digest, P256SignatureBatch* batch) {
  mp_int r;
  mp_int s;
  if (mp_init(&r) != MP_OKAY || mp_init(&s) != MP_OKAY) return false;
  int result = 0;
  const bool read = mp_read_unsigned_bin(&r, rs, 32) == MP_OKAY &&
                    mp_read_unsigned_bin(&s, rs + 32, 32) == MP_OKAY;
  int rc = -1;
  if (read) {
    const ecc_point& q = key.get()->pubkey;
    const auto digest_size = static_cast<word32>(digest.size());
    const void* s_inverse = batch != nullptr ? batch->prepared(rs + 32) : nullptr;
    auto table = key_table_for_use(sec1, key);
    if (table || s_inverse != nullptr) {
      rc = moxary_p256_verify(digest.data(), digest_size, q.x, q.y, q.z, &r, &s, s_inverse,
                              table ? table->data() : nullptr, &result);
    } else {
      rc = wc_ecc_verify_hash_ex(&r, &s, digest.data(), digest_size, &result, key.get());
    }
  }
  mp_clear(&r);
  mp_clear(&s);
  return rc == 0 && result == 1;
}

struct Decoded {
  Bytes key;
  Bytes signature;
};

// Steps 1 to 4, shared by both entry points. On success the key is imported into `key`.
Result<void> check_key_and_signature(std::string_view public_key, std::string_view signature,
                                     EccKey& key, Decoded& decoded) {
  auto key_bytes = base64url_decode(public_key);
  if (!key_bytes) return SecurityError::invalid_public_key();
  auto sig_bytes = base64url_decode(signature);
  if (!sig_bytes) return SecurityError::invalid_signature();
  if (!import_public_key(*key_bytes, key)) return SecurityError::invalid_public_key();
  const Bytes& rs = *sig_bytes;
  if (rs.size() != 64 || is_zero(&rs[0]) || is_zero(&rs[32]) || !less_than(&rs[0], kGroupOrder) ||
      !less_than(&rs[32], kGroupOrder)) {
    return SecurityError::invalid_signature();
  }
  decoded.key = std::move(*key_bytes);
  decoded.signature = std::move(*sig_bytes);
  return {};
}

// The fact a successful verification leaves: these exact texts (which passed every key and
// signature check) and this digest verified.
Sha256Digest signature_fact(std::string_view public_key, std::string_view signature,
                            const Sha256Digest& digest) {
  return MemoKey("p256-sha256-verified").add(public_key).add(signature).add(digest).digest();
}

// Steps 6 and 7 after the checks passed, through the memo.
Result<void> verify_checked(EccKey& key, const Decoded& decoded, const Sha256Digest& fact,
                            const Sha256Digest& digest, P256SignatureBatch* batch = nullptr) {
  if (!verify_digest(key, decoded.key, decoded.signature.data(), digest, batch)) {
    return SecurityError::signature_verification_failed();
  }
  memo_remember(fact);
  return {};
}

}  // namespace

void forget_p256_key_tables() {
  KeyTables& k = key_tables();
  std::lock_guard guard(k.lock);
  k.clear();
}

P256KeyTableStats p256_key_table_stats() {
  KeyTables& k = key_tables();
  std::lock_guard guard(k.lock);
  P256KeyTableStats stats = k.stats;
  stats.tables_held = k.tables;
  return stats;
}

bool is_p256_public_key(std::span<const std::uint8_t> sec1) {
  EccKey key;
  return import_public_key(sec1, key);
}

Result<void> verify_p256(std::string_view public_key, std::string_view signature,
                         const JsonValue& payload) {
  EccKey key;
  Decoded decoded;
  if (auto r = check_key_and_signature(public_key, signature, key, decoded); !r) return r;
  auto canonical = canonical_json(payload);
  if (!canonical) return std::move(canonical).error();
  const Sha256Digest digest = sha256(*canonical);
  const Sha256Digest fact = signature_fact(public_key, signature, digest);
  if (memo_find(fact)) return {};
  return verify_checked(key, decoded, fact, digest);
}

Result<void> verify_p256_canonical(std::string_view public_key, std::string_view signature,
                                   std::string_view canonical_bytes) {
  return verify_p256_digest(public_key, signature, sha256(canonical_bytes));
}

Result<void> verify_p256_digest(std::string_view public_key, std::string_view signature,
                                const Sha256Digest& canonical_digest, P256SignatureBatch* batch) {
  // A remembered fact means these texts passed steps 1 to 4 and verified this digest before:
  // the same answer without decoding, importing or verifying again.
  const Sha256Digest fact = signature_fact(public_key, signature, canonical_digest);
  if (memo_find(fact)) return {};
  EccKey key;
  Decoded decoded;
  if (auto r = check_key_and_signature(public_key, signature, key, decoded); !r) return r;
  return verify_checked(key, decoded, fact, canonical_digest, batch);
}

std::size_t P256SignatureBatch::prepared_size() { return moxary_p256_s_inverse_size(); }

std::vector<std::uint8_t> p256_s_prepared_alone(const std::array<std::uint8_t, 32>& s) {
  std::vector<std::uint8_t> out(moxary_p256_s_inverse_size());
  if (moxary_p256_s_inverse_reference(s.data(), out.data()) != 0) out.clear();
  return out;
}

void P256SignatureBatch::expect(std::string_view signature) {
  auto bytes = base64url_decode(signature);
  if (!bytes || bytes->size() != 64 || is_zero(&(*bytes)[32]) || !less_than(&(*bytes)[32], kGroupOrder)) {
    return;
  }
  std::array<std::uint8_t, 32> s;
  std::copy(bytes->begin() + 32, bytes->end(), s.begin());
  values_.push_back(s);
  by_value_.clear();
}

const void* P256SignatureBatch::prepared(const std::uint8_t* s) {
  if (values_.empty()) return nullptr;
  auto less = [this](std::uint32_t a, std::uint32_t b) { return values_[a] < values_[b]; };
  if (by_value_.size() != values_.size()) {
    by_value_.resize(values_.size());
    for (std::uint32_t i = 0; i < by_value_.size(); ++i) by_value_[i] = i;
    std::sort(by_value_.begin(), by_value_.end(), less);
    prepared_.assign(values_.size() * prepared_size(), 0);
    run_ready_.assign((values_.size() + kRun - 1) / kRun, 0);
  }
  auto it = std::lower_bound(by_value_.begin(), by_value_.end(), s,
                             [this](std::uint32_t a, const std::uint8_t* v) {
                               return std::memcmp(values_[a].data(), v, 32) < 0;
                             });
  if (it == by_value_.end() || std::memcmp(values_[*it].data(), s, 32) != 0) return nullptr;
  const std::size_t position = *it;
  const std::size_t run = position / kRun;
  const std::size_t size = prepared_size();
  if (run_ready_[run] == 0) {
    const std::size_t first = run * kRun;
    const std::size_t count = std::min(kRun, values_.size() - first);
    const int rc = moxary_p256_s_inverses(values_[first].data(), static_cast<int>(count),
                                          prepared_.data() + first * size);
    run_ready_[run] = rc == 0 ? 1 : 2;
    ++inversions_;
  }
  return run_ready_[run] == 1 ? prepared_.data() + position * size : nullptr;
}

}  // namespace moxary::security
