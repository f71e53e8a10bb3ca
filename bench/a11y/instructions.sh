#!/usr/bin/env bash
# The idle console (agent waiting, channel up, no call) counted in
# instructions by callgrind. CPU time on a shared machine moves by a fifth from
# one minute to the next; this count repeats, so a change of a few per cent
# shows. Prints the instructions a second, and how many of them lay the window
# out again and how many paint.
#   bench/a11y/instructions.sh [build-dir] [none|bridge|listener]
# Environment: QUOLT_BENCH_INSTR_SECONDS (40), seconds of idle counted.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
MODE="${2:-none}"
if [ -z "${QUOLT_IN_TEST_SESSION:-}" ]; then
  exec "$ROOT/scripts/with-test-session" "$0" "$BUILD" "$MODE"
fi
SECS="${QUOLT_BENCH_INSTR_SECONDS:-40}"
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
cmake --build "$BUILD" --target screen_pop_bench quolt-pabx-sim >/dev/null
OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT
MIN="$(awk -v s="$SECS" 'BEGIN { printf "%.4f", s / 60 }')"
# The benchmark switches counting on and off around the idle time itself.
if ! valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$OUT/cg" \
  "$BUILD/bench/screen_pop_bench" idle "$MIN" "$MODE" >"$OUT/log" 2>&1; then
  cat "$OUT/log" >&2
  exit 1
fi
callgrind_annotate --inclusive=yes "$OUT/cg" >"$OUT/annotated" 2>/dev/null
count() {  # inclusive instructions of a function, outermost call only
  grep -F "$1" "$OUT/annotated" | grep -v "'2" | awk '{ gsub(",", "", $1); print $1; exit }'
}
total="$(awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1; exit }' "$OUT/annotated")"
layout="$(count ':gtk_container_check_resize [')"
paint="$(count ':gtk_main_do_event [')"
per() { awk -v n="${1:-0}" -v s="$SECS" 'BEGIN { printf "%.0f k", n / s / 1000 }'; }
grep -E "frames painted|ECCP status" "$OUT/log"
echo "console idle, $MODE, ${SECS} s counted by callgrind"
echo "  instructions a second    $(per "$total")"
echo "  laying the window out    $(per "$layout")"
echo "  painting (expose)        $(per "$paint")"
