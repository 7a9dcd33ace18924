#!/usr/bin/env bash
# Programming the XC9572 and the XC95108 on the simulated board, side by side
# in one run: port accesses a word for program + verify (erase included; goal
# at most 80), and the run's time on the board's own clock (1 us an access,
# as on a real parallel port) against the waits the part needs: the erases
# (2.5 s an area: two with the bulk erase of revision 2 and later, two per FB
# on revisions 0 and 1), one program pulse a word (160 us XC95108, 320 us
# XC9572) and the ISPEX waits. The board's clock is the simulator's own, so
# the figures do not depend on the machine's speed or load; the waits cost
# no real time (VELA_SIM_FAST_WAITS=1). Verify both ways: the default
# (FVFYI, the whole echo at the first word of each FB) and --whole-words
# (every word alone with FVFY, its whole echo checked, as the vendor's files
# do); without verify beside them, and verify alone.
#
#   bench/xc9500_program.sh [BUILD_DIR]     (default: build/release)
set -euo pipefail
build=${1:-build/release}
vela=$build/vela
[[ -x $vela ]] || { echo "xc9500_program.sh: $vela not built (cmake --build --preset release)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset VELA_SIM_VCD VELA_SIM_FAULT VELA_SIM_VIDEO VELA_SIM_PORT_NS
export VELA_PORT=sim VELA_SIM_STATE=$work/board.state VELA_SIM_FAST_WAITS=1 VELA_SIM_STATS=1

printf "%-8s %-4s %-22s %10s %8s %10s %10s %8s\n" chip rev run accesses "a word" "board s" "waits s" "÷ waits"
for chip in xc95108 xc9572; do
  export VELA_SIM_CHIP=$chip
  rm -f "$work/board.state"
  # A design: the blank part read back (every word is pulsed whatever it holds).
  "$vela" -q read "$work/design.jed" >/dev/null 2>&1
  for revision in 2 0; do
    for run in "program" "program --whole-words" "program --no-verify" "verify" "verify --whole-words"; do
      # shellcheck disable=SC2086
      VELA_SIM_REVISION=$revision "$vela" -q $run "$work/design.jed" >"$work/out" 2>"$work/err" ||
        { echo "xc9500_program.sh: $chip $run failed: $(<"$work/err")" >&2; exit 1; }
      line=$(grep "simulated port:" "$work/err" || true)
      [[ -n $line ]] || { echo "xc9500_program.sh: no VELA_SIM_STATS line from this build" >&2; exit 1; }
      words=$([[ $chip == xc95108 ]] && echo 9720 || echo 5760)
      awk -v l="$line" -v c="$chip" -v r="$revision" -v n="$run" -v w="$words" 'BEGIN {
        match(l, /[0-9]+ accesses/); a = substr(l, RSTART, RLENGTH - 9) + 0
        match(l, /: [0-9.]+ s on/); t = substr(l, RSTART + 2, RLENGTH - 7) + 0
        match(l, /[0-9.]+ s of waits/); q = substr(l, RSTART, RLENGTH - 11) + 0
        printf "%-8s %-4s %-22s %10d %8.1f %10.3f %10.3f %8s\n", c, r, n, a, a / w, t, q, (q > 0 ? sprintf("%.3f", t / q) : "-")
      }'
    done
  done
done
