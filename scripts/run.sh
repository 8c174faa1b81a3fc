#!/usr/bin/env bash
# Starts the local service double on 127.0.0.1:$MOXARY_DEV_PORT and the development desktop program
# built against it (`make dev`, which `make run` does first) on the user's display; stops both
# when the window closes or on Ctrl-C. Extra arguments go to the program.
#   --fresh (first argument; `make run-fresh`)  start from nothing: forget the kept state below
# MOXARY_RUN_STOP_SECONDS (30): how long the program may take to stop when asked (it finishes its
# queued vault saves first) before it is ended.
# What `make run` keeps from one run to the next, in $MOXARY_RUN_DIR (build/dev unless set):
#   service-state.json   the double's accounts, Dens, messages and log (its --state-file)
#   data, data-peer      the programs' own data (vault files, pinned checkpoints) of this program
#                        and of `make run-peer`'s; they belong with that state, so they are
#                        cleared whenever it is missing
# Your own Moxary data folder is never touched.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
fresh=0
if [ "${1:-}" = "--fresh" ]; then
  fresh=1
  shift
fi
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
run_dir="$(run_state_dir)"
state="$run_dir/service-state.json"
data="$run_dir/data"
# Nothing is removed while another double (another `make run`) may be writing that state.
if loopback_port_in_use "$MOXARY_DEV_PORT"; then
  echo "run: 127.0.0.1:$MOXARY_DEV_PORT is already in use (another \`make run\` or \`make service\`?)." >&2
  echo "run: stop that program, or use another port: MOXARY_DEV_PORT=<port> make run" >&2
  exit 1
fi
if [ "$fresh" = 1 ] && [ -e "$state" ]; then
  echo "run: starting from nothing: the kept accounts, Dens and messages ($state) and both programs' data are removed."
  rm -f "$state"
fi
if [ ! -e "$state" ]; then
  rm -rf "$data" "$run_dir/data-peer"
fi
mkdir -p "$data"

app=""
stop_wait="${MOXARY_RUN_STOP_SECONDS:-30}"
if ! [[ "$stop_wait" =~ ^[0-9]+$ ]]; then
  echo "run: MOXARY_RUN_STOP_SECONDS must be a whole number of seconds, not '$stop_wait'" >&2
  exit 2
fi
# Whether the program is still running (not yet ended: an ended child stays a zombie until waited for).
running() {
  local state
  state="$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)" || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}
stop_all() {
  # A second Ctrl-C while stopping must not leave the program or the double behind; the wait
  # for the program is bounded instead.
  trap '' INT TERM HUP
  if [ -n "$app" ] && kill -TERM "$app" 2>/dev/null; then
    local waited=0
    while running "$app" && [ "$waited" -lt $((stop_wait * 10)) ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    if running "$app"; then
      echo "run: the program did not stop within $stop_wait s of being asked; ending it (a vault save it was still writing is lost, the vault file before it kept)." >&2
      kill -KILL "$app" 2>/dev/null || true
    fi
    wait "$app" 2>/dev/null || true
  fi
  stop_service_double
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
if ! start_service_double "$MOXARY_DEV_PORT" "$dev/manifest-key.pem" "$dev/service.log" --state-file "$state"; then
  echo "run: \`make run-fresh\` starts again from nothing (it removes $state and both programs' data)." >&2
  exit 1
fi
if [ "$DOUBLE_KEY" != "$MOXARY_DEV_MANIFEST_SIGNING_KEY" ]; then
  echo "run: the service double's manifest signing key is not the one the client was built with;" >&2
  echo "run: \`make run\` rebuilds the client ($dev/manifest-key.pem changed)." >&2
  exit 1
fi
echo "run: service double at $DOUBLE_URL (its output: $dev/service.log), keeping its state in $state;"
echo "run: it stops when the window closes or on Ctrl-C. \`make run-fresh\` starts from nothing."

# In the background so that a signal to this script is acted on at once (the traps above).
XDG_DATA_HOME="$data" "$binary" "$@" &
app=$!
status=0
wait "$app" || status=$?
app=""
exit "$status"
