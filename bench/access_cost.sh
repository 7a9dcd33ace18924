#!/usr/bin/env bash
# Instructions per port write on the simulated board, counted by callgrind:
# the instructions of two sizes of the same run over the difference of their
# writes (or accesses), so start-up drops out. A count of instructions, which
# the machine's load does not change. First the fast shifter's TAP moves and
# the remote-bitbang server's line changes (bench/access_cost), then whole
# `vela` runs on VELA_PORT=sim: RAM load and save, SVF scans (the SVF text
# reader included), RUNTEST clocks, and the exact-sequence player (`svf
# --subset`, JTAGPort included).
# Usage: bench/access_cost.sh [BUILD_DIR]   (default build/release)
# Extra VELA_SIM_* settings in the environment hold for both runs.
set -euo pipefail
build=${1:-build/release}
program=$build/bench/access_cost
vela=$build/vela
for built in "$program" "$vela"; do
  [[ -x $built ]] || { echo "access_cost.sh: no $built (build the release preset)" >&2; exit 1; }
done
command -v valgrind >/dev/null || { echo "access_cost.sh: valgrind is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints "instructions writes" of one run.
measure() {
  local mode=$1 count=$2 out
  out=$(valgrind --tool=callgrind --callgrind-out-file="$work/cg.$mode.$count" "$program" "$mode" "$count" \
    2>"$work/log.$mode.$count")
  local writes=${out#*: }
  writes=${writes%% writes*}
  local ir
  ir=$(grep -m1 '^summary:' "$work/cg.$mode.$count" | awk '{print $2}')
  echo "$ir $writes"
}

for mode in tap lines; do
  case $mode in
    tap) small=2000 large=10000 what="TAP moves (GoToState round trips)" ;;
    lines) small=5 large=25 what="server line changes (remote-bitbang bytes)" ;;
  esac
  read -r ir1 w1 < <(measure $mode $small)
  read -r ir2 w2 < <(measure $mode $large)
  awk -v a="$ir1" -v b="$ir2" -v c="$w1" -v d="$w2" -v what="$what" \
    'BEGIN { printf "%-50s %6.1f instructions a write (%d writes)\n", what, (b - a) / (d - c), d - c }'
done

# The vela rows: "instructions writes reads" of one run, from callgrind and
# the board's own counts (VELA_SIM_STATS).
measure_vela() {
  local tag=$1 out ir line
  shift
  VELA_PORT=sim VELA_SIM_STATE=none VELA_SIM_STATS=1 \
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.$tag" "$vela" "$@" >/dev/null 2>"$work/log.$tag" ||
    { echo "access_cost.sh: vela $* failed:" >&2; cat "$work/log.$tag" >&2; exit 1; }
  ir=$(grep -m1 '^summary:' "$work/cg.$tag" | awk '{print $2}')
  line=$(grep -m1 'simulated port:' "$work/log.$tag")
  sed -n 's/.*port: \([0-9]*\) reads, \([0-9]*\) writes.*/\2 \1/p' <<<"$line" | { read -r w r; echo "$ir $w $r"; }
}

# row WHAT PER SMALL_ARGS... -- LARGE_ARGS...: PER is write or access.
row() {
  local what=$1 per=$2 small=() large=()
  shift 2
  while [[ $1 != -- ]]; do small+=("$1"); shift; done
  shift
  large=("$@")
  read -r i1 w1 r1 < <(measure_vela small "${small[@]}")
  read -r i2 w2 r2 < <(measure_vela large "${large[@]}")
  awk -v a="$i1" -v b="$i2" -v w1="$w1" -v w2="$w2" -v r1="$r1" -v r2="$r2" -v what="$what" -v per="$per" 'BEGIN {
    d = per == "access" ? (w2 + r2) - (w1 + r1) : w2 - w1
    printf "%-50s %6.1f instructions a%s %s (%d %s)\n", what, (b - a) / d, per == "access" ? "n" : "", per, d,
           per == "access" ? "accesses" : "writes"
  }'
}

svf() {  # SCANS FILE: 324-bit writes of the XC95108's boundary register, the same random digits each run
  { printf 'TRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\nSTATE IDLE;\nSIR 8 TDI (01);\n'
    awk -v n="$1" 'BEGIN { srand(1); for (i = 0; i < n; ++i) { s = ""; for (j = 0; j < 81; ++j) s = s sprintf("%x", int(rand() * 16)); printf "SDR 324 TDI (%s);\n", s } }'
  } >"$2"
}
runtest() {  # COUNT FILE: RUNTEST blocks of 10,000 clocks
  { printf 'STATE RESET;\nSTATE IDLE;\n'; for ((i = 0; i < $1; ++i)); do echo 'RUNTEST 10000 TCK;'; done; } >"$2"
}
svf 200 "$work/s1.svf"
svf 1000 "$work/s2.svf"
runtest 200 "$work/r1.svf"
runtest 1000 "$work/r2.svf"
head -c 4096 /dev/urandom >"$work/4k.bin"
head -c 16384 /dev/urandom >"$work/16k.bin"
export VELA_SIM_CHIP=${VELA_SIM_CHIP:-xc95108}
row "vela ram load --no-verify (4 KB, 16 KB)" write ram load --format bin --no-verify "$work/4k.bin" -- \
  ram load --format bin --no-verify "$work/16k.bin"
row "vela ram save (4 KB, 16 KB)" access ram save --format bin --to 1000 "$work/o1.bin" -- \
  ram save --format bin --to 4000 "$work/o2.bin"
row "vela svf of SDR 324 scans (200, 1,000)" write svf --no-verify "$work/s1.svf" -- svf --no-verify "$work/s2.svf"
row "vela svf of RUNTEST 10000 TCK (200, 1,000)" write svf --no-verify "$work/r1.svf" -- svf --no-verify "$work/r2.svf"
row "vela svf --subset of SDR 324 scans (200, 1,000)" access svf --subset "$work/s1.svf" -- svf --subset "$work/s2.svf"
