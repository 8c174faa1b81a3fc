#!/usr/bin/env bash
# The security core's whole native test suite under AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer, built with clang in its own directory: scripts/sanitizers.sh.
# `make test` runs it (make test-sanitizers); its cost is in security-core/README.md.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${SANITIZER_BUILD:-$root/build/sanitizers}"
jobs="${JOBS:-$(nproc)}"
"$root/scripts/fetch-sources.sh" >/dev/null
# wolfCrypt (C) gets AddressSanitizer only: its P-256 code shifts negative values on purpose.
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root/security-core" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="-fsanitize=address" \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
fi
cmake --build "$build" -j "$jobs" --target moxary_security_core_tests
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
"$build/moxary_security_core_tests" --gtest_brief=1
