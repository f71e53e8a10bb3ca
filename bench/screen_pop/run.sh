#!/usr/bin/env bash
# Screen-pop time of the console (50 calls) beside the bare getCurrentCall
# round trip, the heap's growth over repeated calls, then the console's CPU
# time and resident memory after a stretch of simulated work. On a private
# Xvfb (scripts/with-test-session).
#   bench/screen_pop/run.sh [build-dir] [soak-minutes, default 30] [simulator speed, default 1]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${1:-$ROOT/build}"
MINUTES="${2:-30}"
SPEED="${3:-1}"
BUILD="$(cd "$BUILD" && pwd)"

if [ -z "${QUOLT_IN_TEST_SESSION:-}" ]; then
  cmake --build "$BUILD" --target screen_pop_bench quolt-pabx-sim >/dev/null
  exec "$ROOT/scripts/with-test-session" "$0" "$BUILD" "$MINUTES" "$SPEED"
fi

"$BUILD/bench/screen_pop_bench" pop 50
"$BUILD/bench/screen_pop_bench" heap
"$BUILD/bench/screen_pop_bench" soak "$MINUTES" "$SPEED"
