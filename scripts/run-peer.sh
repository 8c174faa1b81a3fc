#!/usr/bin/env bash
# A second development program beside a running `make run`: same service double, its own data
# folder (data-peer beside `make run`'s data, in build/dev unless MOXARY_RUN_DIR says otherwise),
# so one person can try a conversation between two accounts on one machine. It leaves the double
# alone; closing this window closes only this program. Its data is kept as long as the double's
# state is (`make run-fresh` clears both). Extra arguments go to the program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source scripts/service-double.sh
source scripts/dev-program.sh
find_dev_program run-peer "start \`make run\` first (it builds the program)."
source "$dev/dev.env"
if ! loopback_port_in_use "$MOXARY_DEV_PORT"; then
  echo "run-peer: no service double on 127.0.0.1:$MOXARY_DEV_PORT; start \`make run\` in another terminal first." >&2
  exit 1
fi
require_display run-peer
data="$(run_state_dir)/data-peer"
mkdir -p "$data"
echo "run-peer: a second program against $MOXARY_DEV_ORIGIN, its data in $data."
XDG_DATA_HOME="$data" exec "$binary" "$@"
