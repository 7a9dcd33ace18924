#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time, side by side.
# Usage: fuzz/run.sh [SECONDS] [TARGET...]   (default 60 seconds, every target)
# The committed seed corpus is only read; new inputs go to build/fuzz/corpus/.
# A crash leaves its input in build/fuzz/artifacts/<target>/ and fails the run.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
cmake --preset fuzz >/dev/null && cmake --build --preset fuzz || exit 1

targets=("$@")
if ((${#targets[@]} == 0)); then
  for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

# All at once, or VELA_CI_JOBS at a time where CI gives this a share of the
# cores.
max=${VELA_CI_JOBS:-${#targets[@]}}
running=0
failed=0
for t in "${targets[@]}"; do
  if ((running >= max)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  corpus=build/fuzz/corpus/$t
  artifacts=build/fuzz/artifacts/$t
  mkdir -p "$corpus" "$artifacts"
  seeds=fuzz/corpus/$t
  [ -d "$seeds" ] || seeds=
  (
    build/fuzz/fuzz/"$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=512 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" $seeds \
      >"build/fuzz/$t.log" 2>&1
    status=$?
    echo "== $t: exit $status, $(grep -E '^stat::number_of_executed_units' "build/fuzz/$t.log" | awk '{print $2}') runs, $(grep -oE 'cov: [0-9]+' "build/fuzz/$t.log" | tail -n 1)"
    if [ $status -ne 0 ]; then tail -n 40 "build/fuzz/$t.log"; fi
    exit $status
  ) &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit $failed
