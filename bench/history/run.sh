#!/usr/bin/env bash
# The recording player (click -> ready, first and later playbacks, beside the
# bare download), the player sheet opened and closed 100 times (resident
# memory), the history page opened beside a light screen, with 100 and 1000
# rows (pushed -> painted, longest frame), scrolled through 1000 rows, and the
# memory the player module's warm-up adds. On a private Xvfb
# (scripts/with-test-session), sound to a null output.
#   bench/history/run.sh [build-dir]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"

if [ -z "${QUOLT_IN_TEST_SESSION:-}" ]; then
  cmake --build "$BUILD" --target history_bench quolt-pabx-sim >/dev/null
  exec "$ROOT/scripts/with-test-session" "$0" "$BUILD"
fi

"$BUILD/bench/history_bench" play 10
"$BUILD/bench/history_bench" sheet 100
"$BUILD/bench/history_bench" open 10
"$BUILD/bench/history_bench" rows 20
"$BUILD/bench/history_bench" rows 5 1000
"$BUILD/bench/history_bench" scroll 1000
"$BUILD/bench/history_bench" warm
