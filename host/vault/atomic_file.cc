#include "atomic_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "sodium_init.h"

namespace moxary::vault {
namespace {

std::string temp_name(const std::filesystem::path& path) {
  ensure_sodium();
  std::array<unsigned char, 6> r;
  randombytes_buf(r.data(), r.size());
  char hex[13];
  sodium_bin2hex(hex, sizeof hex, r.data(), r.size());
  return path.string() + "." + hex;
}

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

int sync_parent(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // Some file systems cannot sync a folder; the rename itself has still happened.
  return (err == EINVAL || err == ENOTSUP) ? 0 : err;
}

// Writes and flushes a fresh temporary file next to `path`; returns its name in `temp`.
int write_temp(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
               std::string& temp) {
  temp = temp_name(path);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  int err = write_all(fd, bytes);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) ::unlink(temp.c_str());
  return err;
}

}  // namespace

int write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                          const BeforeRename& before_rename) {
  std::string temp;
  if (int err = write_temp(path, bytes, temp); err != 0) return err;
  int err = before_rename ? before_rename() : 0;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return err;
  }
  return sync_parent(path);
}

int create_file_durably(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::string temp;
  if (int err = write_temp(path, bytes, temp); err != 0) return err;
  // link() fails with EEXIST rather than replacing, unlike rename().
  int err = ::link(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
  ::unlink(temp.c_str());
  if (err != 0) return err;
  return sync_parent(path);
}

int read_whole_file(const std::filesystem::path& path, std::vector<std::uint8_t>& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st {};
  const int err = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : kNotRegularFile;
  if (err != 0) {
    ::close(fd);
    return err;
  }
  out.clear();
  std::array<std::uint8_t, 65536> buf;
  int read_err = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      read_err = errno;
      break;
    }
    if (n == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  ::close(fd);
  return read_err;
}

std::size_t remove_stale_temporaries(const std::filesystem::path& path) {
  constexpr std::size_t kHexDigits = 12;
  const std::string prefix = path.filename().string() + ".";
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::size_t removed = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != prefix.size() + kHexDigits || !name.starts_with(prefix)) continue;
    const std::string_view suffix = std::string_view(name).substr(prefix.size());
    if (!std::all_of(suffix.begin(), suffix.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
      continue;
    }
    struct stat st {};
    // lstat: a link is never followed nor removed, whatever it points at.
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(entry.path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace moxary::vault
