#!/bin/sh
# A MOXARY_TEST_PROGRAM for the window tests: every program a test starts is the sanitizer build
# (scripts/sanitizer-host.sh), with WebKit's own allocator stepped aside for the system's
# (Malloc=1), so memory WebKit hands to the host is malloc's and AddressSanitizer sees its misuse.
# The first report stops the program (the driver then loses its session); leaks are not checked
# (GTK and WebKit keep their singletons to the end). Not part of `make test`.
#   SANITIZER_LOGS=/tmp/san MOXARY_TEST_PROGRAM=host/tests/sanitizer_program.sh make test-desktop-journey
# One log per report in SANITIZER_LOGS (asan.PID, ubsan.PID); none when the run is clean.
set -eu
logs="${SANITIZER_LOGS:?the folder for sanitizer reports}"
program="${SANITIZER_PROGRAM:-$(dirname "$0")/../../build/dev/sanitizers/host/moxary}"
mkdir -p "$logs"
exec env Malloc=1 \
  ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:log_path=$logs/asan" \
  UBSAN_OPTIONS="print_stacktrace=1:log_path=$logs/ubsan" \
  "$program" "$@"
