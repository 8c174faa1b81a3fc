#!/usr/bin/env bash
# Admission verifier: verify_scoped_entries over 4,096 entries, natively and, when Emscripten is
# present, compiled to WebAssembly and run under Node.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/bench.d/lib/security_core.sh
build=build/bench-admission
build_native_bench "$build" admission_bench
echo "admission (native): $("$build/admission_bench")"

if command -v emcmake >/dev/null; then
  wasm_build=build/bench-admission-wasm
  configure_wasm_build "$wasm_build"
  ninja -C "$wasm_build" moxary_security_core moxary_wolfcrypt >/dev/null
  em++ -std=c++20 -O2 -I security-core security-core/bench/admission_bench.cc \
    "$wasm_build/libmoxary_security_core.a" "$wasm_build/libmoxary_wolfcrypt.a" \
    -sENVIRONMENT=node -sWASM_ASYNC_COMPILATION=0 -sALLOW_MEMORY_GROWTH=1 \
    -o "$wasm_build/admission_bench.js"
  module_type "$wasm_build" commonjs
  echo "admission (WebAssembly): $(node "$wasm_build/admission_bench.js")"
fi
