#!/usr/bin/env bash
# Client engine figures: timeline reduction at 1k and 10k events, local archive search, a room load
# of 200 messages against its decryption floor and one room send in a realistic Den against its
# admission re-verification (both against the service double; the Den takes a few minutes to build).
set -euo pipefail
cd "$(dirname "$0")/../../client"
npm run --silent bench
