// The age v1 file format restricted to what vault files use: exactly one scrypt recipient
// stanza whose passphrase is raw bytes (the vault's file key), and the ChaCha20-Poly1305
// payload stream in 64 KiB chunks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "guarded_key.h"
#include "secret_bytes.h"
#include "vault_error.h"

namespace moxary::vault {

inline constexpr int kMaxReadScryptWorkFactor = 23;

// The scrypt half of one write: a fresh salt and the key scrypt derives from the passphrase
// with it. Deriving it is nearly all of a write's cost (at 2^19, 512 MiB and a second or more),
// and it does not depend on what is written, so it can be done before the write is asked for.
// Each one wraps exactly one file: the encryption consumes it.
class ScryptWrap {
 public:
  // Fails only when scrypt cannot get its memory or its process fails ("ScryptFailed…").
  static Result<std::unique_ptr<ScryptWrap>> prepare(std::span<const std::uint8_t> passphrase,
                                                     int work_factor);
  int work_factor() const { return work_factor_; }
  const std::array<std::uint8_t, 16>& salt() const { return salt_; }

 private:
  friend Result<std::vector<std::uint8_t>> age_scrypt_encrypt(std::span<const std::uint8_t>,
                                                              std::unique_ptr<ScryptWrap>);
  ScryptWrap() = default;
  std::array<std::uint8_t, 16> salt_{};
  int work_factor_ = 0;
  std::unique_ptr<GuardedKey> key_;  // the derived wrapping key, in guarded memory
};

// Fresh file key, scrypt salt and payload nonce on every call. work_factor is log2 of the
// scrypt N (r = 8, p = 1); it must lie in 1..kMaxReadScryptWorkFactor so that every file
// written can be read back. Fails only as ScryptWrap::prepare does.
Result<std::vector<std::uint8_t>> age_scrypt_encrypt(std::span<const std::uint8_t> plaintext,
                                                     std::span<const std::uint8_t> passphrase,
                                                     int work_factor);
// The same with a prepared wrapping (fresh file key and payload nonce still drawn here).
Result<std::vector<std::uint8_t>> age_scrypt_encrypt(std::span<const std::uint8_t> plaintext,
                                                     std::unique_ptr<ScryptWrap> wrap);

// Fails with the name of what went wrong:
//   "UnknownFormat"     not an age v1 file
//   "BadHeader"         malformed header, or a scrypt stanza that is not alone or is malformed
//   "NoMatchingKeys"    no scrypt stanza
//   "WorkFactorTooBig { required: N, allowed: M }"  refused before any scrypt work is done
//   "BadFileKey"        the passphrase does not unwrap the file key
//   "BadHeaderMac"      the header was altered
//   "BadNonce"          the payload is too short to hold its nonce
//   "BadChunk"          a payload chunk is missing, truncated, reordered or altered
//   "ScryptFailed"      scrypt could not get its memory
//   "ScryptFailed { process: … }"  the derivation's process failed (scrypt_process.h)
Result<SecretBytes> age_scrypt_decrypt(std::span<const std::uint8_t> file,
                                       std::span<const std::uint8_t> passphrase,
                                       int max_work_factor = kMaxReadScryptWorkFactor);

}  // namespace moxary::vault
