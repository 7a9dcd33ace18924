#!/usr/bin/env bash
# `vela svf` on the simulated board beside OpenOCD's SVF player with its
# dummy adapter, on the same file, in one run: the wall and CPU time of each
# (start-up included, the best of RUNS runs) and the ratio of OpenOCD's to
# ours (goal: at least 2), and the peak resident memory of each (goal: ours
# at most OpenOCD's). `vela svf -` reading the file from standard input,
# which it holds once in memory, is shown beside.
#   bench/svf_play.sh [BUILD_DIR] [SCANS] [RUNS]
# BUILD_DIR defaults to build/release; SCANS, the number of 324-bit
# boundary-register writes of the XC95108 under SAMPLE/PRELOAD, to 340000
# (a 33 MB file); RUNS to 3.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
scans=${2:-340000}
runs=${3:-3}
vela=$build/vela
[[ -x $vela ]] || { echo "svf_play.sh: $vela not built (cmake --build --preset release)" >&2; exit 1; }
command -v openocd >/dev/null || { echo "svf_play.sh: openocd not installed" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "svf_play.sh: GNU time (/usr/bin/time) not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  printf 'TRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\nSTATE IDLE;\nSIR 8 TDI (01);\n'
  od -An -v -tx1 -N $((41 * scans)) /dev/urandom | tr -d ' \n' | fold -w 82 | cut -c1-81 |
    sed 's/.*/SDR 324 TDI (&);/'
} >"$work/play.svf"
bytes=$(stat -c %s "$work/play.svf")

unset VELA_SIM_VCD VELA_SIM_FAULT VELA_SIM_VIDEO VELA_SIM_PORT_NS VELA_SIM_STATS
export VELA_PORT=sim VELA_SIM_STATE=none VELA_SIM_CHIP=xc95108

# best NAME COMMAND...: RUNS runs; "wall cpu kib" of the fastest on stdout.
best() {
  local name=$1 r wall cpu kib best_wall= best_cpu= best_kib=
  shift
  for ((r = 0; r < runs; ++r)); do
    /usr/bin/time -o "$work/$name.time" -f '%e %U %S %M' "$@" >"$work/$name.log" 2>&1 ||
      { echo "svf_play.sh: $name failed:" >&2; cat "$work/$name.log" >&2; exit 1; }
    read -r wall u s kib <"$work/$name.time"
    cpu=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')
    if [[ -z $best_wall ]] || awk -v a="$wall" -v b="$best_wall" 'BEGIN { exit !(a < b) }'; then
      best_wall=$wall best_cpu=$cpu
    fi
    if [[ -z $best_kib ]] || ((kib > best_kib)); then best_kib=$kib; fi
  done
  echo "$best_wall $best_cpu $best_kib"
}

read -r vw vc vk < <(best vela "$vela" svf "$work/play.svf")
read -r _ _ sk < <(best stdin bash -c "exec '$vela' svf - <'$work/play.svf'")
read -r ow oc ok < <(best openocd openocd -c "adapter driver dummy" -c "transport select jtag" -c "adapter speed 10000" \
  -c "jtag newtap xc tap -irlen 8" -c "gdb_port disabled" -c "tcl_port disabled" -c "telnet_port disabled" \
  -c init -c "svf -quiet $work/play.svf" -c shutdown)
grep -q 'svf file programmed successfully' "$work/openocd.log" ||
  { echo "svf_play.sh: OpenOCD's play failed:" >&2; cat "$work/openocd.log" >&2; exit 1; }

awk -v bytes="$bytes" -v scans="$scans" -v runs="$runs" -v vw="$vw" -v vc="$vc" -v vk="$vk" -v sk="$sk" \
    -v ow="$ow" -v oc="$oc" -v ok="$ok" 'BEGIN {
  printf "play.svf: %d SDR 324 scans, %.1f MB; best of %d runs, peak memory the largest\n", scans, bytes / 1e6, runs
  printf "vela svf FILE on the simulated board   %6.2f s wall %6.2f s CPU %7.1f MB peak\n", vw, vc, vk / 1024
  printf "vela svf - (standard input, held once)                        %7.1f MB peak\n", sk / 1024
  printf "openocd svf, dummy adapter             %6.2f s wall %6.2f s CPU %7.1f MB peak\n", ow, oc, ok / 1024
  printf "speed vela/openocd: %.2fx by wall time, %.2fx by CPU time (goal: at least 2x)\n", ow / vw, oc / vc
  printf "peak memory vela/openocd: %.2f (goal: at most 1)\n", vk / ok
}'
