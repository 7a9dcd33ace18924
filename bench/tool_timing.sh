#!/usr/bin/env bash
# Times `saa7113 r 0a 0` on the simulated board, start-up included, against
# the sum of the waits the read asks for, and prints the ratio (1.0 would be
# a tool that spends no time beyond its bus waits).
#
#   bench/tool_timing.sh [BUILD_DIR] [RUNS]     (defaults: build/release, 21)
set -euo pipefail
build=${1:-build/release}
runs=${2:-21}
tool=$build/saa7113
waits=$build/bench/register_read_waits
for f in "$tool" "$waits"; do
  [[ -x $f ]] || { echo "tool_timing.sh: $f not built (cmake --build --preset release)" >&2; exit 1; }
done

read -r floorUs waitCount < <("$waits")
# EPOCHREALTIME is read by the shell itself, so no extra process is timed.
times=()
for ((i = 0; i < runs; ++i)); do
  start=$EPOCHREALTIME
  out=$(env -u VELA_SIM_STATE -u VELA_SIM_VCD -u VELA_SIM_FAULT -u VELA_SIM_CHIP VELA_PORT=sim "$tool" r 0a 0 2>&1 || true)
  end=$EPOCHREALTIME
  [[ $out == "Read byte = "* ]] || { echo "tool_timing.sh: unexpected output: $out" >&2; exit 1; }
  times+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.0f", (e - s) * 1e6 }')")
done

printf '%s\n' "${times[@]}" | sort -n | awk -v floor="$floorUs" -v n="$waitCount" '
  { t[NR] = $1 }
  END {
    median = t[int((NR + 1) / 2)]
    printf "saa7113 r: %d waits asking for %.1f ms; %d runs: min %.1f ms, median %.1f ms, max %.1f ms\n",
           n, floor / 1000, NR, t[1] / 1000, median / 1000, t[NR] / 1000
    printf "ratio to the waits: min %.3f, median %.3f, max %.3f\n", t[1] / floor, median / floor, t[NR] / floor
  }'
