#include "objects/sha256.h"

#include <wolfssl/wolfcrypt/settings.h>
#include <wolfssl/wolfcrypt/sha256.h>

#include <algorithm>

namespace moxary::security {
namespace {

// wolfCrypt takes 32-bit lengths; larger inputs go in pieces.
void update(wc_Sha256& ctx, std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  for (std::size_t offset = 0; offset < bytes.size(); offset += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - offset);
    wc_Sha256Update(&ctx, bytes.data() + offset, static_cast<word32>(n));
  }
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  wc_Sha256 ctx;
  // With these settings the SHA-256 calls fail only on null arguments, which cannot occur here.
  wc_InitSha256(&ctx);
  update(ctx, bytes);
  wc_Sha256Final(&ctx, digest.data());
  wc_Sha256Free(&ctx);
  return digest;
}

Sha256Digest sha256_of_parts(std::initializer_list<std::string_view> parts) {
  Sha256Digest digest{};
  wc_Sha256 ctx;
  wc_InitSha256(&ctx);
  for (std::string_view part : parts) update(ctx, as_bytes(part));
  wc_Sha256Final(&ctx, digest.data());
  wc_Sha256Free(&ctx);
  return digest;
}

Sha256Digest sha256(std::string_view bytes) { return sha256(as_bytes(bytes)); }

}  // namespace moxary::security
