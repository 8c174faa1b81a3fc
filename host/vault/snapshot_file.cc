#include "snapshot_file.h"

#include <algorithm>
#include <string>

#include "age_scrypt.h"
#include "lz4_block.h"

namespace moxary::vault {

Error file_error(FileErrorKind kind, std::string_view text) {
  std::string prefix;
  switch (kind) {
    case FileErrorKind::kInvalidFile: prefix = "invalid file "; break;
    case FileErrorKind::kCorrupted: prefix = "corrupted file: "; break;
    case FileErrorKind::kIo: prefix = "I/O error: "; break;
  }
  return Error{"inner error occurred(" + prefix + std::string(text) + ")"};
}

Error io_error(int err) { return file_error(FileErrorKind::kIo, os_error_text(err)); }

Result<std::vector<std::uint8_t>> encode_snapshot_file(const SnapshotState& state,
                                                       const GuardedKey& key, int work_factor) {
  auto wrap = key.use([&](auto k) { return ScryptWrap::prepare(k, work_factor); });
  if (!wrap.ok()) {
    return file_error(FileErrorKind::kInvalidFile,
                      "failed to encode/encrypt age content " + wrap.error());
  }
  return encode_snapshot_file(state, std::move(wrap.value()));
}

Result<std::vector<std::uint8_t>> encode_snapshot_file(const SnapshotState& state,
                                                       std::unique_ptr<ScryptWrap> wrap) {
  const SecretBytes compressed = lz4_compress_block(encode_snapshot_state(state));
  auto age = age_scrypt_encrypt(compressed, std::move(wrap));
  if (!age.ok()) {
    return file_error(FileErrorKind::kInvalidFile,
                      "failed to encode/encrypt age content " + age.error());
  }
  std::vector<std::uint8_t> file(kSnapshotMagic.begin(), kSnapshotMagic.end());
  file.push_back(kSnapshotVersion & 0xff);
  file.push_back(kSnapshotVersion >> 8);
  file.insert(file.end(), age.value().begin(), age.value().end());
  return file;
}

Result<SnapshotState> decode_snapshot_file(std::span<const std::uint8_t> file, const GuardedKey& key) {
  if (file.size() < kMinSnapshotSize ||
      !std::equal(kSnapshotMagic.begin(), kSnapshotMagic.end(), file.begin())) {
    return file_error(FileErrorKind::kInvalidFile, "not a snapshot");
  }
  const unsigned version = file[5] | (unsigned{file[6]} << 8);
  if (version != kSnapshotVersion) {
    return file_error(FileErrorKind::kInvalidFile,
                      "unsupported version: expected " + std::to_string(kSnapshotVersion) +
                          ", found " + std::to_string(version));
  }
  auto plain = key.use([&](auto k) { return age_scrypt_decrypt(file.subspan(7), k); });
  if (!plain.ok()) {
    return file_error(FileErrorKind::kInvalidFile,
                      "failed to decode/decrypt age content " + plain.error());
  }
  auto state_bytes = lz4_decompress_block(plain.value());
  if (!state_bytes.ok()) {
    return file_error(FileErrorKind::kCorrupted, "decompression failed: " + state_bytes.error());
  }
  auto state = decode_snapshot_state(state_bytes.value());
  if (!state.ok()) return file_error(FileErrorKind::kCorrupted, state.error());
  return state;
}

Result<SnapshotState> read_snapshot_file(const std::filesystem::path& path, const GuardedKey& key) {
  std::vector<std::uint8_t> file;
  if (int err = read_whole_file(path, file); err != 0) return io_error(err);
  return decode_snapshot_file(file, key);
}

std::optional<Error> write_snapshot_file(const std::filesystem::path& path,
                                         const SnapshotState& state, const GuardedKey& key,
                                         const SnapshotWriteOptions& options) {
  auto file = encode_snapshot_file(state, key, options.work_factor);
  if (!file.ok()) return file.take_error();
  if (int err = write_file_atomically(path, file.value(), options.before_rename); err != 0) {
    return io_error(err);
  }
  return std::nullopt;
}

}  // namespace moxary::vault
