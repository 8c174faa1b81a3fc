#!/usr/bin/env bash
# The speed a person feels, in Chromium against the service double, each figure beside a floor
# measured in the same run: send → visible between two windows against the double's own part,
# the sign-in page's first contentful paint against a bare page from the same server, and an idle
# open room's main-thread time over 60 s with the admission evidence it asked for.
set -euo pipefail
cd "$(dirname "$0")/../../client"
npx playwright test --config bench/browser/speed.config.ts
