#!/usr/bin/env bash
# Runs the admission test tables (tests/admission/*_test.cc with the forge) compiled to
# WebAssembly under Node, against the core built by Emscripten: the same cases, the same
# expected details, on the module's own arithmetic and 32-bit memory.
#   run_wasm_tables.sh [build directory, default build/admission-wasm-tables]
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${1:-$root/build/admission-wasm-tables}"
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
if ! command -v emcmake >/dev/null || ! [ -d /usr/src/googletest ]; then
  echo "admission wasm tables: skipped (Emscripten or the GoogleTest sources are missing)"
  exit 0
fi
"$root/scripts/fetch-sources.sh" >/dev/null
mkdir -p "$build"
# The core's libraries: the module's own build (build/wasm, scripts/build-wasm.sh) when there is
# one, whose libraries are compiled with exactly the flags a separate build would use; building
# them a second time took most of this test's time. Otherwise a build of their own.
if [ -f "$root/build/wasm/build.ninja" ]; then
  core="$root/build/wasm"
  libs="$core/security-core"
else
  core="$build/core"
  libs="$core"
  if [ ! -f "$core/build.ninja" ]; then
    emcmake cmake -S "$root/security-core" -B "$core" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DMOXARY_CLIENT_WASM_DIR="$build/module" >/dev/null
  fi
fi
ninja -C "$core" moxary_security_core moxary_wolfcrypt >/dev/null

gtest=/usr/src/googletest/googletest
flags=(-std=c++20 -O2 -DWOLFSSL_USER_SETTINGS -I "$root/security-core" -I "$gtest/include" -I "$gtest")
objects=()
# The objects are compiled side by side, as many at once as there are cores.
running=0
start() {  # em++ arguments...
  em++ "$@" &
  running=$((running + 1))
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n
    running=$((running - 1))
  fi
}
compile() {  # source object
  if [ ! -f "$2" ] || [ "$1" -nt "$2" ] || [ -n "$(find "$root/security-core/tests/forge" "$root/security-core/admission" -newer "$2" -print -quit)" ]; then
    rm -f "$2"
    start "${flags[@]}" -c "$1" -o "$2"
  fi
  objects+=("$2")
}
[ -f "$build/gtest-all.o" ] || start "${flags[@]}" -c "$gtest/src/gtest-all.cc" -o "$build/gtest-all.o"
[ -f "$build/gtest_main.o" ] || start "${flags[@]}" -c "$gtest/src/gtest_main.cc" -o "$build/gtest_main.o"
for source in "$root"/security-core/tests/admission/admission_*_test.cc \
              "$root"/security-core/tests/admission/evidence_bundle_test.cc; do
  compile "$source" "$build/$(basename "$source" .cc).o"
done
while [ "$running" -gt 0 ]; do
  wait -n
  running=$((running - 1))
done
em++ -O2 "${objects[@]}" "$build/gtest-all.o" "$build/gtest_main.o" \
  "$libs/libmoxary_security_core.a" "$libs/libmoxary_wolfcrypt.a" \
  -sENVIRONMENT=node -sWASM_ASYNC_COMPILATION=0 -sALLOW_MEMORY_GROWTH=1 -sTOTAL_STACK=4194304 -o "$build/admission_tables.js"
node "$build/admission_tables.js"
