#include "scrypt_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "age_scrypt.h"
#include "secret_bytes.h"
#include "sodium_init.h"

namespace moxary::vault {
namespace {

// Request: version 1, log_n, the passphrase's and the salt's lengths (u16 LE), then both.
constexpr std::uint8_t kRequestVersion = 1;
constexpr std::size_t kRequestHead = 6;

// The helper's exit statuses besides 0.
constexpr int kExitBadRequest = 2;
constexpr int kExitNoMemory = 3;
constexpr int kExitCannotAnswer = 4;
constexpr int kExitParentGone = 5;

std::mutex helper_mutex;
std::filesystem::path helper_path;

bool write_all(int fd, const std::uint8_t* data, std::size_t len) {
  while (len > 0) {
    // On a socket a reader gone early is an error here, never a SIGPIPE for the whole program.
    ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until `len` bytes or the end; answers how many were read, or -1 on an error.
ssize_t read_up_to(int fd, std::uint8_t* data, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    const ssize_t n = read(fd, data + got, len - got);
    if (n < 0 && errno == EINTR) continue;
    // A peer that ends without reading all it was sent resets the socket after its last bytes.
    if (n < 0 && errno == ECONNRESET) break;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// A descriptor at 3 or above, close-on-exec, so the child's 0 and 1 never collide with it.
int high_fd(int fd) {
  if (fd >= 3) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

Error process_error(const std::string& why) { return Error{"ScryptFailed { process: " + why + " }"}; }

}  // namespace

bool scrypt_in_this_process(std::span<const std::uint8_t> passphrase,
                            std::span<const std::uint8_t> salt, int log_n, ScryptKeySpan out) {
  ensure_sodium();
  return crypto_pwhash_scryptsalsa208sha256_ll(passphrase.data(), passphrase.size(), salt.data(),
                                               salt.size(), std::uint64_t{1} << log_n, 8, 1,
                                               out.data(), out.size()) == 0;
}

std::optional<Error> scrypt_in_child(const std::filesystem::path& helper,
                                     std::span<const std::uint8_t> passphrase,
                                     std::span<const std::uint8_t> salt, int log_n,
                                     ScryptKeySpan out) {
  if (log_n < 1 || log_n > kMaxReadScryptWorkFactor || passphrase.size() > kScryptMaxInput ||
      salt.size() > kScryptMaxInput) {
    std::abort();  // callers check both; a request the helper refuses is a bug here
  }
  SecretBytes request{kRequestVersion, static_cast<std::uint8_t>(log_n),
                      static_cast<std::uint8_t>(passphrase.size() & 0xff),
                      static_cast<std::uint8_t>(passphrase.size() >> 8),
                      static_cast<std::uint8_t>(salt.size() & 0xff),
                      static_cast<std::uint8_t>(salt.size() >> 8)};
  request.insert(request.end(), passphrase.begin(), passphrase.end());
  request.insert(request.end(), salt.begin(), salt.end());

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return process_error("could not start: " + os_error_text(errno));
  }
  Fd ours{high_fd(pair[0])}, theirs{high_fd(pair[1])};
  if (ours.fd < 0 || theirs.fd < 0) return process_error("could not start: " + os_error_text(errno));

  // posix_spawn starts the child without copying this process's page tables (vfork's way), so
  // starting it does not take the map lock for long either. The child gets the socket as its
  // standard input and output, nothing else of ours, no environment and default signals.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, theirs.fd, 1);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const std::string program = helper.string();
  const std::string parent = std::to_string(getpid());
  char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(parent.c_str()),
                        nullptr};
  char* const envp[] = {nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(theirs.fd);
  theirs.fd = -1;
  if (spawned != 0) return process_error("could not start " + program + ": " + os_error_text(spawned));

  // The answer is the key and then the end; one byte more than a key shows a longer answer.
  std::array<std::uint8_t, kScryptKeyLen + 1> answer{};
  const bool sent = write_all(ours.fd, request.data(), request.size()) &&
                    shutdown(ours.fd, SHUT_WR) == 0;
  const ssize_t got = read_up_to(ours.fd, answer.data(), answer.size());
  close(ours.fd);
  ours.fd = -1;
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }

  std::optional<Error> error;
  if (waited != pid) {
    error = process_error("lost: " + os_error_text(errno));
  } else if (WIFSIGNALED(status)) {
    error = process_error("ended by signal " + std::to_string(WTERMSIG(status)));
  } else if (!WIFEXITED(status)) {
    error = process_error("ended abnormally");
  } else if (WEXITSTATUS(status) == kExitNoMemory) {
    error = Error{"ScryptFailed"};
  } else if (WEXITSTATUS(status) != 0) {
    error = process_error("exited with status " + std::to_string(WEXITSTATUS(status)));
  } else if (!sent) {
    error = process_error("did not take the request");
  } else if (got != static_cast<ssize_t>(kScryptKeyLen)) {
    error = process_error(got < 0 ? "no answer" : "answered " + std::to_string(got) + " bytes");
  } else {
    std::memcpy(out.data(), answer.data(), kScryptKeyLen);
  }
  sodium_memzero(answer.data(), answer.size());
  return error;
}

void run_scrypt_in(std::filesystem::path helper) {
  std::lock_guard lock(helper_mutex);
  helper_path = std::move(helper);
}

std::optional<Error> derive_scrypt(std::span<const std::uint8_t> passphrase,
                                   std::span<const std::uint8_t> salt, int log_n, ScryptKeySpan out) {
  std::filesystem::path helper;
  {
    std::lock_guard lock(helper_mutex);
    helper = helper_path;
  }
  if (!helper.empty()) return scrypt_in_child(helper, passphrase, salt, log_n, out);
  if (!scrypt_in_this_process(passphrase, salt, log_n, out)) return Error{"ScryptFailed"};
  return std::nullopt;
}

int scrypt_helper_main(int argc, char** argv) {
  // Holds a passphrase and a key: no core file, no debugger of the same user; and no orphan
  // burning a core and half a GiB once the program is gone.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (argc != 2 || std::to_string(getppid()) != argv[1]) return kExitParentGone;
  ensure_sodium();

  std::array<std::uint8_t, kRequestHead> head{};
  if (read_up_to(0, head.data(), head.size()) != static_cast<ssize_t>(head.size()) ||
      head[0] != kRequestVersion) {
    return kExitBadRequest;
  }
  const int log_n = head[1];
  const std::size_t passphrase_len = head[2] | (std::size_t{head[3]} << 8);
  const std::size_t salt_len = head[4] | (std::size_t{head[5]} << 8);
  if (log_n < 1 || log_n > kMaxReadScryptWorkFactor || passphrase_len > kScryptMaxInput ||
      salt_len > kScryptMaxInput) {
    return kExitBadRequest;
  }
  SecretBytes body(passphrase_len + salt_len + 1);
  // Exactly the lengths announced, then the end.
  if (read_up_to(0, body.data(), body.size()) != static_cast<ssize_t>(body.size() - 1)) {
    return kExitBadRequest;
  }
  std::array<std::uint8_t, kScryptKeyLen> key{};
  sodium_mlock(key.data(), key.size());
  const std::span<const std::uint8_t> all(body.data(), passphrase_len + salt_len);
  int status = 0;
  if (!scrypt_in_this_process(all.first(passphrase_len), all.subspan(passphrase_len), log_n, key)) {
    status = kExitNoMemory;
  } else if (!write_all(1, key.data(), key.size())) {
    status = kExitCannotAnswer;
  }
  sodium_munlock(key.data(), key.size());  // wipes it too
  return status;
}

}  // namespace moxary::vault
