#!/usr/bin/env bash
# Where start-up goes, in instructions (callgrind counts the same on a busy
# machine as on a quiet one): the main thread of quolt_pabx_desktop up to its
# first frame beside the bare gtkmm window, and the phases that make the
# difference. Instruction counts are not times; they show what changed.
#   bench/startup/breakdown.sh [build-dir]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${1:-$ROOT/build}"
BUILD="$(cd "$BUILD" && pwd)"

if [ -z "${QUOLT_IN_TEST_SESSION:-}" ]; then
  command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 2; }
  cmake --build "$BUILD" --target quolt_pabx_desktop quolt_first_frame_probe bare_gtkmm_window >/dev/null
  exec "$ROOT/scripts/with-test-session" "$0" "$BUILD"
fi

export GTK_MODULES="$BUILD/bench/libquolt_first_frame_probe.so"
OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT
"$BUILD/quolt_pabx_desktop" >/dev/null 2>&1 || true  # warm-up (fonts, caches)
(cd "$OUT" && valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$OUT/app" \
  "$BUILD/quolt_pabx_desktop" >/dev/null 2>&1 || true)
(cd "$OUT" && valgrind --tool=callgrind --callgrind-out-file="$OUT/bare" \
  "$BUILD/bench/bare_gtkmm_window" >/dev/null 2>&1 || true)

total() { callgrind_annotate "$1" 2>/dev/null | awk '/PROGRAM TOTALS/ && !done {gsub(",", "", $1); print $1; done = 1}'; }
# Inclusive count of the first symbol matching each pattern, main thread (or
# the profile given second).
phase() {
  callgrind_annotate --inclusive=yes --threshold=100 "${2:-$OUT/app-01}" 2>/dev/null |
    awk -v pat="$1" 'index($0, pat) && $1 ~ /^[0-9,]+$/ && !done {gsub(",", "", $1); print $1; done = 1}'
}
bare=$(total "$OUT/bare")
main=$(total "$OUT/app-01")
others=0
for f in "$OUT"/app-0[2-9]; do [ -f "$f" ] && others=$((others + $(total "$f"))); done

printf 'start-up to the first frame, in millions of instructions (callgrind)\n'
printf '  %-66s %9.1f\n' "bare gtkmm window" "$(echo "$bare / 1000000" | bc -l)"
printf '  %-66s %9.1f   (%.2fx the bare window)\n' "quolt_pabx_desktop, main thread" \
  "$(echo "$main / 1000000" | bc -l)" "$(echo "$main / $bare" | bc -l)"
printf '  %-66s %9.1f\n' "quolt_pabx_desktop, other threads (loader, store, preload, D-Bus)" "$(echo "$others / 1000000" | bc -l)"
bare_loading=$(phase _dl_start "$OUT/bare")
printf '  %-66s %9.1f\n' "bare gtkmm window: loading and relocating its libraries" "$(echo "${bare_loading:-0} / 1000000" | bc -l)"
printf '  main-thread phases (inclusive):\n'
for p in "_dl_start|loading and relocating the shared libraries" \
         "my_application_startup|toolkit start-up (theme CSS, icon theme)" \
         "egg_dh_gen|secure store key exchange (should be absent here)" \
         "SplashScreen::SplashScreen(|building the first page" \
         "gdk_pixbuf_new_from_file_at_scale|  of which the logo decoded (should be absent: preload thread)" \
         "applyWindowOptions|window size, centre, title" \
         "PageStack::PageStack|page stack" \
         "installThemeForFirstPage|theme CSS of the console (the first page's part)" \
         "completeTheme|the rest of the theme (should be absent: after the frame)" \
         "soup_session_new|HTTP library (should be absent: a module, on the first request)" \
         "initTray|tray (should be absent: after the frame)"; do
  n=$(phase "${p%%|*}")
  printf '    %-64s %9.1f\n' "${p#*|}" "$(echo "${n:-0} / 1000000" | bc -l)"
done
