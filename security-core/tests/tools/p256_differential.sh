#!/usr/bin/env bash
# The P-256 differential test against OpenSSL (tests/p256_differential.wasm.test.mjs) on many
# keys at once, spread over several Node processes; run by hand, not in make test.
#   p256_differential.sh [KEYS, default 1000000] [PROCESSES, default 3] [MODULE_DIR]
# Each key brings five verifications: the signature as made, and one-bit changes of the
# signature, the message, the uncompressed and the compressed key; and one key in fifty signs
# thirty messages, checked with one-bit changes through that key's precomputed table.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
keys="${1:-1000000}"
processes="${2:-3}"
module="${3:-$here/../../../client/security/wasm}"
echo "p256 differential: $keys keys on $processes processes, module $module; load $(cut -d' ' -f1-3 /proc/loadavg)"
start=$SECONDS
pids=()
for ((p = 0; p < processes; p++)); do
  share=$((keys / processes + (p < keys % processes ? 1 : 0)))
  P256_DIFFERENTIAL_CASES=$share nice node "$here/../p256_differential.wasm.test.mjs" "$module" \
    >"${TMPDIR:-/tmp}/p256_differential.$$.$p.log" 2>&1 &
  pids+=($!)
done
status=0
for ((p = 0; p < processes; p++)); do
  wait "${pids[$p]}" || status=1
  grep -E '^\{|^not ok|^ok' "${TMPDIR:-/tmp}/p256_differential.$$.$p.log" || true
  [ $status -eq 0 ] && rm -f "${TMPDIR:-/tmp}/p256_differential.$$.$p.log"
done
echo "p256 differential: $([ $status -eq 0 ] && echo passed || echo FAILED) in $((SECONDS - start)) s"
exit $status
