#!/usr/bin/env bash
# Wall times of the vela program on the simulated board, side by side with
# their references, in one run:
#   vela decoder dump   the whole register file in one process (goal: at most 2 s)
#   vela identify       the whole process, start-up included, against the
#                       in-process time of the scans it makes (BM_IdentifyScans;
#                       goal: a ratio of at most 1.2)
# Usage: bench/vela_speed.sh [BUILD_DIR] [RUNS]   (default build/release, 20 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
runs=${2:-20}
vela=$build/vela
bench=$build/bench/vela_bench
for f in "$vela" "$bench"; do
  [ -x "$f" ] || { echo "vela_speed.sh: $f is missing; build the release preset first" >&2; exit 1; }
done
export VELA_PORT=sim
unset VELA_SIM_STATE VELA_SIM_FAULT VELA_SIM_CHIP VELA_SIM_VCD VELA_SIM_VIDEO

# Median wall time in seconds of RUNS runs of a command.
median() {
  local times=()
  for ((i = 0; i < runs; i++)); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.6f", b - a}')")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'
}

dump=$(median "$vela" decoder dump)
identify=$(median "$vela" identify)
# Start-up without the board (the command line alone), and an empty process.
version=$(median "$vela" --version)
empty=$(median /bin/true)
scans_us=$("$bench" --benchmark_filter=BM_IdentifyScans --benchmark_format=json 2>/dev/null |
  awk -F': ' '/"real_time"/ {gsub(/,/, "", $2); print $2 + 0; exit}')

awk -v dump="$dump" -v id="$identify" -v ver="$version" -v empty="$empty" -v scans="$scans_us" 'BEGIN {
  s = scans / 1e6
  printf "vela decoder dump: %.3f s wall (goal <= 2 s)\n", dump
  printf "vela identify:     %.6f s wall; its scans in process %.6f s; ratio %.2f (goal <= 1.2)\n", id, s, id / s
  printf "  start-up: vela --version %.6f s, /bin/true %.6f s; identify less --version %.6f s\n", ver, empty, id - ver
}'
