// The vault file: "PARTI", format version 3 (u16 LE), then an age v1 file whose plaintext
// is the LZ4 block of the encoded SnapshotState.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "age_scrypt.h"
#include "atomic_file.h"
#include "guarded_key.h"
#include "snapshot_state.h"
#include "vault_error.h"

namespace moxary::vault {

inline constexpr std::string_view kSnapshotMagic = "PARTI";
inline constexpr std::uint16_t kSnapshotVersion = 3;
inline constexpr int kShippedScryptWorkFactor = 19;
// Shorter than any file this format can hold; refused before any decryption work.
inline constexpr std::size_t kMinSnapshotSize = 173;

// Errors reach the page as "inner error occurred(" + kind prefix + text + ")".
enum class FileErrorKind { kInvalidFile, kCorrupted, kIo };
Error file_error(FileErrorKind kind, std::string_view text);
Error io_error(int err);

// The bytes of a vault file; fails only when scrypt cannot get its memory.
Result<std::vector<std::uint8_t>> encode_snapshot_file(const SnapshotState& state,
                                                       const GuardedKey& key, int work_factor);

// The same with the scrypt wrapping prepared ahead (ScryptWrap::prepare), which it consumes.
Result<std::vector<std::uint8_t>> encode_snapshot_file(const SnapshotState& state,
                                                       std::unique_ptr<ScryptWrap> wrap);

Result<SnapshotState> decode_snapshot_file(std::span<const std::uint8_t> file, const GuardedKey& key);

Result<SnapshotState> read_snapshot_file(const std::filesystem::path& path, const GuardedKey& key);

struct SnapshotWriteOptions {
  int work_factor = kShippedScryptWorkFactor;
  BeforeRename before_rename;  // tests only
};

// Replaces the file atomically; on failure the old file is untouched.
std::optional<Error> write_snapshot_file(const std::filesystem::path& path,
                                         const SnapshotState& state, const GuardedKey& key,
                                         const SnapshotWriteOptions& options = {});

}  // namespace moxary::vault
