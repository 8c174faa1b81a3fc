#!/usr/bin/env bash
# The development program (the host `make dev` builds, against the local service double) built
# with gcc under AddressSanitizer, and UndefinedBehaviorSanitizer for the C++ (wolfCrypt's C gets
# AddressSanitizer only, as in scripts/sanitizers.sh), for one-off window runs; not part of
# `make test`. It embeds build/dev's client, so run `make dev` first.
#   JOBS=2 scripts/sanitizer-host.sh        (build/dev/sanitizers/host/moxary; about 5 min on 2 cores)
# host/tests/sanitizer_program.sh starts it for the window tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dev="$(realpath -m "${MOXARY_DEV_DIR:-$root/build/dev}")"
build="${SANITIZER_HOST_BUILD:-$dev/sanitizers}"
if [ ! -f "$dev/dev.env" ] || [ ! -d "$dev/client-dist" ]; then
  echo "sanitizer-host: no development build in $dev (run make dev first)" >&2
  exit 2
fi
origin="$(sed -n 's/^MOXARY_DEV_ORIGIN=//p' "$dev/dev.env")"
CC=gcc CXX=g++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMOXARY_CLIENT_DIST="$dev/client-dist" -DMOXARY_API_ORIGIN="$origin" \
  -DCMAKE_C_FLAGS="-fsanitize=address -fno-omit-frame-pointer" \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" --target moxary -j "${JOBS:-$(nproc)}"
echo "sanitizer-host: $build/host/moxary"
