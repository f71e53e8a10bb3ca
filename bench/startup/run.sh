#!/usr/bin/env bash
# Time from exec to the first painted frame, and peak resident memory up to
# it, of quolt_pabx_desktop beside a bare gtkmm 430x700 window. Medians of
# several alternating runs after one warm-up, on a private Xvfb started with
# -noreset.
#   bench/startup/run.sh [build-dir] [runs]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${1:-$ROOT/build}"
RUNS="${2:-9}"
BUILD="$(cd "$BUILD" && pwd)"

if [ -z "${QUOLT_IN_TEST_SESSION:-}" ]; then
  cmake --build "$BUILD" --target quolt_pabx_desktop quolt_first_frame_probe bare_gtkmm_window >/dev/null
  exec "$ROOT/scripts/with-test-session" "$0" "$BUILD" "$RUNS"
fi

export GTK_MODULES="$BUILD/bench/libquolt_first_frame_probe.so"
measure() {  # prints "us kib main-thread-cpu-us main-thread-page-faults"
  local start out
  start=$(date +%s%N)
  out=$(timeout 30 "$@" 2>/dev/null || true)
  local frame kib cpu faults
  frame=$(sed -n 's/.*first_frame_ns=\([0-9]*\).*/\1/p' <<<"$out")
  kib=$(sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' <<<"$out")
  cpu=$(sed -n 's/.*main_user_us=\([0-9]*\) main_sys_us=\([0-9]*\).*/\1 + \2/p' <<<"$out")
  faults=$(sed -n 's/.*main_minflt=\([0-9]*\).*/\1/p' <<<"$out")
  [ -n "$frame" ] || { echo "no frame from $1" >&2; return 1; }
  echo "$(( (frame - start) / 1000 )) $kib $(( cpu )) ${faults:-0}"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Bare and console runs alternate, so that a change in the machine's load
# during the run weighs on both sides of the ratio alike.
measure "$BUILD/bench/bare_gtkmm_window" >/dev/null  # warm-ups
measure "$BUILD/quolt_pabx_desktop" >/dev/null
bt=() bm=() bc=() bf=() at=() am=() ac=() af=()
for _ in $(seq "$RUNS"); do
  read -r us kib cpu faults < <(measure "$BUILD/bench/bare_gtkmm_window")
  bt+=("$us") bm+=("$kib") bc+=("$cpu") bf+=("$faults")
  read -r us kib cpu faults < <(measure "$BUILD/quolt_pabx_desktop")
  at+=("$us") am+=("$kib") ac+=("$cpu") af+=("$faults")
done
med() { printf '%s\n' "$@" | median; }
bare_us=$(med "${bt[@]}") bare_kib=$(med "${bm[@]}") bare_cpu=$(med "${bc[@]}") bare_faults=$(med "${bf[@]}")
app_us=$(med "${at[@]}") app_kib=$(med "${am[@]}") app_cpu=$(med "${ac[@]}") app_faults=$(med "${af[@]}")
awk -v bt="$bare_us" -v bm="$bare_kib" -v at="$app_us" -v am="$app_kib" -v bc="$bare_cpu" -v ac="$app_cpu" \
  -v bf="$bare_faults" -v af="$app_faults" -v n="$RUNS" 'BEGIN {
  printf "startup (median of %d runs after a warm-up)\n", n
  printf "  %-22s %9s %12s %16s %13s\n", "", "first frame", "peak RSS", "main thread CPU", "page faults"
  printf "  %-22s %8.1f ms %9.1f MiB %13.1f ms %13d\n", "bare gtkmm window", bt/1000, bm/1024, bc/1000, bf
  printf "  %-22s %8.1f ms %9.1f MiB %13.1f ms %13d\n", "quolt_pabx_desktop", at/1000, am/1024, ac/1000, af
  printf "  %-22s %9.2fx %11.2fx %15.2fx %12.2fx   (targets: <= 1.20x time, <= 1.50x memory)\n", "ratio", at/bt, am/bm, ac/bc, (bf ? af/bf : 0)
}'
