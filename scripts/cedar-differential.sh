#!/usr/bin/env bash
# Compares the core's policy evaluation with the Cedar reference's own WebAssembly build
# (@cedar-policy/cedar-wasm, a test-time dependency of this one folder, never shipped) on
# generated requests, and prints the agreement. Usage: scripts/cedar-differential.sh [CASES] [SEED]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/security-core/tests/cedar/differential"
[ -d "$dir/node_modules/@cedar-policy/cedar-wasm" ] || (cd "$dir" && npm ci --no-audit --no-fund >/dev/null)
[ -f "$root/client/security/wasm/security-core.wasm" ] || bash "$root/scripts/build-wasm.sh"
cd "$dir"
node record_reference_cases.mjs
node differential.mjs --cases "${1:-50000}" --seed "${2:-1}"
