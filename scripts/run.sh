#!/usr/bin/env bash
# Starts the local service double on 127.0.0.1:$MOXARY_DEV_PORT and the development desktop program
# built against it (`make dev`, which `make run` does first) on the user's display; stops the
# double when the window closes. Extra arguments go to the program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source scripts/service-double.sh
source scripts/dev-program.sh
find_dev_program run "\`make run\` builds it first."
wanted="${MOXARY_DEV_PORT:-}"
source "$dev/dev.env"
if [ -n "$wanted" ] && [ "$wanted" != "$MOXARY_DEV_PORT" ]; then
  echo "run: the development build is for port $MOXARY_DEV_PORT, not $wanted; \`make run\` rebuilds it." >&2
  exit 1
fi
require_display run "start it from a desktop session, or on a virtual display: xvfb-run -a make run"

app=""
stop_all() {
  if [ -n "$app" ]; then kill -TERM "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; fi
  stop_service_double
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
start_service_double "$MOXARY_DEV_PORT" "$dev/manifest-key.pem" "$dev/service.log"
if [ "$DOUBLE_KEY" != "$MOXARY_DEV_MANIFEST_SIGNING_KEY" ]; then
  echo "run: the service double's manifest signing key is not the one the client was built with;" >&2
  echo "run: \`make run\` rebuilds the client ($dev/manifest-key.pem changed)." >&2
  exit 1
fi
echo "run: service double at $DOUBLE_URL (its output: $dev/service.log); it stops when the window closes."

# The double forgets everything when it stops, so the program's local data (vault files, pinned
# checkpoints) starts afresh with it, apart from the user's own Moxary data folder; so does the
# second program's of `make run-peer`.
data="$dev/data"
rm -rf "$data" "$dev/data-peer"
mkdir -p "$data"
# In the background so that a signal to this script is acted on at once (the traps above).
XDG_DATA_HOME="$data" "$binary" "$@" &
app=$!
status=0
wait "$app" || status=$?
app=""
exit "$status"
