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
source "$(dirname "$0")/../scripts/common.sh"
need_built tool_timing.sh "$tool" "$waits"

read -r floorUs waitCount < <("$waits")

# The simulated board at power-on, as the wait count assumes.
fresh_sim_board
output=$(mktemp)
trap 'rm -f "$output"' EXIT

# EPOCHREALTIME is read by the shell itself, and the tool's output goes to a
# file, so the time is one fork and exec of the tool and its whole run.
times=()
for ((i = 0; i < runs; ++i)); do
  start=$EPOCHREALTIME
  "$tool" r 0a 0 >"$output" 2>&1 || true
  end=$EPOCHREALTIME
  out=$(<"$output")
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
