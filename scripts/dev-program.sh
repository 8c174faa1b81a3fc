# The development desktop program that `make dev` builds, for the scripts that start it
# (run.sh, run-peer.sh); sourced, not run. Both expect `root` to be the source folder.
#   find_dev_program NAME HINT   sets `dev` (the build folder) and `binary`; when the program or
#                                its dev.env is missing, says so with HINT and exits 1
#   require_display NAME [HINT]  without a display server, says so (and HINT) and exits 1
#   run_state_dir                prints where `make run` keeps the double's state and the
#                                programs' data: $MOXARY_RUN_DIR, else the build folder
# shellcheck shell=bash

find_dev_program() {
  dev="$(realpath -m "${MOXARY_DEV_DIR:-$root/build/dev}")"
  binary="$dev/native/host/moxary"
  if [ ! -x "$binary" ] || [ ! -f "$dev/dev.env" ]; then
    echo "$1: $binary is missing; $2" >&2
    exit 1
  fi
}

require_display() {
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "$1: no display server: neither DISPLAY nor WAYLAND_DISPLAY is set, so the window cannot open." >&2
    if [ -n "${2:-}" ]; then echo "$1: $2" >&2; fi
    exit 1
  fi
}

run_state_dir() {
  realpath -m "${MOXARY_RUN_DIR:-$dev}"
}
