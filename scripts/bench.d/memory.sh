#!/usr/bin/env bash
# Peak size of the WebAssembly module's memory per export for its worst input (hostile texts at
# each export's size limit, and the largest honest room admission input), each in a fresh
# instance under Node. Needs Emscripten; forging the honest input takes a minute or so.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/bench.d/lib/security_core.sh
if ! command -v emcmake >/dev/null; then
  echo "memory: skipped (no Emscripten)"
  exit 0
fi
build=build/bench-room-admission
build_native_bench "$build" room_admission_bench
wasm_build=build/bench-memory-wasm
configure_wasm_build "$wasm_build"
ninja -C "$wasm_build" security-core >/dev/null
[ -f "$wasm_build/room_admission_input_1.json" ] || "$build/room_admission_bench" --write-input "$wasm_build" >/dev/null
node --max-old-space-size=4096 security-core/bench/memory_bench.mjs "$wasm_build/module" "$wasm_build"
