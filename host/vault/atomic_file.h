// Durable file writes that never leave a half-written file under the final name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

namespace moxary::vault {

// Called after the temporary file is complete and flushed, just before it is renamed over
// the target. Returns 0 to go on, or an errno value to fail the write as the OS would.
// Only tests set it, to stand in for a crash or a failing rename.
using BeforeRename = std::function<int()>;

// Writes `bytes` to `path` + "." + 12 random lower-case hex digits (created exclusively,
// mode 0600), flushes it to stable storage, renames it over `path` and flushes the folder.
// Returns 0 or the errno of the failing step; on failure `path` is untouched and the
// temporary file is removed.
int write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                          const BeforeRename& before_rename = {});

// Like write_file_atomically, but fails with EEXIST instead of replacing an existing file,
// so that two racing creators agree on whichever file landed first.
int create_file_durably(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// What read_whole_file answers for a path that is not a regular file (a FIFO, a device, a
// folder); os_error_text words it "not a regular file".
inline constexpr int kNotRegularFile = -1;

// Reads a whole regular file; returns 0, kNotRegularFile or an errno value. Opens without
// blocking, so a FIFO at the path is refused at once instead of waiting for a writer.
int read_whole_file(const std::filesystem::path& path, std::vector<std::uint8_t>& out);

// Removes the temporary files write_file_atomically leaves behind when the process dies
// mid-write: regular files in `path`'s folder named `path`'s name + "." + 12 lower-case hex
// digits. Never follows a link. Returns how many it removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& path);

}  // namespace moxary::vault
