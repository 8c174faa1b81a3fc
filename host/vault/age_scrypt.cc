#include "age_scrypt.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <cstring>
#include <string>
#include <string_view>

#include "hkdf_sha256.h"
#include "scrypt_process.h"
#include "sodium_init.h"

namespace moxary::vault {
namespace {

constexpr std::string_view kIntro = "age-encryption.org/v1\n";
constexpr std::string_view kScryptLabel = "age-encryption.org/v1/scrypt";
constexpr std::size_t kFileKeyLen = 16;
constexpr std::size_t kSaltLen = 16;
constexpr std::size_t kNonceLen = 16;
constexpr std::size_t kTagLen = crypto_aead_chacha20poly1305_ietf_ABYTES;
constexpr std::size_t kChunkLen = 64 * 1024;
constexpr std::size_t kColumns = 64;

// Wipes a fixed-size secret when it goes out of scope, whichever way the function returns.
template <std::size_t N>
struct Secret {
  std::array<std::uint8_t, N> b{};
  ~Secret() { sodium_memzero(b.data(), N); }
  std::uint8_t* data() { return b.data(); }
  const std::uint8_t* data() const { return b.data(); }
  static constexpr std::size_t size() { return N; }
};

std::string b64_encode(std::span<const std::uint8_t> in) {
  std::string out(sodium_base64_encoded_len(in.size(), sodium_base64_VARIANT_ORIGINAL_NO_PADDING),
                  '\0');
  sodium_bin2base64(out.data(), out.size(), in.data(), in.size(),
                    sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Canonical unpadded standard base64 only: libsodium refuses padding and non-zero spare bits.
bool b64_decode(std::string_view in, SecretBytes& out) {
  out.assign(in.size() * 3 / 4 + 1, 0);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), in.data(), in.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
      end != in.data() + in.size()) {
    return false;
  }
  out.resize(len);
  return true;
}

// Where the derivation runs is scrypt_process.h's choice (a child process in the program).
std::optional<Error> scrypt(std::span<const std::uint8_t> passphrase,
                            std::span<const std::uint8_t> salt, int work_factor, Secret<32>& out) {
  std::vector<std::uint8_t> full_salt(kScryptLabel.begin(), kScryptLabel.end());
  full_salt.insert(full_salt.end(), salt.begin(), salt.end());
  return derive_scrypt(passphrase, full_salt, work_factor, out.b);
}

void header_mac(const Secret<kFileKeyLen>& file_key, std::string_view header, Secret<32>& mac) {
  Secret<32> mac_key;
  hkdf_sha256(file_key.b, {}, "header", mac_key.b);
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, mac_key.data(), mac_key.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const std::uint8_t*>(header.data()),
                                header.size());
  crypto_auth_hmacsha256_final(&st, mac.data());
  sodium_memzero(&st, sizeof st);
}

// Chunk nonce: 11-byte big-endian counter, then 1 for the final chunk and 0 otherwise.
std::array<std::uint8_t, 12> chunk_nonce(std::uint64_t counter, bool last) {
  std::array<std::uint8_t, 12> n{};
  for (int i = 10; i >= 3 && counter != 0; --i, counter >>= 8) n[i] = counter & 0xff;
  n[11] = last ? 1 : 0;
  return n;
}

struct Stanza {
  std::vector<std::string_view> args;  // args[0] is the type
  SecretBytes body;
};

bool is_vchar_arg(std::string_view a) {
  return !a.empty() && std::all_of(a.begin(), a.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

bool is_b64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Next line without its '\n', or false when the text has no further newline.
bool next_line(std::string_view text, std::size_t& pos, std::string_view& line) {
  const std::size_t nl = text.find('\n', pos);
  if (nl == std::string_view::npos) return false;
  line = text.substr(pos, nl - pos);
  pos = nl + 1;
  return true;
}

}  // namespace

Result<std::unique_ptr<ScryptWrap>> ScryptWrap::prepare(std::span<const std::uint8_t> passphrase,
                                                       int work_factor) {
  ensure_sodium();
  if (work_factor < 1 || work_factor > kMaxReadScryptWorkFactor) std::abort();
  std::unique_ptr<ScryptWrap> wrap(new ScryptWrap);
  wrap->work_factor_ = work_factor;
  randombytes_buf(wrap->salt_.data(), wrap->salt_.size());
  Secret<32> key;
  if (auto failed = scrypt(passphrase, wrap->salt_, work_factor, key)) return *failed;
  wrap->key_ = std::make_unique<GuardedKey>(key.b);
  return wrap;
}

Result<std::vector<std::uint8_t>> age_scrypt_encrypt(std::span<const std::uint8_t> plaintext,
                                                     std::span<const std::uint8_t> passphrase,
                                                     int work_factor) {
  auto wrap = ScryptWrap::prepare(passphrase, work_factor);
  if (!wrap.ok()) return wrap.take_error();
  return age_scrypt_encrypt(plaintext, std::move(wrap.value()));
}

Result<std::vector<std::uint8_t>> age_scrypt_encrypt(std::span<const std::uint8_t> plaintext,
                                                     std::unique_ptr<ScryptWrap> wrap) {
  ensure_sodium();
  if (!wrap || !wrap->key_) std::abort();
  const int work_factor = wrap->work_factor_;
  const auto& salt = wrap->salt_;

  Secret<kFileKeyLen> file_key;
  randombytes_buf(file_key.data(), file_key.size());

  std::array<std::uint8_t, kFileKeyLen + kTagLen> body;
  const std::array<std::uint8_t, 12> zero_nonce{};
  wrap->key_->use([&](auto wrap_key) {
    crypto_aead_chacha20poly1305_ietf_encrypt(body.data(), nullptr, file_key.data(), file_key.size(),
                                              nullptr, 0, nullptr, zero_nonce.data(),
                                              wrap_key.data());
  });

  // A 32-byte body is 43 base64 characters: one short line, so no wrapping is needed.
  std::string header(kIntro);
  header += "-> scrypt " + b64_encode(salt) + " " + std::to_string(work_factor) + "\n";
  header += b64_encode(body) + "\n---";
  Secret<32> mac;
  header_mac(file_key, header, mac);
  header += " " + b64_encode(mac.b) + "\n";

  std::array<std::uint8_t, kNonceLen> nonce;
  randombytes_buf(nonce.data(), nonce.size());
  Secret<32> payload_key;
  hkdf_sha256(file_key.b, nonce, "payload", payload_key.b);

  const std::size_t chunks = std::max<std::size_t>(1, (plaintext.size() + kChunkLen - 1) / kChunkLen);
  std::vector<std::uint8_t> out(header.begin(), header.end());
  out.reserve(out.size() + kNonceLen + plaintext.size() + chunks * kTagLen);
  out.insert(out.end(), nonce.begin(), nonce.end());
  for (std::size_t i = 0; i < chunks; ++i) {
    const std::size_t start = i * kChunkLen;
    const std::size_t len = std::min(kChunkLen, plaintext.size() - start);
    const auto n = chunk_nonce(i, i + 1 == chunks);
    const std::size_t at = out.size();
    out.resize(at + len + kTagLen);
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + at, nullptr, plaintext.data() + start,
                                              len, nullptr, 0, nullptr, n.data(),
                                              payload_key.data());
  }
  return out;
}

Result<SecretBytes> age_scrypt_decrypt(std::span<const std::uint8_t> file,
                                       std::span<const std::uint8_t> passphrase,
                                       int max_work_factor) {
  ensure_sodium();
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  if (!text.starts_with(kIntro)) return Error{"UnknownFormat"};

  std::vector<Stanza> stanzas;
  std::size_t pos = kIntro.size();
  std::size_t mac_end = 0;
  std::string_view mac_text;
  for (;;) {
    std::string_view line;
    if (!next_line(text, pos, line)) return Error{"BadHeader"};
    if (line.starts_with("---")) {
      if (!line.starts_with("--- ")) return Error{"BadHeader"};
      mac_end = pos - line.size() - 1 + 3;
      mac_text = line.substr(4);
      break;
    }
    if (!line.starts_with("-> ")) return Error{"BadHeader"};
    Stanza s;
    std::string_view rest = line.substr(3);
    for (std::size_t sp; (sp = rest.find(' ')) != std::string_view::npos; rest.remove_prefix(sp + 1)) {
      s.args.push_back(rest.substr(0, sp));
    }
    s.args.push_back(rest);
    if (!std::all_of(s.args.begin(), s.args.end(), is_vchar_arg)) return Error{"BadHeader"};

    // Body lines are full 64-column lines ended by one shorter (possibly empty) line.
    std::string body_b64;
    for (;;) {
      std::string_view body_line;
      if (!next_line(text, pos, body_line) || body_line.size() > kColumns ||
          !std::all_of(body_line.begin(), body_line.end(), is_b64_char)) {
        return Error{"BadHeader"};
      }
      body_b64 += body_line;
      if (body_line.size() < kColumns) break;
    }
    if (!b64_decode(body_b64, s.body)) return Error{"BadHeader"};
    stanzas.push_back(std::move(s));
  }
  if (stanzas.empty()) return Error{"BadHeader"};

  SecretBytes mac_given;
  if (!b64_decode(mac_text, mac_given) || mac_given.size() != 32) return Error{"BadHeader"};

  const auto is_scrypt = [](const Stanza& s) { return s.args[0] == "scrypt"; };
  const auto scrypt_count = std::count_if(stanzas.begin(), stanzas.end(), is_scrypt);
  if (scrypt_count == 0) return Error{"NoMatchingKeys"};
  // A scrypt stanza must stand alone, or a passphrase file could also open with other keys.
  if (stanzas.size() != 1) return Error{"BadHeader"};
  const Stanza& st = stanzas.front();
  SecretBytes salt;
  if (st.args.size() != 3 || !b64_decode(st.args[1], salt) || salt.size() != kSaltLen ||
      st.body.size() != kFileKeyLen + kTagLen) {
    return Error{"BadHeader"};
  }
  // Decimal without leading zeros; nine digits keep the value in range for the message.
  const std::string_view wf_text = st.args[2];
  int work_factor = 0;
  if (wf_text.size() > 9 || wf_text[0] == '0' ||
      !std::all_of(wf_text.begin(), wf_text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Error{"BadHeader"};
  }
  std::from_chars(wf_text.data(), wf_text.data() + wf_text.size(), work_factor);
  if (work_factor > max_work_factor) {
    return Error{"WorkFactorTooBig { required: " + std::to_string(work_factor) +
                 ", allowed: " + std::to_string(max_work_factor) + " }"};
  }

  Secret<32> wrap_key;
  if (auto failed = scrypt(passphrase, salt, work_factor, wrap_key)) return *failed;
  Secret<kFileKeyLen> file_key;
  const std::array<std::uint8_t, 12> zero_nonce{};
  if (crypto_aead_chacha20poly1305_ietf_decrypt(file_key.data(), nullptr, nullptr, st.body.data(),
                                                st.body.size(), nullptr, 0, zero_nonce.data(),
                                                wrap_key.data()) != 0) {
    return Error{"BadFileKey"};
  }

  Secret<32> mac;
  header_mac(file_key, text.substr(0, mac_end), mac);
  if (sodium_memcmp(mac.data(), mac_given.data(), mac.size()) != 0) return Error{"BadHeaderMac"};

  std::span<const std::uint8_t> payload = file.subspan(pos);
  if (payload.size() < kNonceLen) return Error{"BadNonce"};
  Secret<32> payload_key;
  hkdf_sha256(file_key.b, payload.first(kNonceLen), "payload", payload_key.b);
  payload = payload.subspan(kNonceLen);
  if (payload.empty()) return Error{"BadChunk"};

  SecretBytes out;
  out.reserve(payload.size());
  for (std::uint64_t counter = 0; !payload.empty(); ++counter) {
    // The final chunk is the only one that may be shorter than a full chunk, and is
    // empty only when it is also the first.
    const bool last = payload.size() <= kChunkLen + kTagLen;
    const std::size_t len = last ? payload.size() : kChunkLen + kTagLen;
    if (len < kTagLen || (last && len == kTagLen && counter != 0)) return Error{"BadChunk"};
    const auto n = chunk_nonce(counter, last);
    const std::size_t at = out.size();
    out.resize(at + len - kTagLen);
    if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data() + at, nullptr, nullptr,
                                                  payload.data(), len, nullptr, 0, n.data(),
                                                  payload_key.data()) != 0) {
      return Error{"BadChunk"};
    }
    payload = payload.subspan(len);
  }
  return out;
}

}  // namespace moxary::vault
