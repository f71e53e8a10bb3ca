#!/usr/bin/env bash
# For bench/run-all: the console idle (agent waiting, channel up, no call)
# without the accessibility bridge, with it and a screen-reader-like listener
# attached (bench/a11y/atspi_listener.py), and with a listener that also asks
# for every move and repaint; then the figures as rows
# of the report's table (lines starting with "| "). The floor beside them is
# a bare gtkmm window whose one label is set each second (as the console's
# running clock is), and the same window only woken each second. Last, the
# whole program (bench/a11y/whole_program.py) signed in and waiting, as the
# first GTK program on its display with GDK_GL unset as on a desktop, without
# the bridge and with the listener attached.
#   bench/a11y/report.sh build-dir
# Environment: QUOLT_BENCH_A11Y_MINUTES (2), minutes of each idle run.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
if [ -z "${QUOLT_IN_TEST_SESSION:-}" ]; then
  exec "$ROOT/scripts/with-test-session" "$0" "$BUILD"
fi
MIN="${QUOLT_BENCH_A11Y_MINUTES:-2}"
cmake --build "$BUILD" --target screen_pop_bench quolt-pabx-sim bare_clock_window quolt_pabx_desktop \
  quolt_store_settings >/dev/null
OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT
# Floors and console runs alternate: this machine's speed drifts from one
# minute to the next.
for mode in none tick listener wait geometry; do
  case "$mode" in
    tick | wait) "$BUILD/bench/bare_clock_window" "$MIN" "$mode" >"$OUT/$mode" 2>&1 || echo "(failed)" >>"$OUT/$mode" ;;
    *) "$BUILD/bench/screen_pop_bench" idle "$MIN" "$mode" >"$OUT/$mode" 2>&1 || echo "(failed)" >>"$OUT/$mode" ;;
  esac
  cat "$OUT/$mode"
done
"$ROOT/bench/a11y/whole_program.py" --build "$BUILD" --minutes "$MIN" --gl none client >"$OUT/whole" 2>&1 ||
  echo "(failed)" >>"$OUT/whole"
grep -v "^dbus-daemon\|^SpiRegistry\|windowmanager\|^xdo_" "$OUT/whole" || true

cpu() { awk '/CPU time/ { for (i = 1; i <= NF; i++) if ($i ~ /%$/) { v = $i; sub(/%/, "", v); print v; exit } }' "$1"; }
rss() { awk '/resident memory .*at the end$/ { for (i = 1; i <= NF; i++) if ($i == "start,") { print $(i + 1); exit } }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b + 0 == 0) print "?"; else printf "%.2f", a / b }'; }
events() { awk '/events received:/ { sub(/.*events received: /, ""); print $1; exit }' "$1"; }
c0=$(cpu "$OUT/none") c1=$(cpu "$OUT/listener") m0=$(rss "$OUT/none") m1=$(rss "$OUT/listener")
c2=$(cpu "$OUT/geometry") m2=$(rss "$OUT/geometry")
ft=$(cpu "$OUT/tick") fw=$(cpu "$OUT/wait")
echo "| Idle CPU floor, $MIN min: a bare gtkmm window whose one label is set each second | $ft % of a core | the same window woken each second, nothing changed: $fw % | reference | - |"
echo "| Idle CPU, $MIN min waiting, no bridge, against that floor | $c0 % ($(ratio "$c0" "$ft")x the floor) | floor $ft % | reported | - |"
echo "| Idle CPU, $MIN min waiting, screen-reader-like listener attached | $c1 % of a core ($(events "$OUT/listener") events; $(ratio "$c1" "$c0")x) | no bridge $c0 % | <= 0.1 % | $(awk -v v="$c1" 'BEGIN { print (v != "" && v + 0 <= 0.1) ? "yes" : "**no**" }') |"
echo "| Idle resident memory, listener attached | $m1 MiB ($(ratio "$m1" "$m0")x) | no bridge $m0 MiB | reported | - |"
wcpu() { awk -v m="$2" '$0 ~ "whole program idle, " m "," { f = 1 } f && /CPU time/ { for (i = 1; i <= NF; i++) if ($i ~ /%$/) { v = $i; sub(/%/, "", v); print v; exit } }' "$1"; }
wrss() { awk -v m="$2" '$0 ~ "whole program idle, " m "," { f = 1 } f && /resident memory/ { print $7; exit }' "$1"; }
w0=$(wcpu "$OUT/whole" none) w1=$(wcpu "$OUT/whole" client) r0=$(wrss "$OUT/whole" none) r1=$(wrss "$OUT/whole" client)
echo "| Whole program idle, $MIN min waiting, first on its display, listener attached | $w1 % of a core ($(ratio "$w1" "$w0")x) | no bridge $w0 % | <= 0.1 % | $(awk -v v="$w1" 'BEGIN { print (v != "" && v + 0 <= 0.1) ? "yes" : "**no**" }') |"
echo "| Whole program idle resident memory, first on its display, listener attached | $r1 MiB ($(ratio "$r1" "$r0")x) | no bridge $r0 MiB | reported | - |"
echo "| Idle CPU, $MIN min waiting, a client that also asks for every move and repaint | $c2 % of a core ($(events "$OUT/geometry") events; $(ratio "$c2" "$c0")x) | no bridge $c0 % | reported | - |"
echo "| Idle resident memory, that client attached | $m2 MiB ($(ratio "$m2" "$m0")x) | no bridge $m0 MiB | reported | - |"
