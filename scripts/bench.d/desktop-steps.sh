#!/usr/bin/env bash
# The desktop program's steps a person waits for, against the same steps in Chromium and against
# one key derivation, all from one run: the two-program desktop journey (the development build
# under Xvfb, host/tests/conversation_window_test.py) prints its step times, the Chromium bench
# (client/bench/browser/desktopSteps.steps.ts) does the same steps against the double, and the
# vault bench times one scrypt derivation before and after them. Printed, never asserted.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v xvfb-run >/dev/null; then
  echo "desktop-steps: skipped (xvfb-run is not installed)"
  exit 0
fi
bench=build/native/host/vault/moxary_vault_bench
if [ ! -x "$bench" ]; then
  cmake -S host/vault -B build/vault-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/vault-bench --target moxary_vault_bench >/dev/null
  bench=build/vault-bench/moxary_vault_bench
fi
# The development program the journey drives (quick when nothing changed).
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
if ! JOBS="${JOBS:-$(nproc)}" bash scripts/dev-build.sh >"$out/dev-build" 2>&1; then
  cat "$out/dev-build" >&2
  exit 1
fi
cut -d' ' -f1-3 /proc/loadavg >"$out/load"
"$bench" --derivation >"$out/derivation"
(cd client && npx playwright test --config bench/browser/steps.config.ts) >"$out/chromium" 2>&1 || echo "desktop-steps: the Chromium run failed" >&2
host/tests/under_xvfb.sh 1600x1000x24 host/tests/conversation_window_test.py build/dev "$PWD" >"$out/desktop" 2>&1 \
  || echo "desktop-steps: the desktop journey failed (its steps that ran are still shown)" >&2
"$bench" --derivation >>"$out/derivation"
cut -d' ' -f1-3 /proc/loadavg >>"$out/load"
python3 scripts/bench.d/lib/desktop_steps.py "$out"
