#!/usr/bin/env bash
# Programming an XC95108 on the simulated board with every port access paced
# to 1 us (VELA_SIM_PORT_NS=1000), as on a real parallel port, against the
# waits the part needs: two erases of 1.3 s and 9,720 program pulses of
# 160 us (and three ISPEX waits of 100 us). Goal: erase and program take at
# most the waits plus 25 %. Prints the wall time of each run, its ratio to
# the waits and the share of it that is waiting; the whole program (start-up
# and state file included) is timed. The verify pass has no waits of its own
# (one TCK a word); the full run with it is shown beside. Busy waits and
# paced accesses suffer on a loaded machine: the figure from the access
# counts (waits + 1 us an access) is printed beside the wall time.
#
#   bench/xc9500_program.sh [BUILD_DIR]     (default: build/release)
set -euo pipefail
build=${1:-build/release}
vela=$build/vela
[[ -x $vela ]] || { echo "xc9500_program.sh: $vela not built (cmake --build --preset release)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset VELA_SIM_VCD VELA_SIM_FAULT VELA_SIM_VIDEO
export VELA_PORT=sim VELA_SIM_CHIP=xc95108 VELA_SIM_STATE=$work/board.state

# A design: the blank part read back (every word is pulsed whatever it holds).
"$vela" -q read "$work/design.jed" >/dev/null 2>&1

waits=$(awk 'BEGIN { printf "%.6f", 2 * 1.3 + 9720 * 160e-6 + 3 * 100e-6 }')
run() {
  local label=$1
  shift
  local start end
  start=$EPOCHREALTIME
  VELA_SIM_PORT_NS=1000 VELA_SIM_STATS=1 "$vela" -q program "$@" "$work/design.jed" >"$work/out" 2>"$work/err" ||
    { echo "xc9500_program.sh: $label failed: $(<"$work/err")" >&2; exit 1; }
  end=$EPOCHREALTIME
  local stats
  stats=$(grep -v "outputs float" "$work/err" | tr "\n" " " || true)
  awk -v s="$start" -v e="$end" -v w="$waits" -v l="$label" -v st="$stats" 'BEGIN {
    t = e - s
    printf "%-28s %7.3f s, waits %6.3f s: %.3f x the waits (goal <= 1.25), %4.1f %% waiting\n", l, t, w, t / w, 100 * w / t
    if (st != "") {
      printf "  %s\n", st
      # The same run on a real 1 us port, from the counts: the waits plus one
      # microsecond an access (host time left out).
      if (match(st, /[0-9]+ accesses/)) {
        n = substr(st, RSTART, RLENGTH - 9) + 0
        printf "  from the counts: %.3f s of waits + %.3f s of accesses = %.3f x the waits, %4.1f %% waiting\n", w, n / 1e6, (w + n / 1e6) / w, 100 * w / (w + n / 1e6)
      }
    }
    else printf "  (no VELA_SIM_STATS line: this build'"'"'s simulated board neither counts nor paces its accesses)\n"
  }'
}
run "erase + program (--no-verify)" --no-verify
run "erase + program + verify"
