#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build directory and runs each for a
# bounded time: scripts/fuzz.sh [SECONDS per target, default 60]. Each target starts from its own
# committed corpus, security-core/fuzz/corpus/<target>/ (small inputs that each reached code the
# others did not), and keeps what it finds in the build directory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
build="${FUZZ_BUILD:-$root/build/fuzz}"
"$root/scripts/fetch-sources.sh"
# wolfCrypt (C) gets AddressSanitizer only: its P-256 code shifts negative values on purpose.
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root/security-core" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOXARY_FUZZ=ON \
    -DCMAKE_C_FLAGS="-fsanitize=address" \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link" >/dev/null
fi
cmake --build "$build" --target all
status=0
# The whole native suite under the same sanitizers first (ASan with leaks, UBSan), as
# `make test-sanitizers` runs it, here with the fuzzing instrumentation as well.
echo "fuzz: the native suite under ASan and UBSan"
if ! ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$build/moxary_security_core_tests" --gtest_brief=1; then
  status=1
fi
for target in "$build"/*_fuzz; do
  [ -x "$target" ] || continue
  name="$(basename "$target")"
  corpus="$build/corpus/$name"
  mkdir -p "$corpus" "$root/artifacts/fuzz"
  seeds=()
  [ -d "$root/security-core/fuzz/corpus/$name" ] && seeds+=("$root/security-core/fuzz/corpus/$name")
  max_len=4096
  if [ "$name" = admission_fuzz ]; then
    # Also seeded with the forge's valid inputs (written by the target itself), which are far
    # longer than the other targets' texts.
    mkdir -p "$build/seeds/$name"
    MOXARY_WRITE_SEEDS="$build/seeds/$name" "$target"
    seeds+=("$build/seeds/$name")
    max_len=262144
  fi
  echo "fuzz: $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$root/artifacts/fuzz/$name-" "$corpus" "${seeds[@]}"; then
    status=1
  fi
done
exit "$status"
