#!/usr/bin/env bash
# Wall times of the vela program on the simulated board, start-up included,
# side by side with their references, in one run:
#   vela decoder dump   the whole register file in one process (goal: at most 2 s)
#   vela identify       against the in-process time of the scans it makes
#                       (BM_IdentifyScans of vela_bench; goal: a ratio of at
#                       most 1.2), with an empty process and `vela --version`
#                       beside it to show what start-up alone costs
#
#   bench/vela_speed.sh [BUILD_DIR] [RUNS]     (defaults: build/release, 21)
set -euo pipefail
build=${1:-build/release}
runs=${2:-21}
vela=$build/vela
bench=$build/bench/vela_bench
source "$(dirname "$0")/../scripts/common.sh"
need_built vela_speed.sh "$vela" "$bench"
fresh_sim_board
output=$(mktemp)
trap 'rm -f "$output"' EXIT

# Median microseconds of RUNS runs. EPOCHREALTIME is read by the shell itself
# and the output goes to a file, so each time is one fork and exec and the
# whole run of the program.
median() {
  local times=() start end
  for ((i = 0; i < runs; ++i)); do
    start=$EPOCHREALTIME
    "$@" >"$output" 2>&1
    end=$EPOCHREALTIME
    times+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.0f", (e - s) * 1e6 }')")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

dump=$(median "$vela" decoder dump)
[[ $(head -c 5 "$output") == "     " ]] || { echo "vela_speed.sh: unexpected dump: $(<"$output")" >&2; exit 1; }
identify=$(median "$vela" identify)
[[ $(<"$output") == "XC95108 (IDCODE 0x09506093)" ]] || { echo "vela_speed.sh: unexpected: $(<"$output")" >&2; exit 1; }
version=$(median "$vela" --version)
empty=$(median /bin/true)
scans=$("$bench" --benchmark_filter=BM_IdentifyScans --benchmark_format=json 2>/dev/null |
  awk -F': ' '/"real_time"/ { gsub(/,/, "", $2); print $2 + 0; exit }')

awk -v dump="$dump" -v id="$identify" -v ver="$version" -v empty="$empty" -v scans="$scans" -v n="$runs" 'BEGIN {
  printf "vela decoder dump: median of %d runs %.1f ms (goal at most 2000 ms)\n", n, dump / 1000
  printf "vela identify: median %.1f ms; its scans in process %.1f us; ratio %.1f (goal at most 1.2)\n", \
         id / 1000, scans, id / scans
  printf "start-up alone: /bin/true %.1f ms, vela --version %.1f ms; identify beyond --version %.2f ms\n", \
         empty / 1000, ver / 1000, (id - ver) / 1000
}'
