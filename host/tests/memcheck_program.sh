#!/bin/sh
# A MOXARY_TEST_PROGRAM for the window tests: the first program a test starts runs under valgrind's
# memcheck (its own process only; WebKit's children run natively), any later one as usual, so a
# two-program journey keeps one window at native speed. Not part of `make test` (a journey takes
# about ten minutes this way). Set MOXARY_WINDOW_OPEN_CLOSE_SECONDS=900: the window takes minutes to
# open, and the program minutes to end (its last vault saves).
#   MEMCHECK_PROGRAM=build/dev/native/host/moxary MEMCHECK_LOGS=/tmp/memcheck \
#   MOXARY_TEST_PROGRAM=host/tests/memcheck_program.sh MOXARY_WINDOW_OPEN_CLOSE_SECONDS=900 make test-desktop-journey
# One log per process in MEMCHECK_LOGS (memcheck.PID.log; forks before an exec leave short ones).
set -eu
logs="${MEMCHECK_LOGS:?the folder for memcheck logs}"
program="$(realpath "${MEMCHECK_PROGRAM:?the program to run}")"
mkdir -p "$logs"
if mkdir "$logs/first-started" 2>/dev/null; then
  # WebKit's own allocator steps aside for the system's, which memcheck follows.
  exec env Malloc=1 G_SLICE=always-malloc G_DEBUG=gc-friendly \
    valgrind --tool=memcheck --trace-children=no --num-callers=40 --error-limit=no \
    --suppressions=/usr/lib/valgrind/debian.supp --log-file="$logs/memcheck.%p.log" "$program" "$@"
fi
exec "$program" "$@"
