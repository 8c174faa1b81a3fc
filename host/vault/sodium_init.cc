#include "sodium_init.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>

#include "atomic_file.h"
#include "vault_error.h"

namespace moxary::vault {

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

std::string os_error_text(int err) {
  if (err == kNotRegularFile) return "not a regular file";
  char buf[256];
  // GNU strerror_r returns the message pointer, which may not be buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

}  // namespace moxary::vault
