// Where the vault's scrypt derivations run. libsodium's scrypt maps its whole buffer (512 MiB at
// the shipped work factor) pre-faulted and unmaps it after, and the address space's map lock it
// holds meanwhile (50-300 ms each way on a busy machine) stopped every other thread of the
// process that touched new memory: in the desktop program, the window's main thread, its frames
// and its answers to the page. So the program derives in a child process of its own instead, the
// helper program "moxary-scrypt" beside it, one per derivation: the passphrase, salt and work
// factor go in and the 32-byte key comes out over a socket pair, and the buffer lives and dies in
// the child's address space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "vault_error.h"

namespace moxary::vault {

inline constexpr const char* kScryptHelperName = "moxary-scrypt";
inline constexpr std::size_t kScryptKeyLen = 32;
// The longest passphrase or salt a request carries (the vault's are 32 and 44 bytes).
inline constexpr std::size_t kScryptMaxInput = 1024;

using ScryptKeySpan = std::span<std::uint8_t, kScryptKeyLen>;

// scrypt with r = 8, p = 1 and N = 2^log_n, by libsodium in this process; false when it cannot get
// its memory.
bool scrypt_in_this_process(std::span<const std::uint8_t> passphrase,
                            std::span<const std::uint8_t> salt, int log_n, ScryptKeySpan out);

// The same in a child process running `helper`. Fails with what went wrong: "ScryptFailed" when
// scrypt could not get its memory there, "ScryptFailed { process: … }" when the child could not
// start, ended by a signal or with another status, or answered anything but exactly 32 bytes.
// `out` is written only on success, so a failure never passes for a key.
std::optional<Error> scrypt_in_child(const std::filesystem::path& helper,
                                     std::span<const std::uint8_t> passphrase,
                                     std::span<const std::uint8_t> salt, int log_n,
                                     ScryptKeySpan out);

// Where this process's derivations run from now on: in children running `helper`, or here with an
// empty path (the default, for tools and tests). Set at start-up, before any derivation starts.
void run_scrypt_in(std::filesystem::path helper);

// One derivation, where run_scrypt_in chose; errors as scrypt_in_child's.
std::optional<Error> derive_scrypt(std::span<const std::uint8_t> passphrase,
                                   std::span<const std::uint8_t> salt, int log_n, ScryptKeySpan out);

// The helper program's work: reads one request from its standard input, writes the key to its
// standard output. argv[1] is the parent's process id; the helper ends at once when its parent has.
int scrypt_helper_main(int argc, char** argv);

}  // namespace moxary::vault
