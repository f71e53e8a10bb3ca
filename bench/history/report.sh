#!/usr/bin/env bash
# For bench/run-all: the history benchmarks' output, then their figures as
# rows of the report's table (lines starting with "| ").
#   bench/history/report.sh build-dir
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
if [ -z "${QUOLT_IN_TEST_SESSION:-}" ]; then
  exec "$ROOT/scripts/with-test-session" "$0" "$BUILD"
fi
cmake --build "$BUILD" --target history_bench quolt-pabx-sim >/dev/null
OUT="$(mktemp)"
trap 'rm -f "$OUT"' EXIT
"$BUILD/bench/history_bench" play 10 | tee -a "$OUT"
"$BUILD/bench/history_bench" sheet 100 | tee -a "$OUT"
"$BUILD/bench/history_bench" rows 20 | tee -a "$OUT"

num() {  # first number after the text PATTERN on its line
  awk -v pat="$1" 'index($0, pat) && !done { s = substr($0, index($0, pat) + length(pat));
    if (match(s, /[-+]?[0-9]+(\.[0-9]+)?/)) print substr(s, RSTART, RLENGTH); done = 1 }' "$OUT"
}
first=$(num "click -> ready, first playback (module load included)")
later=$(awk -v pat="click -> ready, later playbacks" 'index($0, pat) { sub(/.*\)/, ""); print $1; exit }' "$OUT" 2>/dev/null || true)
bare=$(num "bare download of the same bytes (HTTP client)")
per_open=$(awk '/KiB per open over the second half/ && !done { s = $0; sub(/.*\(/, "", s); print s + 0; done = 1 }' "$OUT")
painted=$(num "pushed -> rows painted")
echo "| Recording: click -> ready, first playback (module load) | $first ms | bare download $bare ms | - | - |"
echo "| Recording: click -> ready, later playbacks (median) | $later ms | bare download $bare ms | - | - |"
echo "| Player sheet opened and closed 100 times | $per_open KiB per open over the second half | - | <= 64 KiB per open (allocator noise) | $(awk -v v="$per_open" 'BEGIN { print (v <= 64 ? "yes" : "**no**") }') |"
echo "| History with 100 rows: pushed -> painted (median) | $painted ms | - | - | - |"
