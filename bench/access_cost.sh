#!/usr/bin/env bash
# Instructions per port write on the paths that go one access at a time (the
# fast shifter's TAP moves, the remote-bitbang server's line changes), on the
# simulated board, counted by callgrind: the instructions of two sizes of the
# same run over the difference of their writes, so start-up drops out. A
# count of instructions, which the machine's load does not change.
# Usage: bench/access_cost.sh [BUILD_DIR]   (default build/release)
# Extra VELA_SIM_* settings in the environment hold for both runs.
set -euo pipefail
build=${1:-build/release}
program=$build/bench/access_cost
[[ -x $program ]] || { echo "access_cost.sh: no $program (build the release preset)" >&2; exit 1; }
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
    'BEGIN { printf "%-45s %6.1f instructions a write (%d writes)\n", what, (b - a) / (d - c), d - c }'
done
