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
"$BUILD/bench/history_bench" play 3 2000 | grep "first playback" | tee -a "$OUT"
"$BUILD/bench/history_bench" sheet 100 | tee -a "$OUT"
"$BUILD/bench/history_bench" open 10 | tee -a "$OUT"
"$BUILD/bench/history_bench" rows 20 | tee -a "$OUT"
"$BUILD/bench/history_bench" rows 5 1000 | sed 's/^  /  [1000] /' | tee -a "$OUT"
"$BUILD/bench/history_bench" scroll 1000 | tee -a "$OUT"
"$BUILD/bench/history_bench" warm | tee -a "$OUT"

num() {  # first number after the text PATTERN on its line (the median in the tables)
  awk -v pat="$1" 'index($0, pat) && !done { s = substr($0, index($0, pat) + length(pat));
    if (match(s, /[-+]?[0-9]+(\.[0-9]+)?/)) print substr(s, RSTART, RLENGTH); done = 1 }' "$OUT"
}
nth() {  # N-th number after the text PATTERN on its line
  awk -v pat="$1" -v n="$2" 'index($0, pat) && !done { s = substr($0, index($0, pat) + length(pat));
    for (k = 1; k <= n; k++) { if (!match(s, /[-+]?[0-9]+(\.[0-9]+)?/)) exit; v = substr(s, RSTART, RLENGTH);
      s = substr(s, RSTART + RLENGTH) } print v; done = 1 }' "$OUT"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b + 0 == 0) print "?"; else printf "%.2f", a / b }'; }
met() { awk -v r="$1" -v t="$2" 'BEGIN { print (r != "?" && r + 0 <= t + 0) ? "yes" : "**no**" }'; }

first=$(num "click -> ready, first playback (module load included)")
later=$(awk -v pat="click -> ready, later playbacks" 'index($0, pat) { sub(/.*\)/, ""); print $1; exit }' "$OUT" 2>/dev/null || true)
bare=$(num "bare download of the same bytes (HTTP client)")
per_open=$(awk '/KiB per open over the second half/ && !done { s = $0; sub(/.*\(/, "", s); print s + 0; done = 1 }' "$OUT")
sheet_first=$(awk '/player sheet opened \(until ready\)/ { f = 1 } f && /resident memory after the first/ { print $(NF - 1); exit }' "$OUT")
sheet_last=$(awk '/player sheet opened \(until ready\)/ { f = 1 } f && /resident memory after the last/ { for (i = 1; i <= NF; i++) if ($i == "MiB") { print $(i - 1); exit } }' "$OUT")
open_h=$(num "history (100 rows): click -> first rows painted")
open_l=$(num "add contact (light screen): click -> content painted")
ans_h=$(num "bare history answer (100 rows)")
ans_l=$(num "bare campaigns answer (add contact's)")
first100=$(awk '!/\[1000\]/' "$OUT" | awk -v pat="pushed -> first rows painted" 'index($0, pat) { s = substr($0, index($0, pat) + length(pat)); match(s, /[0-9.]+/); print substr(s, RSTART, RLENGTH); exit }')
all100=$(awk '!/\[1000\]/' "$OUT" | awk -v pat="pushed -> all rows built and painted" 'index($0, pat) { s = substr($0, index($0, pat) + length(pat)); match(s, /[0-9.]+/); print substr(s, RSTART, RLENGTH); exit }')
first1k=$(num "[1000] pushed -> first rows painted")
all1k=$(num "[1000] pushed -> all rows built and painted")
build1k=$(nth "[1000] longest frame while the rows are built" 2)  # the worst push
idle1k=$(num "[1000] frame interval, nothing to do (reference)")
scroll_worst=$(nth "frame while scrolling" 2)
scroll_idle=$(awk '/rows scrolled from top to bottom/ { f = 1 } f && /frame interval, nothing to do/ { s = $0; sub(/.*reference\)/, "", s); print s + 0; exit }' "$OUT")
warm_mem=$(num "resident memory the warm-up adds")
r_open=$(ratio "$open_h" "$open_l")
r_open_net=$(ratio "$(awk -v a="$open_h" -v b="$ans_h" 'BEGIN { print a - b }')" "$(awk -v a="$open_l" -v b="$ans_l" 'BEGIN { print a - b }')")
r_first=$(ratio "$first" "$later")
first_read=$(num "click -> ready, first playback 2000 ms after the rows")
r_first_read=$(ratio "$first_read" "$later")
r_build=$(ratio "$build1k" "$idle1k")
r_scroll=$(ratio "$scroll_worst" "$scroll_idle")
echo "| History: click -> first rows painted (median) | $open_h ms (${r_open}x; ${r_open_net}x answers aside) | add contact (light screen) $open_l ms; bare answers $ans_h / $ans_l ms | <= 2x, answer time aside | $(met "$r_open_net" 2) |"
echo "| History with 100 rows: pushed -> first rows / all rows painted (median) | $first100 / $all100 ms | add contact $open_l ms | - | - |"
echo "| History with 1000 rows: pushed -> first rows / all rows painted (median) | $first1k / $all1k ms | 100 rows: $first100 ms to the first | - | - |"
echo "| History with 1000 rows: longest frame while the rows are built (worst push) | $build1k ms (${r_build}x) | idle frame $idle1k ms | a batch holds a frame <= 8 ms | $(awk -v a="$build1k" -v b="$idle1k" 'BEGIN { print (a != "" && b != "" && a - b <= 8) ? "yes" : "**no**" }') |"
echo "| History with 1000 rows: worst frame while scrolling top to bottom | $scroll_worst ms (${r_scroll}x) | idle frame $scroll_idle ms | at the frame rate | $(met "$r_scroll" 1.5) |"
echo "| Recording: click -> ready, first playback (median of one) | $first ms (${r_first}x) | later playbacks $later ms; bare download $bare ms | <= 2x | $(met "$r_first" 2) |"
echo "| Recording: first playback 2 s after the rows showed (warm-up done) | $first_read ms (${r_first_read}x) | later playbacks $later ms | <= 2x | $(met "$r_first_read" 2) |"
echo "| Player module warm-up on opening the history: resident memory added | ${warm_mem:-?} MiB | before the history opens | reported | - |"
echo "| Player sheet opened and closed 100 times | $per_open KiB per open over the second half; $sheet_first -> $sheet_last MiB resident from the first to the last | - | <= 64 KiB per open (allocator noise) | $(awk -v v="$per_open" 'BEGIN { print (v <= 64 ? "yes" : "**no**") }') |"
