#!/usr/bin/env bash
# The test programs with cases that root skips or passes over (permission
# refusals: a folder that takes no file, a state file a save cannot
# replace), run as the unprivileged user nobody, so that each refusal is
# tested somewhere: as root, the test workflow runs the cases that need root
# (another user's file), and this runs the others.
# Usage: scripts/unprivileged-tests.sh [BUILD_DIR]   (after the test workflow)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/default}")
if ((EUID != 0)); then
  echo "not root: the test workflow ran the permission cases as $(id -un)"
  exit 0
fi
status=0
# Every test file that asks who runs it.
for src in $(grep -l 'geteuid' tests/unit/*_test.cpp tests/integration/*_test.cpp tests/e2e/*_test.cpp); do
  kind=$(basename "$(dirname "$src")")
  program=$build/tests/${kind}_$(basename "$src" .cpp)
  if [[ ! -x $program ]]; then
    echo "missing test program $program" >&2
    status=1
    continue
  fi
  echo "== $(basename "$program") as nobody =="
  # From a folder nobody may write in, with a home it has not: every file a
  # test makes goes to its own scratch folder under /tmp.
  (cd / && setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env HOME=/nonexistent TMPDIR=/tmp VELA_SIM_FAST_WAITS=1 "$program" --gtest_brief=1) || status=1
done
exit "$status"
