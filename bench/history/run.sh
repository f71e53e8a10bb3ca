#!/usr/bin/env bash
# The recording player (click -> ready, first and later playbacks, beside the
# bare download), the player sheet opened and closed 100 times (resident
# memory), and the history page with 100 rows (pushed -> painted). On a
# private Xvfb (scripts/with-test-session), sound to a null output.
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
"$BUILD/bench/history_bench" rows 20
