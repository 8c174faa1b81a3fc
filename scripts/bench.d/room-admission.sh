#!/usr/bin/env bash
# Room admission for a realistic Den (100 members x 3 devices, ~1,100 log entries, 300
# recipients) and the largest input the limits allow (4,096 entries): milliseconds per call and
# the ratio to (distinct signatures x one verification), natively and, when Emscripten is
# present, through the WebAssembly module under Node; then the realistic Den's state proofs alone
# (together against one at a time) on both targets. Forging the inputs takes a minute or so.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/bench.d/lib/security_core.sh
build=build/bench-room-admission
build_native_bench "$build" room_admission_bench
"$build/room_admission_bench"

if command -v emcmake >/dev/null; then
  wasm_build=build/bench-room-admission-wasm
  configure_wasm_build "$wasm_build"
  ninja -C "$wasm_build" security-core >/dev/null
  "$build/room_admission_bench" --write-input "$wasm_build"
  node security-core/bench/room_admission_bench.mjs "$wasm_build/module" "$wasm_build"
  # The realistic Den's state proofs alone, natively and in WebAssembly.
  build_native_bench "$build" state_proofs_bench
  "$build/state_proofs_bench" "$wasm_build/room_admission_input_0.json" native
  build_wasm_bench "$wasm_build" state_proofs_bench
  node "$wasm_build/state_proofs_bench/state_proofs_bench.js" "$wasm_build/room_admission_input_0.json" \
    "WebAssembly under Node"
fi
